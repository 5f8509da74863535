// The cheapest in plain sight: a list's stations as numbered pins over
// every marker, the cheapest station in sight marked when no list is
// shown, and labels that can be read, on a wide screen and a phone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndService, withSession } from './lib/harness.mjs';
import { openMap } from './lib/mapdom.mjs';
import { finderStations, MARKUP_STATION } from './lib/finder-fixtures.mjs';
import { eventually, fragment, rows, viewBox, typeSearch } from './lib/finder.mjs';

const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1366, height: 800 };
const STATIONS = finderStations();
const byName = new Map(STATIONS.map((s) => [s.name, s]));

const env = browserAndService({ stations: STATIONS });

// Runs action on the filter panel, unfolded for it on a phone.
async function inPanel(page, action) {
  const folded = await page.$eval('#slider-panel', (el) => el.getClientRects().length === 0);
  if (folded) await page.tap('#filters-toggle');
  await action();
  if (folded) await page.tap('#filters-toggle');
}

function withMap(viewport, body, path = '/map') {
  return withSession(env, { viewport, hasTouch: viewport === PHONE }, async (page) => {
    await openMap(page, path);
    await body(page);
  });
}

const pins = (page) => page.$$eval('.rank-pin', (els) => els
  .map((el) => ({ rank: el.dataset.rank, address: el.dataset.address, name: el.getAttribute('aria-label') }))
  .sort((a, b) => a.rank - b.rank));

// Whether each element's centre shows it or one of its kind (pins near
// each other overlap): no other marker is drawn over it.
const onTop = (page, sel) => page.$$eval(sel, (els) => els.every((el) => {
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !!hit && els.some((other) => other.contains(hit));
}));

// The pins the rows call for: rank, address and a name that begins with the rank.
async function expectedPins(page) {
  return (await rows(page)).map((r, k) => {
    const price = r.price === '\u2014' ? 'sans prix' : `${r.price.replace('\u00a2', '')} \u00a2/L`;
    return { rank: String(k + 1), address: r.address, name: `${k + 1}, ${r.name}, ${price}` };
  });
}

const zoomOut = async (page, to) => {
  await eventually(async () => !!(await fragment(page)).vue, true);
  while ((await viewBox(page)).zoom > to) {
    const z = (await viewBox(page)).zoom;
    await page.click('#map .leaflet-control-zoom-out');
    await eventually(async () => (await viewBox(page)).zoom, z - 1);
  }
};

test('a list draws its stations as numbered pins in list order, over every marker and cluster, following the list', async () => {
  for (const viewport of [DESKTOP, PHONE]) {
    await withMap(viewport, async (page) => {
      await typeSearch(page, 'rue saint');
      await eventually(async () => (await rows(page)).map((r) => r.name), ['Shell Plateau', 'Esso Saint-Denis']);
      assert.deepEqual(await pins(page), [
        { rank: '1', address: '4000 rue Saint-Denis', name: '1, Shell Plateau, 168.9 \u00a2/L' },
        { rank: '2', address: '1200 rue Saint-Denis', name: '2, Esso Saint-Denis, 169.9 \u00a2/L' },
      ]);
      assert.equal(await page.locator('.cheapest-mark').count(), 0, 'no mark beside a list');

      // The list's order, whatever the fuel; a pin opens its station's pop-up.
      await inPanel(page, () => page.click('.fuel-btn[data-fuel="diesel"]'));
      await eventually(() => pins(page), [
        { rank: '1', address: '1200 rue Saint-Denis', name: '1, Esso Saint-Denis, 179.9 \u00a2/L' },
        { rank: '2', address: '4000 rue Saint-Denis', name: '2, Shell Plateau, sans prix' },
      ]);
      await page.locator('.rank-pin[data-rank="2"]').click();
      await page.locator('.leaflet-popup-content', { hasText: '4000 rue Saint-Denis' }).waitFor();
      await page.keyboard.press('Escape');
      await eventually(() => page.locator('.leaflet-popup').count(), 0);

      // Zoomed out, the stations' markers go into clusters; the pins stay on top.
      await page.waitForTimeout(400);
      await zoomOut(page, 10);
      await page.waitForTimeout(500);
      assert.equal((await pins(page)).length, 2);
      assert.equal(await onTop(page, '.rank-pin'), true);

      // Fifty stations within a kilometre: fifty pins, none hidden in a cluster.
      await typeSearch(page, 'groupe');
      await eventually(async () => (await pins(page)).length, 50);
      assert.deepEqual(await pins(page), await expectedPins(page));
      // Where they overlap, the lower rank is drawn over the higher.
      await page.waitForTimeout(600);
      await zoomOut(page, 12);
      await page.waitForTimeout(400);
      assert.equal(await page.$eval('.rank-pin[data-rank="1"]', (el) => {
        const r = el.getBoundingClientRect();
        return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      }), true);

      await page.press('#station-search', 'Escape');
      await eventually(async () => (await pins(page)).length, 0);
    });
  }
});

// The station the mark should stand on, by name.
async function marked(page) {
  return page.$$eval('.cheapest-mark', (els) => els.map((el) => ({ address: el.dataset.address, name: el.getAttribute('aria-label') })));
}

test('without a list, the cheapest station in sight for the fuel among the filtered ones stands alone with its mark', async () => {
  const verdun = byName.get('Ultramar Verdun');
  const cases = [
    // what, address, steps, the station expected
    ['the province', '/map', [], 'Crevier Qu\u00e9bec'],
    ['diesel', '/map#vue=45.5017,-73.5673,11', [(p) => inPanel(p, () => p.click('.fuel-btn[data-fuel="diesel"]'))],
      'Petro-Canada Longueuil'],
    ['a region', '/map', [(p) => inPanel(p, () => p.selectOption('#region-select', 'Laval'))], MARKUP_STATION],
    ['Montr\u00e9al at zoom 11', '/map#vue=45.5017,-73.5673,11', [], MARKUP_STATION],
    ['a street of Verdun', `/map#vue=${verdun.lat.toFixed(4)},${verdun.lng.toFixed(4)},15`, [], 'Ultramar Verdun'],
    ['after a move', `/map#vue=${verdun.lat.toFixed(4)},${verdun.lng.toFixed(4)},15`,
      [async (p) => {
        // Once the page has written its own form of the address, which would overwrite this one.
        await eventually(async () => (await fragment(p)).carburant, 'regular');
        await p.evaluate(() => { location.hash = 'vue=45.5017,-73.5673,11'; });
      }], MARKUP_STATION],
    ['a price limit below every diesel price', '/map#carburant=diesel&max=177&vue=45.5017,-73.5673,11', [], null],
  ];
  for (const viewport of [DESKTOP, PHONE]) {
    for (const [what, path, steps, name] of cases) {
      await withMap(viewport, async (page) => {
        for (const step of steps) await step(page);
        const where = `${what}, ${viewport === PHONE ? 'phone' : 'desktop'}`;
        if (name === null) {
          await page.waitForTimeout(400);
          assert.deepEqual(await marked(page), [], where);
          return;
        }
        const st = byName.get(name);
        const got = await eventually(async () => (await marked(page)).map((m) => m.address), [st.address]).catch((err) => {
          err.message = `${where}: ${err.message}`;
          throw err;
        });
        assert.ok(got);
        const [mark] = await marked(page);
        assert.match(mark.name, /le moins cher/, where);
        assert.ok(mark.name.startsWith(st.name), where);
        await page.waitForTimeout(300);
        assert.equal(await onTop(page, '.cheapest-mark'), true, `${where}: drawn over everything`);
      }, path);
    }
  }
});

test('marker and cluster labels are 12 px at least and stay inside their circles', async () => {
  await withMap(DESKTOP, async (page) => {
    for (const path of ['/map', '/map#vue=45.5017,-73.5673,14', '/map#vue=45.5017,-73.5673,11']) {
      await openMap(page, path);
      await page.waitForTimeout(600);
      const labels = await page.$$eval('#map .leaflet-marker-icon svg', (svgs) => svgs.map((svg) => {
        const text = svg.querySelector('text');
        const r = Number(svg.querySelector('circle').getAttribute('r'));
        return { label: text.textContent, size: Number(text.getAttribute('font-size')), width: text.getBBox().width, room: 2 * r - 2 };
      }));
      assert.ok(labels.length > 0, path);
      assert.deepEqual(labels.filter((l) => l.size < 12 || l.width > l.room), [], path);
    }
  });
});
