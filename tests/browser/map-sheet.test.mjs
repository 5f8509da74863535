// The map on a phone: the search at the top, the lists as a sheet at the
// bottom that never covers its own rows, its handle, and the map fitted
// into the part the search bar and the sheet leave clear; the same fit on
// a wide screen beside the list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndService, withSession } from './lib/harness.mjs';
import { openMap } from './lib/mapdom.mjs';
import { finderStations, HOME } from './lib/finder-fixtures.mjs';
import { eventually, rows, listShown, typeSearch } from './lib/finder.mjs';

const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1366, height: 800 };

const env = browserAndService({ stations: finderStations() });

function withMap(viewport, body) {
  return withSession(env, { viewport, hasTouch: viewport === PHONE }, async (page, session) => {
    await session.context.grantPermissions(['geolocation']);
    await session.context.setGeolocation(HOME);
    await openMap(page);
    await body(page);
  });
}

const box = (page, sel) => page.$eval(sel, (el) => el.getBoundingClientRect().toJSON());
const filtersOpen = (page) => page.$eval('#slider-panel', (el) => el.getClientRects().length > 0);

// Whether a tap at the centre of the element lands on it (nothing above it).
const centreReaches = (page, sel) => page.$eval(sel, (el) => {
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !!hit && el.contains(hit);
});

// The sheet's first row: inside the sheet and the window, a tap at its
// centre reaches its button, and that tap opens the station's pop-up.
async function assertFirstRowTappable(page, what) {
  await eventually(async () => (await rows(page)).length > 0, true);
  const sheet = await box(page, '#results-panel');
  const row = await box(page, '#results .result-row');
  assert.deepEqual([Math.round(sheet.left), Math.round(sheet.right), Math.round(sheet.bottom)], [0, PHONE.width, PHONE.height], what);
  assert.ok(row.top >= sheet.top && row.bottom <= sheet.bottom && row.bottom <= PHONE.height, `${what}: row ${JSON.stringify(row)}`);
  assert.equal(await centreReaches(page, '#results .result-row'), true, what);
  assert.equal(await filtersOpen(page), false, `${what}: the filters fold`);
  const address = (await rows(page))[0].address;
  await page.tap('#results .result-row');
  await page.locator('.leaflet-popup-content', { hasText: address }).waitFor();
  await page.keyboard.press('Escape');
  await eventually(() => page.locator('.leaflet-popup').count(), 0);
}

test('phone: the search at the top from the start, outside the filters; every list folds them into a sheet whose first row takes a tap', async () => {
  await withMap(PHONE, async (page) => {
    const search = await box(page, '#station-search');
    const map = await box(page, '#map');
    assert.ok(search.top >= map.top && search.top - map.top <= 16, `search at ${search.top}, map at ${map.top}`);
    assert.ok(search.width >= PHONE.width - 32 && search.height >= 44, JSON.stringify(search));
    assert.equal(await page.$eval('#station-search', (el) => !!el.closest('#slider-panel')), false);
    assert.equal(await centreReaches(page, '#station-search'), true);

    // Each list is shown with the filters open at the moment it appears.
    const lists = [
      ['search', async () => typeSearch(page, 'montreal')],
      ['Autour de moi', async () => page.tap('#near-me')],
      ['Liste', async () => page.tap('#list-toggle')],
    ];
    for (const [what, show] of lists) {
      if (!(await filtersOpen(page))) await page.tap('#filters-toggle');
      assert.equal(await filtersOpen(page), true);
      await show();
      await eventually(() => listShown(page), true);
      await assertFirstRowTappable(page, what);
      await page.tap('#results-close');
      await eventually(() => listShown(page), false);
    }
  });
});

test('phone: the handle toggles the sheet between low and full height by tap or key, and a drag settles on the nearer one', async () => {
  await withMap(PHONE, async (page) => {
    await typeSearch(page, 'montreal');
    await eventually(() => listShown(page), true);
    const handle = page.locator('#sheet-handle');
    const expanded = () => handle.getAttribute('aria-expanded');
    const sheetTop = async () => (await box(page, '#results-panel')).top;
    const searchBottom = (await box(page, '#search-bar')).bottom;

    // Low: the map is usable between the search bar and the sheet.
    assert.equal(await expanded(), 'false');
    const low = await sheetTop();
    assert.ok(low - searchBottom >= 300, `map strip ${low - searchBottom} px`);
    const strip = await page.evaluate(([y0, y1]) => {
      const hit = document.elementFromPoint(120, (y0 + y1) / 2);
      return !!hit && hit.closest('#map') !== null && !hit.closest('.leaflet-control-container');
    }, [searchBottom, low]);
    assert.equal(strip, true);

    await handle.tap();
    assert.equal(await expanded(), 'true');
    const full = await eventually(async () => {
      const t = await sheetTop();
      return t >= searchBottom && t - searchBottom <= 16;
    }, true);
    assert.ok(full);
    await handle.focus();
    await page.keyboard.press('Enter');
    assert.equal(await expanded(), 'false');
    await eventually(async () => Math.round(await sheetTop()), Math.round(low));

    // Drags, with the pointer held on the handle.
    const hb = await box(page, '#sheet-handle');
    const drag = async (dy) => {
      await page.mouse.move(hb.left + hb.width / 2, hb.top + hb.height / 2);
      await page.mouse.down();
      for (let i = 1; i <= 5; i++) await page.mouse.move(hb.left + hb.width / 2, hb.top + hb.height / 2 + (dy * i) / 5);
      await page.mouse.up();
      hb.top = (await box(page, '#sheet-handle')).top;
    };
    for (const [dy, want] of [[-60, 'false'], [-300, 'true'], [100, 'true'], [420, 'false'], [-300, 'true']]) {
      await drag(dy);
      assert.equal(await expanded(), want, `drag ${dy}`);
      assert.equal(await page.$eval('#results-panel', (el) => el.style.height), '', 'no height left behind');
      await page.waitForTimeout(250);
    }

    // A row chosen from the full sheet lowers it: the pop-up needs the map.
    const address = (await rows(page))[0].address;
    await page.tap('#results .result-row');
    await page.locator('.leaflet-popup-content', { hasText: address }).waitFor();
    assert.equal(await expanded(), 'false');
    await page.waitForTimeout(500);
    const popup = await box(page, '.leaflet-popup');
    assert.ok(popup.bottom <= await sheetTop() && popup.top >= searchBottom, JSON.stringify(popup));
  });
});

// The rank pins' centres lie in the part of the map that no panel covers.
async function assertPinsInClear(page, what) {
  const report = await page.evaluate(() => {
    const covers = ['search-bar', 'filters-toggle', 'slider-panel', 'results-panel']
      .map((id) => document.getElementById(id))
      .filter((el) => el && el.getClientRects().length > 0)
      .map((el) => el.getBoundingClientRect());
    const map = document.getElementById('map').getBoundingClientRect();
    return [...document.querySelectorAll('.rank-pin')].map((pin) => {
      const r = pin.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const inside = x >= map.left && x <= map.right && y >= map.top && y <= map.bottom;
      const covered = covers.some((c) => x >= c.left && x <= c.right && y >= c.top && y <= c.bottom);
      return { rank: pin.dataset.rank, ok: inside && !covered, x: Math.round(x), y: Math.round(y) };
    });
  });
  assert.ok(report.length > 0, what);
  assert.deepEqual(report.filter((p) => !p.ok), [], what);
}

test('the map fits the listed stations into the part the search bar, the filters and the list leave clear, phone and desktop', async () => {
  for (const viewport of [PHONE, DESKTOP]) {
    await withMap(viewport, async (page) => {
      const size = viewport === PHONE ? 'phone' : 'desktop';
      await typeSearch(page, 'montreal');
      await eventually(() => listShown(page), true);
      await page.waitForTimeout(900);
      await assertPinsInClear(page, `search, ${size}`);
      await page.press('#station-search', 'Escape');
      if (viewport === PHONE) await page.tap('#filters-toggle');
      await page.click('#near-me');
      await eventually(async () => (await rows(page)).length, 10);
      await page.waitForTimeout(900);
      await assertPinsInClear(page, `Autour de moi, ${size}`);
    });
  }
});
