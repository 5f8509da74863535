// Pages that keep your place: each page's own title, the focus on the new
// page's heading after a partial navigation, and Back from a station page
// to the map bringing back the search, the "Liste" mode or the stations
// around you, with the focus on the row or marker that led away. The place
// lives in the tab's session storage, never in the address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndService, withSession } from './lib/harness.mjs';
import { pagesService } from './lib/fixtures.mjs';
import { openMap } from './lib/mapdom.mjs';
import { eventually, fragment } from './lib/finder.mjs';

const env = browserAndService(pagesService);
const VIEWPORTS = [['desktop', { width: 1366, height: 800 }], ['phone', { width: 390, height: 844 }]];
const NORTH = '45 boulevard Nord';
const KEY = 'vorlane:map-place';
const MAP_TITLE = 'Carte des prix \u2014 Vorlane Qu\u00e9bec';
const STATS_TITLE = 'Statistiques des prix \u2014 Vorlane Qu\u00e9bec';
const MAP_H1 = "Prix de l'essence au Qu\u00e9bec";
// What the address may say: the shared view, nothing of the list.
const FRAGMENT_KEYS = ['carburant', 'region', 'max', 'grappe', 'vue', 'station'];

const withPage = (size, viewport, body) =>
  withSession(env, { viewport, hasTouch: size === 'phone' }, async (page, session) => {
    await session.context.grantPermissions(['geolocation']);
    await session.context.setGeolocation({ latitude: 45.5005, longitude: -76.0005 });
    await body(page);
  });

function focusAndTitle(page) {
  return page.evaluate(() => [document.title, document.activeElement.tagName, document.activeElement.textContent]);
}

// A control of the filter panel, unfolding it first where it is folded.
async function reveal(page, selector) {
  if (!(await page.isVisible(selector))) await page.click('#filters-toggle');
  await page.locator(selector).waitFor({ state: 'visible' });
}

// The map as the user finds it: the list, the search field, what has the
// focus (a marker or pin named by its station).
function mapPlace(page) {
  return page.evaluate(() => {
    const named = (el) => (/Pioneer Nord/.test(el.getAttribute('aria-label')) ? 'Pioneer Nord' : el.getAttribute('aria-label'));
    const panel = document.getElementById('results-panel');
    const el = document.activeElement;
    const row = el && el.closest('#results li');
    return {
      list: panel && !panel.hidden ? document.getElementById('results-title').textContent : null,
      listed: [...document.querySelectorAll('#results li')].map((li) => li.dataset.address),
      search: document.getElementById('station-search').value,
      listPressed: document.getElementById('list-toggle').getAttribute('aria-pressed'),
      focus: row ? `row ${row.dataset.address}`
        : el && el.classList.contains('leaflet-marker-icon') ? `marker ${named(el)}` : el && el.tagName,
    };
  });
}

test('each page its own title, after a load and after a partial navigation that puts the focus on its heading', async () => {
  for (const [size, viewport] of VIEWPORTS) {
    await withPage(size, viewport, async (page) => {
      await openMap(page);
      assert.equal(await page.title(), MAP_TITLE, size);
      await page.click('#nav-stats');
      await eventually(() => focusAndTitle(page), [STATS_TITLE, 'H1', 'Statistiques des prix']);
      await page.click('#nav-map');
      await eventually(() => focusAndTitle(page), [MAP_TITLE, 'H1', MAP_H1]);
      await page.goBack();
      await eventually(() => focusAndTitle(page), [STATS_TITLE, 'H1', 'Statistiques des prix']);
      await page.goto('/stats');
      assert.equal(await page.title(), STATS_TITLE, size);
    });
  }
});

// Each way to a station page, and what Back brings back.
const WAYS = [
  {
    name: 'a search',
    open: async (page) => {
      await reveal(page, '#station-search');
      await page.fill('#station-search', 'pioneer');
    },
    via: 'row',
    want: { list: 'R\u00e9sultats', search: 'pioneer', listPressed: 'false' },
  },
  {
    name: 'the "Liste" mode',
    open: async (page) => {
      await reveal(page, '#list-toggle');
      await page.click('#list-toggle');
    },
    via: 'row',
    want: { list: 'Stations de la vue', search: '', listPressed: 'true' },
  },
  {
    name: 'the stations around the position',
    open: async (page) => {
      await reveal(page, '#near-me');
      await page.click('#near-me');
    },
    via: 'row',
    want: { list: 'Les moins ch\u00e8res \u00e0 moins de 10 km', search: '', listPressed: 'false' },
  },
  { name: 'a marker', open: null, via: 'marker', want: { list: null, search: '', listPressed: 'false' } },
];

test('Back from a station page restores the list that led there and the focus on its row or marker', async () => {
  for (const [size, viewport] of VIEWPORTS) {
    for (const way of WAYS) {
      const label = `${way.name}, ${size}`;
      await withPage(size, viewport, async (page) => {
        await page.goto('/map#vue=45.5000,-76.0000,9');
        await page.locator('.leaflet-marker-icon').first().waitFor();
        if (way.open) {
          await way.open(page);
          const row = page.locator(`#results li[data-address="${NORTH}"] .result-row`);
          await row.click();
        } else {
          // The first is the one on top: the cheapest's mark over the marker.
          await page.locator('.leaflet-marker-icon', { hasText: '166.5' }).first().click();
        }
        const popup = page.locator('.leaflet-popup-content', { hasText: NORTH });
        await popup.locator('a.popup-history').click();
        await page.waitForURL('**/station?**');
        await page.locator('#station-name').waitFor();
        assert.ok(await page.evaluate((key) => sessionStorage.getItem(key) !== null, KEY), label);

        await page.goBack();
        const focus = way.via === 'row' ? `row ${NORTH}` : 'marker Pioneer Nord';
        await eventually(async () => {
          const { listed, ...rest } = await mapPlace(page);
          return { ...rest, listsNorth: way.want.list === null || listed.includes(NORTH) };
        }, { ...way.want, focus, listsNorth: true });
        assert.equal(await page.title(), MAP_TITLE, label);
        // Nothing of the place in the address.
        const hash = await fragment(page);
        assert.deepEqual(Object.keys(hash).filter((k) => !FRAGMENT_KEYS.includes(k)), [], label);
        assert.doesNotMatch(await page.evaluate(() => location.href), /pioneer|45\.5005/i, label);
      });
    }
  }
});

test('Back after leaving the map by a whole page load brings the search back too', async () => {
  await withPage('desktop', VIEWPORTS[0][1], async (page) => {
    await page.goto('/map#vue=45.5000,-76.0000,9');
    await page.locator('.leaflet-marker-icon').first().waitFor();
    await page.fill('#station-search', 'pioneer');
    await page.locator(`#results li[data-address="${NORTH}"]`).waitFor();
    await page.goto('/station?address=' + encodeURIComponent(NORTH));
    await page.locator('#station-name').waitFor();
    await page.goBack();
    await eventually(async () => {
      const { list, search, listed } = await mapPlace(page);
      return { list, search, listsNorth: listed.includes(NORTH) };
    }, { list: 'R\u00e9sultats', search: 'pioneer', listsNorth: true });
  });
});

// A kept place that does not read is left out value by value: what reads
// is restored, the rest is as on a fresh map.
const KEPT = [
  { stored: '{not json', want: { list: null, search: '' } },
  { stored: '[1,2]', want: { list: null, search: '' } },
  { stored: { list: 'search', search: 42 }, want: { list: null, search: '' } },
  { stored: { list: 'search', search: 'x'.repeat(201) }, want: { list: null, search: '' } },
  { stored: { list: 'search', search: '  ' }, want: { list: null, search: '' } },
  { stored: { list: 'ailleurs', search: 'nord' }, want: { list: null, search: '' } },
  { stored: { list: 'near', position: { lat: 'x', lng: -76 } }, want: { list: null, search: '' } },
  { stored: { list: 'near', position: { lat: 95, lng: -76 } }, want: { list: null, search: '' } },
  {
    stored: { list: 'near', position: { lat: 45.5, lng: -76 }, radius: '7' },
    want: { list: 'Les moins ch\u00e8res \u00e0 moins de 10 km', search: '' },
  },
  {
    stored: { list: 'near', position: { lat: 45.5, lng: -76 }, radius: '25' },
    want: { list: 'Les moins ch\u00e8res \u00e0 moins de 25 km', search: '' },
  },
  {
    stored: { list: 'search', search: 'nord', origin: { address: 5, from: 'row' } },
    want: { list: 'R\u00e9sultats', search: 'nord', focus: 'H1' },
  },
  {
    stored: { list: 'search', search: 'nord', origin: { address: NORTH, from: 'ailleurs' } },
    want: { list: 'R\u00e9sultats', search: 'nord', focus: 'H1' },
  },
  {
    stored: { list: 'search', search: 'nord', origin: { address: NORTH, from: 'row' } },
    want: { list: 'R\u00e9sultats', search: 'nord', focus: `row ${NORTH}` },
  },
];

test('a kept place that does not read is ignored value by value', async () => {
  await withPage('desktop', VIEWPORTS[0][1], async (page) => {
    await page.goto('/map#vue=45.5000,-76.0000,9');
    await page.locator('.leaflet-marker-icon').first().waitFor();
    for (const { stored, want } of KEPT) {
      await page.click('#nav-stats');
      await page.waitForURL('**/stats');
      await page.locator('#page-stats h1').waitFor();
      await page.evaluate(([key, text]) => sessionStorage.setItem(key, text),
        [KEY, typeof stored === 'string' ? stored : JSON.stringify(stored)]);
      await page.goBack();
      await page.waitForURL(/\/map#/);
      await eventually(async () => {
        const place = await mapPlace(page);
        const out = { list: place.list, search: place.search };
        if (want.focus) out.focus = place.focus;
        return out;
      }, want);
    }
  });
});
