// Favourite stations: the star in each pop-up and on the station page, the
// "Favoris" list on the map, kept in this browser across loads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndService, withSession } from './lib/harness.mjs';
import { rfc3339, sqlText } from './lib/service.mjs';
import { eventually, rows } from './lib/finder.mjs';
import { openMap } from './lib/mapdom.mjs';

const FEED_MS = Math.floor(Date.now() / 1000) * 1000 - 60e3;
// Far enough apart to stand as single pins at the first zoom.
const STATIONS = [
  { name: 'Ultramar Centre', brand: 'Ultramar', address: '10 rue des Pins', region: 'Montr\u00e9al',
    lat: 45.5, lng: -73.57, regular: 171.9, super: 0, diesel: 0 },
  { name: 'Esso Nord', brand: 'Esso', address: '20 boulevard Nord', region: 'Capitale-Nationale',
    lat: 46.81, lng: -71.21, regular: 165.9, super: 0, diesel: 0 },
  { name: 'Shell Est', brand: 'Shell', address: '30 route Est', region: 'Estrie',
    lat: 45.4, lng: -71.89, regular: 169.9, super: 0, diesel: 0 },
];
const [CENTRE, NORD, EST] = STATIONS.map((s) => s.address);
const GONE = '99 rue Disparue';
const KEY = 'vorlane-favorites';

const env = browserAndService({
  stations: STATIONS,
  generatedAt: rfc3339(FEED_MS),
  // Nord cost 168.9 twenty hours before: its row shows the fall.
  seedSql: `INSERT INTO station_prices VALUES (${sqlText(NORD)}, ${sqlText(rfc3339(FEED_MS - 20 * 3600e3))}, 168.9, 0, 0);`,
});

const stored = (page) => page.evaluate((key) => localStorage.getItem(key), KEY);

async function star(page, scope) {
  const b = page.locator(`${scope} .fav-toggle`);
  return { pressed: await b.getAttribute('aria-pressed'), name: await b.getAttribute('aria-label') };
}

// Opens the pop-up of the pin labelled with that price and presses its star.
async function starFromPopup(page, label, before) {
  await page.locator('.leaflet-marker-icon', { hasText: label }).click();
  const popup = '.leaflet-popup-content';
  await page.locator(popup).waitFor();
  assert.deepEqual(await star(page, popup), before);
  await page.click(`${popup} .fav-toggle`);
  const after = before.pressed === 'true' ? { pressed: 'false', name: 'Ajouter aux favoris' }
    : { pressed: 'true', name: 'Retirer des favoris' };
  assert.deepEqual(await star(page, popup), after);
  await page.click('.leaflet-popup-close-button');
  await page.locator(popup).waitFor({ state: 'detached' });
}

const favoriteRows = async (page) => (await rows(page)).map((r) => `${r.address} ${r.price}`);

async function openFavorites(page) {
  await page.click('#favorites-toggle');
  assert.equal(await page.getAttribute('#favorites-toggle', 'aria-pressed'), 'true');
  assert.equal(await page.textContent('#results-title'), 'Favoris');
}

test('stars in pop-ups and on the station page fill the list by price; removed, kept after a reload', async () => {
  await withSession(env, {}, async (page) => {
    await openMap(page);
    await openFavorites(page);
    assert.match(await page.textContent('#results-status'), /^Aucun favori\u00a0: touchez l\u2019\u00e9toile/);
    assert.deepEqual(await rows(page), []);

    const off = { pressed: 'false', name: 'Ajouter aux favoris' };
    await starFromPopup(page, '171.9', off);
    await eventually(() => favoriteRows(page), [`${CENTRE} 171.9\u00a2`]);
    await starFromPopup(page, '165.9', off);
    await eventually(() => favoriteRows(page), [`${NORD} 165.9\u00a2`, `${CENTRE} 171.9\u00a2`]);
    assert.equal(await page.textContent('#results-status'), '2 favoris');
    // Brand, name, address and the change of the chosen fuel, one button a row.
    const nord = page.locator(`#results li[data-address="${NORD}"]`);
    assert.equal(await nord.locator('.result-change').textContent(), '-1.78% (20h)');
    assert.equal(await nord.locator('.badge').textContent(), 'Esso');
    assert.equal(await nord.locator('.result-name').textContent(), 'Esso Nord');
    assert.deepEqual(await page.$$eval('#results > li', (lis) => lis.map((li) => li.querySelectorAll('button').length)),
      [1, 1]);

    await page.goto(`/station?address=${encodeURIComponent(EST)}`);
    await page.locator('.station-alert .fav-toggle').waitFor();
    assert.deepEqual(await star(page, '.station-alert'), off);
    await page.click('.station-alert .fav-toggle');
    assert.deepEqual(await star(page, '.station-alert'), { pressed: 'true', name: 'Retirer des favoris' });

    // A station the feed no longer lists stays, last, with its remove button.
    await page.evaluate(([key, gone]) => {
      localStorage.setItem(key, JSON.stringify([...JSON.parse(localStorage.getItem(key)), gone]));
    }, [KEY, GONE]);
    await openMap(page);
    await openFavorites(page);
    await eventually(() => favoriteRows(page),
      [`${NORD} 165.9\u00a2`, `${EST} 169.9\u00a2`, `${CENTRE} 171.9\u00a2`, `${GONE} \u2014`]);
    const gone = page.locator(`#results li[data-address="${GONE}"]`);
    assert.equal(await gone.locator('.result-address').textContent(), 'plus dans le relev\u00e9');
    assert.equal(await gone.locator('button').count(), 1);
    await gone.locator('button').click();
    await eventually(() => favoriteRows(page), [`${NORD} 165.9\u00a2`, `${EST} 169.9\u00a2`, `${CENTRE} 171.9\u00a2`]);

    // A row opens its pop-up, whose star removes it; the list follows.
    await page.click(`#results li[data-address="${NORD}"] .result-row`);
    await page.locator('.leaflet-popup-content .fav-toggle[aria-pressed="true"]').waitFor();
    await page.click('.leaflet-popup-content .fav-toggle');
    await eventually(() => favoriteRows(page), [`${EST} 169.9\u00a2`, `${CENTRE} 171.9\u00a2`]);

    await page.reload();
    await page.locator('.leaflet-marker-icon').first().waitFor();
    await openFavorites(page);
    await eventually(() => favoriteRows(page), [`${EST} 169.9\u00a2`, `${CENTRE} 171.9\u00a2`]);
    assert.deepEqual(JSON.parse(await stored(page)), [CENTRE, EST]);
    // "Liste" takes the list over, and gives it back to nobody.
    await page.click('#list-toggle');
    assert.equal(await page.getAttribute('#favorites-toggle', 'aria-pressed'), 'false');
    assert.equal(await page.textContent('#results-title'), 'Stations de la vue');
  });
});

test('a stored value that is not a list of addresses counts as no favourite, and the next star writes over it', async () => {
  await withSession(env, {}, async (page) => {
    await openMap(page);
    const cases = [
      ['{not json', []],
      ['"20 boulevard Nord"', []],
      ['{"0":"20 boulevard Nord"}', []],
      ['null', []],
      [JSON.stringify([NORD, 5, null, '', NORD]), [`${NORD} 165.9\u00a2`]],
    ];
    for (const [value, want] of cases) {
      await page.evaluate(([key, v]) => localStorage.setItem(key, v), [KEY, value]);
      await page.reload();
      await page.locator('.leaflet-marker-icon').first().waitFor();
      await openFavorites(page);
      await eventually(() => favoriteRows(page), want);
    }
    await page.evaluate((key) => localStorage.setItem(key, '{not json'), KEY);
    await starFromPopup(page, '169.9', { pressed: 'false', name: 'Ajouter aux favoris' });
    assert.deepEqual(JSON.parse(await stored(page)), [EST]);
  });
});

test('on a phone the favourites are a sheet at the bottom, as the other lists', async () => {
  await withSession(env, { viewport: { width: 390, height: 844 }, hasTouch: true }, async (page) => {
    await page.goto('/map');
    await page.evaluate(([key, address]) => localStorage.setItem(key, JSON.stringify([address])), [KEY, EST]);
    await openMap(page);
    await page.click('#filters-toggle');
    await openFavorites(page);
    await eventually(() => favoriteRows(page), [`${EST} 169.9\u00a2`]);
    // The filters fold away; the sheet stands on the bottom edge.
    assert.equal(await page.isVisible('#slider-panel'), false);
    const box = await page.locator('#results-panel').boundingBox();
    assert.ok(Math.abs(box.y + box.height - 844) < 2, JSON.stringify(box));
  });
});
