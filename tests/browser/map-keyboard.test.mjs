// The map by keyboard: from the filters to the list and the zoom buttons
// in a few presses, no Tab stop on a marker out of sight, and Escape that
// closes a pop-up however it was opened, on a wide screen and a phone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndService, withSession } from './lib/harness.mjs';
import { openMap } from './lib/mapdom.mjs';
import { finderStations } from './lib/finder-fixtures.mjs';
import { eventually, rows, listShown, typeSearch } from './lib/finder.mjs';

const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1366, height: 800 };
const SIZES = [['desktop', DESKTOP], ['phone', PHONE]];

const env = browserAndService({ stations: finderStations() });

function withMap(viewport, body, path = '/map') {
  return withSession(env, { viewport, hasTouch: viewport === PHONE }, async (page) => {
    await openMap(page, path);
    await body(page);
  });
}

// Presses Tab until `want` has the focus, at most `max` times; the stops on the way.
async function tabTo(page, want, max) {
  const path = [];
  while (path.length < max && path[path.length - 1] !== want) {
    await page.keyboard.press('Tab');
    path.push(await focused(page));
  }
  return path;
}

// What has the focus: a marker, a row, or an id or name.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (el.classList.contains('leaflet-marker-icon')) return 'marker';
  if (el.classList.contains('result-row')) return 'row';
  return el.id || el.getAttribute('aria-label') || el.tagName;
});

async function unfoldFilters(page) {
  if (await page.$eval('#slider-panel', (el) => el.getClientRects().length === 0)) await page.tap('#filters-toggle');
}

test('keyboard: from the filter panel, the list and the zoom buttons within three Tab presses, before any marker', async () => {
  for (const [size, viewport] of SIZES) {
    await withMap(viewport, async (page) => {
      // No list: the zoom buttons come right after the panel.
      await unfoldFilters(page);
      await page.focus('#share');
      const plain = await tabTo(page, 'Zoom avant', 3);
      assert.equal(plain[plain.length - 1], 'Zoom avant', `${size}: ${plain}`);
      assert.equal(plain.includes('marker'), false);

      // A list of fifty: the link that shows on focus leads into it, one
      // more press reaches the zoom buttons.
      await typeSearch(page, 'montreal');
      await eventually(async () => (await rows(page)).length, 50);
      await unfoldFilters(page);
      await page.focus('#share');
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'to-list', size);
      const link = await page.$eval('#to-list', (el) => {
        const r = el.getBoundingClientRect();
        return { text: el.textContent, seen: r.width > 20 && r.height > 10 && r.bottom <= innerHeight };
      });
      assert.deepEqual(link, { text: 'Aller \u00e0 la liste', seen: true }, size);
      await page.keyboard.press('Enter');
      assert.equal(await focused(page), 'row', size);
      const rest = await tabTo(page, 'Zoom avant', 2);
      assert.equal(rest[rest.length - 1], 'Zoom avant', `${size}: ${rest}`);
      assert.equal(rest.includes('marker') || rest.includes('row'), false, `${size}: ${rest}`);
      assert.equal((await page.evaluate(() => location.hash)).includes('results'), false, 'the view stays in the address');

      // The fifty rows are one stop: the arrows move, Tab leaves, Shift+Tab
      // comes back to the row last used.
      await page.focus('#results .result-row');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      const third = () => page.evaluate(() => !!document.activeElement.closest('li:nth-child(3)'));
      assert.equal(await third(), true);
      await page.keyboard.press('Tab');
      assert.notEqual(await focused(page), 'row', size);
      await page.keyboard.press('Shift+Tab');
      assert.equal(await third(), true, size);
    });
  }
});

test('keyboard: only markers in sight are Tab stops, and tabbing through them never moves the map', async () => {
  // Zoom 14 around Montréal: sixty single pins, some under the panels or past the edges.
  for (const [size, viewport] of SIZES) {
    await withMap(viewport, async (page) => {
      await page.waitForTimeout(600);
      const stops = () => page.evaluate(() => {
        const covers = ['search-bar', 'filters-toggle', 'slider-panel', 'results-panel', 'legend', 'last-updated']
          .map((id) => document.getElementById(id))
          .filter((el) => el && el.getClientRects().length > 0)
          .map((el) => el.getBoundingClientRect());
        const map = document.getElementById('map').getBoundingClientRect();
        // Whole inside the map, its centre under no panel.
        const inSight = (el) => {
          const r = el.getBoundingClientRect();
          const x = r.left + r.width / 2;
          const y = r.top + r.height / 2;
          return r.left >= Math.max(map.left, 0) && r.right <= Math.min(map.right, innerWidth) && r.top >= map.top &&
            r.bottom <= Math.min(map.bottom, innerHeight) &&
            !covers.some((c) => x >= c.left && x <= c.right && y >= c.top && y <= c.bottom);
        };
        // A marker under a pin of its station is left out of the keyboard's way.
        const icons = [...document.querySelectorAll('#map .leaflet-marker-icon[tabindex]:not([aria-hidden="true"])')];
        return {
          wrong: icons.filter((el) => (el.getAttribute('tabindex') === '0') !== inSight(el)).length,
          out: icons.filter((el) => !inSight(el)).length,
          stops: icons.filter((el) => el.getAttribute('tabindex') === '0').length,
        };
      });
      const start = await eventually(async () => (await stops()).wrong, 0);
      assert.equal(start, 0);
      const s = await stops();
      assert.ok(s.out > 0 && s.stops > 0, `${size}: ${JSON.stringify(s)}`);

      const pane = () => page.$eval('.leaflet-map-pane', (el) => el.style.transform);
      const before = await pane();
      await page.focus('#map .leaflet-control-zoom-out');
      let markers = 0;
      for (let i = 0; i < s.stops + 6 && markers < s.stops; i++) {
        await page.keyboard.press('Tab');
        if ((await focused(page)) === 'marker') markers++;
      }
      assert.equal(markers, s.stops, size);
      assert.equal(await pane(), before, `${size}: the map stayed`);
    }, '/map#vue=45.5017,-73.5673,14');
  }
});

const popupCount = (page) => page.locator('.leaflet-popup').count();

test('Escape closes a pop-up however it was opened and gives the focus back to what opened it', async () => {
  const openers = [
    // what, how it opens, what has the focus afterwards
    ['a row, by pointer', async (page) => {
      await typeSearch(page, 'rue saint');
      await eventually(() => listShown(page), true);
      await page.locator('#results .result-row').first().click();
    }, 'row'],
    ['a row, by Enter', async (page) => {
      await typeSearch(page, 'rue saint');
      await eventually(() => listShown(page), true);
      await page.focus('#results .result-row');
      await page.keyboard.press('Enter');
    }, 'row'],
    ['a numbered pin', async (page) => {
      await typeSearch(page, 'rue saint');
      await page.locator('.rank-pin[data-rank="2"]').click();
    }, 'marker'],
    ['the cheapest\u2019s mark, by Enter', async (page) => {
      await page.focus('.cheapest-mark');
      await page.keyboard.press('Enter');
    }, 'marker'],
  ];
  for (const [size, viewport] of SIZES) {
    for (const [what, open, back] of openers) {
      await withMap(viewport, async (page) => {
        await page.waitForTimeout(300);
        const opener = await (async () => {
          await open(page);
          await page.locator('.leaflet-popup').waitFor();
          return page.evaluate(() => document.activeElement.outerHTML.slice(0, 120));
        })();
        // Focus in the pop-up, on its opener or on the page: one Escape.
        await page.waitForTimeout(300);
        await page.keyboard.press('Escape');
        await eventually(() => popupCount(page), 0).catch((err) => {
          err.message = `${what}, ${size}: ${err.message}`;
          throw err;
        });
        assert.equal(await focused(page), back, `${what}, ${size} (opened from ${opener})`);
      }, '/map#vue=45.5017,-73.5673,11');
    }
  }
  // Opened by the address at load: Escape closes it too.
  await withMap(DESKTOP, async (page) => {
    await page.locator('.leaflet-popup').waitFor();
    await page.keyboard.press('Escape');
    await eventually(() => popupCount(page), 0);
  }, '/map#vue=45.5017,-73.5673,14&station=1200%20rue%20Saint-Denis');
});
