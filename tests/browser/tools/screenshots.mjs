// Screenshots of the pages as the browser tests see them, for a person to
// look at: the map with its clusters and an open pop-up, its search, list
// and position controls wide and on a phone, the statistics page, a
// station page and a missing one on a desktop and a phone, in the light and
// the dark scheme.
//   node tools/screenshots.mjs [output directory, default /tmp/shots]
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage } from '../lib/browser.mjs';
import { startService, rfc3339, sqlite, sqlText } from '../lib/service.mjs';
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
// A year of day rows for one station, so its chart has something to show.
const STATION = '45 boulevard Nord';
const days = [];
for (let back = 3; back < 400; back++) {
  const day = new Intl.DateTimeFormat('en-CA', { timeZone: 'America/Toronto' }).format(now - back * 86400e3);
  const last = 160 + 6 * Math.sin(back / 40) + (back % 7) * 0.3;
  days.push(`(${sqlText(STATION)}, '${day}', ${last - 1.2}, ${last + 1.1}, ${last}, ${last + 17}, ${last + 19.5}, ` +
    `${last + 18}, NULL, NULL, NULL, '${rfc3339(now - back * 86400e3)}')`);
}
sqlite(service.dbPath, `INSERT OR REPLACE INTO station_daily VALUES ${days.join(',')};`);
const browser = await launchBrowser();
try {
  const map = await openPage(browser, service.baseURL);
  await map.page.goto('/map');
  await map.page.locator('.leaflet-marker-icon', { hasText: '166.5' }).first().click();
  await map.page.locator('.leaflet-popup-content').waitFor();
  await map.page.waitForTimeout(500);
  await map.page.screenshot({ path: path.join(out, 'map-popup.png') });
  await map.close();

  // The search, position and list controls, wide and on a phone, in both schemes.
  const PHONE = { width: 390, height: 844 };
  for (const scheme of ['light', 'dark']) {
    for (const [name, viewport] of [['desktop', { width: 1366, height: 800 }], ['phone', PHONE]]) {
      const s = await openPage(browser, service.baseURL, { colorScheme: scheme, viewport });
      await s.context.grantPermissions(['geolocation']);
      await s.context.setGeolocation({ latitude: 47.0005, longitude: -73.0005 });
      const { page } = s;
      await page.goto('/map');
      await page.locator('.leaflet-marker-icon').first().waitFor();
      await page.waitForTimeout(500);
      await page.screenshot({ path: path.join(out, `map-${name}-start-${scheme}.png`) });
      if (name === 'phone') {
        await page.click('#filters-toggle');
        await page.waitForTimeout(300);
        await page.screenshot({ path: path.join(out, `map-${name}-filters-${scheme}.png`) });
      }
      await page.fill('#station-search', 'rue quarante');
      await page.locator('#results li').first().waitFor();
      await page.waitForTimeout(700);
      await page.screenshot({ path: path.join(out, `map-${name}-search-${scheme}.png`) });
      if (name === 'phone') {
        await page.click('#sheet-handle');
        await page.waitForTimeout(400);
        await page.screenshot({ path: path.join(out, `map-${name}-search-full-${scheme}.png`) });
        await page.click('#sheet-handle');
        await page.click('#filters-toggle');
      }
      await page.click('#near-me');
      await page.locator('#results .result-distance').first().waitFor();
      await page.waitForTimeout(700);
      await page.screenshot({ path: path.join(out, `map-${name}-near-${scheme}.png`) });
      await page.locator('#results .result-row').nth(1).click();
      await page.locator('.leaflet-popup-content').waitFor();
      await page.waitForTimeout(900);
      await page.screenshot({ path: path.join(out, `map-${name}-popup-${scheme}.png`) });
      const problems = s.problems();
      if (problems.length) console.error(problems.join('\n'));
      await s.close();
    }
  }

  for (const [device, viewport] of [['desktop', { width: 1366, height: 1300 }], ['phone', PHONE]])
  for (const scheme of ['light', 'dark']) {
    const stats = await openPage(browser, service.baseURL, { colorScheme: scheme, viewport });
    await stats.page.goto('/stats');
    await stats.page.waitForFunction(() => {
      const canvas = document.getElementById('stats-chart-canvas');
      return canvas && window.Chart && Chart.getChart(canvas);
    });
    await stats.page.waitForTimeout(800);
    await stats.page.screenshot({ path: path.join(out, `stats-${device}-${scheme}.png`) });
    // The page scrolls inside its area: the chart, brought into view.
    await stats.page.locator('.chart-box').scrollIntoViewIfNeeded();
    await stats.page.waitForTimeout(300);
    await stats.page.screenshot({ path: path.join(out, `stats-${device}-${scheme}-chart.png`) });
    const problems = stats.problems();
    if (problems.length) console.error(problems.join('\n'));
    await stats.close();
  }
  const shots = [
    ['desktop', { width: 1366, height: 800 }],
    ['phone', { width: 390, height: 844 }],
  ];
  for (const [device, viewport] of shots) {
    for (const scheme of ['light', 'dark']) {
      const station = await openPage(browser, service.baseURL, { colorScheme: scheme, viewport });
      await station.page.goto('/station?address=' + encodeURIComponent(STATION));
      await station.page.waitForFunction(() => {
        const canvas = document.getElementById('station-chart-canvas');
        return canvas && window.Chart && Chart.getChart(canvas);
      });
      await station.page.waitForTimeout(600);
      await station.page.screenshot({ path: path.join(out, `station-${device}-${scheme}.png`) });
      // The chart itself, over a year.
      await station.page.click('#station-ranges .range-btn:has-text("1 an")');
      await station.page.waitForTimeout(600);
      await station.page.locator('#station-chart-canvas').scrollIntoViewIfNeeded();
      await station.page.screenshot({ path: path.join(out, `station-${device}-${scheme}-year.png`) });
      const problems = station.problems();
      if (problems.length) console.error(problems.join('\n'));
      await station.close();
    }
  }
  // A station that is not there.
  for (const [device, viewport] of shots) {
    for (const scheme of ['light', 'dark']) {
      const missing = await openPage(browser, service.baseURL, { colorScheme: scheme, viewport });
      await missing.page.goto('/station?address=' + encodeURIComponent('1 rue Nulle Part'));
      await missing.page.waitForTimeout(300);
      await missing.page.screenshot({ path: path.join(out, `not-found-${device}-${scheme}.png`) });
      await missing.close();
    }
  }
  await adviceShots(browser);
  console.log(`screenshots in ${out}`);
} finally {
  await browser.close();
  await service.stop();
}

// The "Quand faire le plein ?" cards on twenty weeks of a weekly cycle (a
// hike on Tuesdays at 14 h UTC, then an even fall), province and regions alike.
async function adviceShots(browser) {
  const stepS = 300, rows = 20 * 7 * 288, endS = Math.floor(feedMs / 1000) - 600;
  const startS = endS - (rows - 1) * stepS, tuesdayS = Date.UTC(2026, 0, 6, 14) / 1000;
  const price = `(160 + (CASE WHEN h < 3 THEN 11 * h / 3 ELSE 11 * (168 - h) / 165 END) + ((i * 7919) % 13 - 6) / 20.0)`;
  const series = `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${rows - 1}), ` +
    `p(i, at, h) AS (SELECT i, ${startS} + i * ${stepS}, ((${startS} + i * ${stepS} - ${tuesdayS}) % 604800) / 3600.0 FROM n) `;
  const stamp = `strftime('%Y-%m-%dT%H:%M:%SZ', at, 'unixepoch')`;
  const regions = [...new Set(mapStations().map((s) => s.region))];
  const sql = [`${series} INSERT INTO snapshots SELECT ${stamp}, ${stamp}, ${price}, ${price} - 5, ${price} + 5, ` +
    `${price} + 17, ${price} + 19, 40 FROM p;`]
    .concat(regions.map((r) => `${series} INSERT INTO region_snapshots SELECT ${stamp}, ${sqlText(r)}, ${price}, ` +
      `${price} - 5, ${price} + 5, ${price} + 17, ${price} + 19, 10 FROM p;`));
  const cycle = await startService({ stations: mapStations(), generatedAt: rfc3339(feedMs), seedSql: sql.join('\n') });
  try {
    for (const [device, viewport] of [['desktop', { width: 1366, height: 800 }], ['phone', { width: 390, height: 844 }]])
    for (const scheme of ['light', 'dark']) {
      for (const [name, url] of [['stats', '/stats'], ['station', '/station?address=' + encodeURIComponent(STATION)]]) {
        const s = await openPage(browser, cycle.baseURL, { colorScheme: scheme, viewport });
        await s.page.goto(url);
        const card = s.page.locator('#advice-card');
        await card.waitFor();
        await card.scrollIntoViewIfNeeded();
        await s.page.waitForTimeout(400);
        await s.page.screenshot({ path: path.join(out, `advice-${name}-${device}-${scheme}.png`) });
        const problems = s.problems();
        if (problems.length) console.error(problems.join('\n'));
        await s.close();
      }
    }
  } finally {
    await cycle.stop();
  }
}
