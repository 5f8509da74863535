// Every page with nothing reachable but the service: each request to
// another host is refused by the test, so the libraries must come from the
// service itself, and the map asks only the tile server it is given.
import fs from 'node:fs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndService, withSession } from './lib/harness.mjs';
import { rfc3339 } from './lib/service.mjs';
import { mapStations, fleetSnapshots, regionSnapshots, snapshotsSql } from './lib/fixtures.mjs';
import { readIcons, openMap } from './lib/mapdom.mjs';
import { chartPointsPerPeriod } from './lib/charts.mjs';

const NOW = Date.now();
const STATIONS = mapStations().slice(0, 30);
const TILES = 'http://tiles.example.test/osm/{z}/{x}/{y}.png';

const env = browserAndService({
  stations: STATIONS,
  generatedAt: rfc3339(Math.floor(NOW / 1000) * 1000 - 60e3),
  seedSql: snapshotsSql(fleetSnapshots(NOW), regionSnapshots(NOW), NOW),
  env: { VORLANE_TILE_URL: TILES },
});
const offline = (body) => withSession(env, { offline: true }, body);

// The library files the page loaded (its own only: 8 for the map, 4 for a
// chart page), and whatever it tried outside.
async function loads(page, session, files) {
  const origin = new URL(env.service.baseURL).origin;
  const vendor = await page.evaluate(() => performance.getEntriesByType('resource')
    .map((e) => new URL(e.name)).filter((u) => u.pathname.startsWith('/vendor/')).map((u) => u.origin + u.pathname));
  assert.equal(new Set(vendor).size, files, vendor.join(' '));
  assert.ok(vendor.every((u) => u.startsWith(origin + '/vendor/')));
  const tileHost = new URL(TILES.replace(/[{}]/g, '')).host;
  assert.deepEqual(session.outside.filter((u) => new URL(u).host !== tileHost), []);
}

// Clicks a "Télécharger (CSV)" link; the file's name and lines.
async function download(page, selector) {
  const link = page.locator(selector);
  assert.equal(await link.textContent(), 'T\u00e9l\u00e9charger (CSV)');
  const [file] = await Promise.all([page.waitForEvent('download'), link.click()]);
  const text = fs.readFileSync(await file.path(), 'utf8');
  assert.ok(text.endsWith('\r\n'));
  return { name: file.suggestedFilename(), lines: text.slice(0, -2).split('\r\n') };
}

test('the map draws its markers, asking only the tile server it is given', async () => {
  await offline(async (page, session) => {
    await openMap(page);
    const icons = await readIcons(page);
    assert.ok(icons.length > 0);
    assert.ok(icons.every((i) => i.label && /\d/.test(i.label)), JSON.stringify(icons.slice(0, 3)));
    await loads(page, session, 8);
    await page.waitForFunction(() => document.querySelectorAll('.leaflet-tile').length > 0);
    assert.ok(session.outside.some((u) => /^http:\/\/tiles\.example\.test\/osm\/\d+\/\d+\/\d+\.png$/.test(u)),
      session.outside.join(' '));
  });
});

test('the statistics draw a chart on every period', async () => {
  await offline(async (page, session) => {
    await page.goto('/stats');
    // The seeded periods hold 60, 61 and 62 aggregates, plus the one recorded now.
    const counts = await chartPointsPerPeriod(page);
    assert.deepEqual(counts, [61, 62, 63]);
    // The download of what the page shows: all history of the province.
    const csv = await download(page, '#stats-content .csv-download');
    assert.equal(csv.name, 'vorlane-stats-quebec-all.csv');
    assert.equal(csv.lines[0], 'generatedAt,fetchedAt,regularAvg,regularMin,regularMax,superAvg,dieselAvg,stationCount');
    assert.equal(csv.lines.length, 1 + 63);
    await loads(page, session, 4);
  });
});

test('a station page draws its chart', async () => {
  await offline(async (page, session) => {
    await page.goto('/station?address=' + encodeURIComponent(STATIONS[0].address));
    await page.waitForFunction(() => {
      const canvas = document.getElementById('station-chart-canvas');
      const chart = canvas && Chart.getChart(canvas);
      return chart && chart.data.datasets.length > 0 && chart.data.labels.length > 0;
    });
    const csv = await download(page, '#page-station .csv-download');
    assert.match(csv.name, /^vorlane-station-.+-days\.csv$/);
    assert.ok(csv.lines[0].startsWith('day,regularMin,'), csv.lines[0]);
    assert.ok(csv.lines.length >= 2);
    await loads(page, session, 4);
  });
});
