// Each page loads the libraries it uses and no other, none of them blocking
// the first paint; a page htmx swaps in over another brings in its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndService, withSession } from './lib/harness.mjs';
import { pagesService } from './lib/fixtures.mjs';

const STATION = '45 boulevard Nord';
const env = browserAndService(pagesService);

const MAP = { scripts: ['htmx.min.js', 'leaflet.js', 'leaflet.markercluster.js', 'oat.min.js'],
  styles: ['MarkerCluster.Default.css', 'MarkerCluster.css', 'leaflet.css', 'oat.min.css'] };
const CHART = { scripts: ['chart.umd.min.js', 'htmx.min.js', 'oat.min.js'], styles: ['oat.min.css'] };

// The library files in the document and those the page fetched, by name
// ("/vendor/leaflet.<tag>.js" is "leaflet.js"); the scripts that do not wait
// for the parse.
async function libraries(page) {
  return page.evaluate(() => {
    const name = (url) => new URL(url, location.href).pathname.replace(/^\/vendor\/(.+)\.[\w-]{12}(\.\w+)$/, '$1$2');
    const vendor = (url) => new URL(url, location.href).pathname.startsWith('/vendor/');
    const sorted = (list) => list.filter(vendor).map(name).sort();
    return {
      scripts: sorted([...document.querySelectorAll('script[src]')].map((s) => s.src)),
      styles: sorted([...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.href)),
      fetched: sorted(performance.getEntriesByType('resource').map((e) => e.name)),
      blocking: [...document.querySelectorAll('script[src]')]
        .filter((s) => !s.defer && s.type !== 'module').map((s) => s.src),
    };
  });
}

async function mapDrawn(page) {
  await page.locator('#page-map .leaflet-marker-icon').first().waitFor();
}

async function chartDrawn(page, canvasId) {
  await page.waitForFunction((id) => {
    const canvas = document.getElementById(id);
    return !!(canvas && window.Chart && Chart.getChart(canvas));
  }, canvasId);
}

const PAGES = {
  map: { url: '/map', wants: MAP, drawn: mapDrawn, go: (page) => page.click('#nav-map') },
  stats: { url: '/stats', wants: CHART, drawn: (page) => chartDrawn(page, 'stats-chart-canvas'),
    go: (page) => page.click('#nav-stats') },
  station: { url: '/station?address=' + encodeURIComponent(STATION), wants: CHART,
    drawn: (page) => chartDrawn(page, 'station-chart-canvas'),
    go: (page) => page.evaluate((a) => htmx.ajax('GET', '/station?address=' + encodeURIComponent(a),
      { target: '#content', swap: 'innerHTML' }), STATION) },
};

test('each page loads only its own libraries, and no script blocks the first paint', async () => {
  for (const [name, p] of Object.entries(PAGES)) {
    await withSession(env, {}, async (page) => {
      await page.goto(p.url);
      await p.drawn(page);
      const got = await libraries(page);
      assert.deepEqual(got.scripts, p.wants.scripts, name);
      assert.deepEqual(got.styles, p.wants.styles, name);
      assert.deepEqual(got.fetched, [...p.wants.scripts, ...p.wants.styles].sort(), name);
      assert.deepEqual(got.blocking, [], name);
      assert.deepEqual(await page.evaluate(() => [typeof window.L, typeof window.Chart]),
        name === 'map' ? ['object', 'undefined'] : ['undefined', 'function'], name);
    });
  }
});

test('a page swapped in over another brings in its libraries, each once', async () => {
  const routes = [
    ['stats', 'map', 'stats'],
    ['map', 'stats', 'station', 'map'],
    ['station', 'map'],
  ];
  for (const [first, ...next] of routes) {
    const route = [first, ...next].join(' → ');
    await withSession(env, {}, async (page) => {
      await page.goto(PAGES[first].url);
      await PAGES[first].drawn(page);
      for (const name of next) {
        await PAGES[name].go(page);
        await PAGES[name].drawn(page);
        assert.equal(await page.evaluate(() => document.querySelectorAll('[data-page]').length), 1, route);
      }
      // Whatever came in on the way, fetched and run once each.
      const got = await libraries(page);
      const union = [...new Set([PAGES[first], ...next.map((n) => PAGES[n])]
        .flatMap((p) => [...p.wants.scripts, ...p.wants.styles]))].sort();
      assert.deepEqual(got.fetched, union, route);
      assert.deepEqual(got.scripts, [...new Set(got.scripts)], route);
    });
  }
});
