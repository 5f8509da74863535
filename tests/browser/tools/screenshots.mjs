// Screenshots of the pages as the browser tests see them, for a person to
// look at: the map with its clusters and an open pop-up, and the statistics
// page in the light and the dark scheme.
//   node tools/screenshots.mjs [output directory, default /tmp/shots]
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage } from '../lib/browser.mjs';
import { startService, rfc3339 } from '../lib/service.mjs';
import { mapStations, priceHistorySql, fleetSnapshots, regionSnapshots, snapshotsSql } from '../lib/fixtures.mjs';

const out = path.resolve(process.argv[2] || '/tmp/shots');
fs.mkdirSync(out, { recursive: true });

const now = Date.now();
const feedMs = Math.floor(now / 1000) * 1000 - 60e3;
const service = await startService({
  stations: mapStations(),
  generatedAt: rfc3339(feedMs),
  seedSql: priceHistorySql(feedMs) + '\n' + snapshotsSql(fleetSnapshots(now), regionSnapshots(now), now),
});
const browser = await launchBrowser();
try {
  const map = await openPage(browser, service.baseURL);
  await map.page.goto('/map');
  await map.page.locator('.leaflet-marker-icon', { hasText: '166.5' }).click();
  await map.page.locator('.leaflet-popup-content').waitFor();
  await map.page.waitForTimeout(500);
  await map.page.screenshot({ path: path.join(out, 'map-popup.png') });
  await map.close();

  for (const scheme of ['light', 'dark']) {
    const stats = await openPage(browser, service.baseURL, { colorScheme: scheme, viewport: { width: 1280, height: 1300 } });
    await stats.page.goto('/stats');
    await stats.page.waitForFunction(() => {
      const canvas = document.getElementById('stats-chart-canvas');
      return canvas && window.Chart && Chart.getChart(canvas);
    });
    await stats.page.waitForTimeout(800);
    await stats.page.screenshot({ path: path.join(out, `stats-${scheme}.png`) });
    const problems = stats.problems();
    if (problems.length) console.error(problems.join('\n'));
    await stats.close();
  }
  console.log(`screenshots in ${out}`);
} finally {
  await browser.close();
  await service.stop();
}
