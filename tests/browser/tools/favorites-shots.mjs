// Screenshots of the favourites and of the map opened without a network,
// for a person to look at: the "Favoris" list (one station gone from the
// feed), a pop-up and the station page with their star, and the kept map
// with its banner, on a desktop and a phone, light and dark.
//   node tools/favorites-shots.mjs [output directory, default /tmp/favorites-shots]
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage } from '../lib/browser.mjs';
import { startService, rfc3339 } from '../lib/service.mjs';
import { mapStations, priceHistorySql } from '../lib/fixtures.mjs';

const out = path.resolve(process.argv[2] || '/tmp/favorites-shots');
fs.mkdirSync(out, { recursive: true });
const feedMs = Math.floor(Date.now() / 1000) * 1000 - 60e3;
const service = await startService({ stations: mapStations(), generatedAt: rfc3339(feedMs),
  seedSql: priceHistorySql(feedMs) });
const FAVORITES = ['12 rue Principale', '45 boulevard Nord', '7 chemin du Lac', '99 rue Disparue'];
const browser = await launchBrowser();
try {
  for (const [device, viewport] of [['desktop', { width: 1366, height: 800 }], ['phone', { width: 390, height: 844 }]]) {
    for (const colorScheme of ['light', 'dark']) {
      const s = await openPage(browser, service.baseURL, { viewport, colorScheme, hasTouch: device === 'phone' });
      const { page } = s;
      const shot = (name) => page.screenshot({ path: path.join(out, `${name}-${device}-${colorScheme}.png`) });
      await page.goto('/map');
      await page.evaluate((list) => localStorage.setItem('vorlane-favorites', JSON.stringify(list)), FAVORITES);
      await page.reload();
      await page.locator('.leaflet-marker-icon').first().waitFor();
      if (device === 'phone') await page.click('#filters-toggle');
      await page.click('#favorites-toggle');
      await page.locator('#results li').first().waitFor();
      await page.waitForTimeout(700);
      await shot('favorites');
      await page.locator('#results .result-row').first().click();
      await page.locator('.leaflet-popup-content .fav-toggle').waitFor();
      await page.waitForTimeout(900);
      await shot('favorites-popup');

      await page.goto(`/station?address=${encodeURIComponent(FAVORITES[1])}`);
      await page.locator('.station-alert .fav-toggle').waitFor();
      await page.waitForTimeout(300);
      await shot('station-star');

      // Kept by the worker, then opened without a network.
      await page.goto('/map');
      await page.waitForFunction(async () => !!(await caches.match('/map')) && !!(await caches.match('/map.js')));
      await s.context.setOffline(true);
      await page.reload();
      await page.locator('#offline-banner').waitFor();
      await page.waitForTimeout(700);
      await shot('offline');
      if (device === 'phone') await page.click('#filters-toggle');
      await page.click('#favorites-toggle');
      await page.locator('#results li').first().waitFor();
      await page.waitForTimeout(700);
      await shot('offline-favorites');
      await page.goto('/stats');
      await page.locator('#page-offline').waitFor();
      await shot('offline-stats');
      const problems = s.problems().filter((p) => !/internetdisconnected|ERR_INTERNET_DISCONNECTED/.test(p));
      if (problems.length) console.error(problems.join('\n'));
      await s.close();
    }
  }
} finally {
  await browser.close();
  await service.stop();
}
console.log(`screenshots in ${out}`);
