// The map's search, the stations around the user, the result list and the
// view kept in the address, on the real service in a real browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './lib/browser.mjs';
import { browserAndService, withSession } from './lib/harness.mjs';
import { openMap } from './lib/mapdom.mjs';
import { finderStations, haversineKm, HOME, FAR, MARKUP_STATION } from './lib/finder-fixtures.mjs';
import { eventually, rows, names, listShown, fragment, viewBox, inBox, typeSearch } from './lib/finder.mjs';

const STATIONS = finderStations();
const byName = new Map(STATIONS.map((s) => [s.name, s]));

const env = browserAndService({ stations: STATIONS });

// Runs body on a fresh page at `path`, with the position and the script
// that the options give.
function withMap(options, body, path = '/map') {
  return withSession(env, options, async (page, session) => {
    if (options.position) {
      await session.context.grantPermissions(['geolocation']);
      await session.context.setGeolocation(options.position);
    }
    if (options.initScript) await page.addInitScript(options.initScript);
    if (path === '/map') {
      await openMap(page);
    } else {
      await page.goto(path);
      await page.waitForFunction(() => document.getElementById('visible-count')?.textContent !== '');
    }
    await body(page, session);
  });
}

const price = (p) => `${p.toFixed(1)}\u00a2`;

// The reference: stations with a price for the fuel within the radius, by
// price and then distance, at most `count`.
function cheapestNear(pos, radiusKm, fuel, count, keep = () => true) {
  const here = { lat: pos.latitude, lng: pos.longitude };
  return STATIONS
    .map((s) => ({ s, d: haversineKm(here, s) }))
    .filter(({ s, d }) => s[fuel] > 0 && d <= radiusKm && keep(s))
    .sort((a, b) => a.s[fuel] - b.s[fuel] || a.d - b.d)
    .slice(0, count)
    .map(({ s, d }) => ({ name: s.name, price: price(s[fuel]), distance: `${d.toFixed(1)} km` }));
}

const brief = async (page) => (await rows(page)).map(({ name, price: p, distance }) => ({ name, price: p, distance }));

test('Autour de moi: the ten cheapest within the radius by great-circle distance, updated by radius, fuel, region and slider', async () => {
  await withMap({ position: HOME }, async (page) => {
    assert.equal(await page.$eval('#near-radius', (s) => s.value), '10');
    await page.click('#near-me');
    await eventually(() => brief(page), cheapestNear(HOME, 10, 'regular', 10));
    assert.equal(await listShown(page), true);
    assert.equal(await page.$eval('#near-status', (el) => el.textContent), '');

    // One marker of its own, named, outside the clusters and not coloured by price.
    const here = await page.$$eval('.leaflet-marker-icon[aria-label="Vous \u00eates ici"]', (els) => els.map((el) => ({
      role: el.getAttribute('role'), svg: el.querySelectorAll('svg').length, tabindex: el.getAttribute('tabindex'),
      cls: el.className,
    })));
    assert.equal(here.length, 1);
    assert.deepEqual([here[0].role, here[0].svg, here[0].tabindex], ['img', 0, null]);
    assert.match(here[0].cls, /here-icon/);
    // The map shows the position and the stations of the list.
    const listed = cheapestNear(HOME, 10, 'regular', 10).map((r) => byName.get(r.name));
    const position = { lat: HOME.latitude, lng: HOME.longitude };
    await eventually(async () => {
      const b = await viewBox(page);
      return b.zoom <= 14 && [position, ...listed].every((s) => inBox(b, s));
    }, true);

    // Every row is a button with the brand badge and the address.
    const first = (await rows(page))[0];
    const want = byName.get(first.name);
    assert.deepEqual([first.tag, first.badge, first.address], ['BUTTON', want.brand, want.address]);

    await page.selectOption('#near-radius', '5');
    await eventually(() => brief(page), cheapestNear(HOME, 5, 'regular', 10));
    await page.selectOption('#near-radius', '50');
    await eventually(() => brief(page), cheapestNear(HOME, 50, 'regular', 10));
    await page.click('.fuel-btn[data-fuel="diesel"]');
    await eventually(() => brief(page), cheapestNear(HOME, 50, 'diesel', 10));
    await page.click('.fuel-btn[data-fuel="regular"]');
    await page.selectOption('#region-select', 'Montr\u00e9al');
    await eventually(() => brief(page), cheapestNear(HOME, 50, 'regular', 10, (s) => s.region === 'Montr\u00e9al'));
    await page.selectOption('#region-select', '');
    await page.$eval('#price-slider', (s) => { s.value = '166'; s.dispatchEvent(new Event('input', { bubbles: true })); });
    await eventually(() => brief(page), cheapestNear(HOME, 50, 'regular', 10, (s) => s.regular <= 166));
  });
});

test('Autour de moi: refused, unavailable and timed out leave a message and nothing else', async () => {
  // Refused for real: the context grants nothing.
  await withMap({}, async (page) => {
    const before = await page.$eval('.leaflet-map-pane', (el) => el.style.transform);
    await page.click('#near-me');
    await eventually(() => page.$eval('#near-status', (el) => el.textContent),
      'Position refus\u00e9e : cherchez une ville ou un code postal.');
    assert.equal(await listShown(page), false);
    assert.equal(await page.locator('.here-icon').count(), 0);
    assert.equal(await page.$eval('.leaflet-map-pane', (el) => el.style.transform), before);
  });
  // The other two answers, from a stand-in that also records what was asked.
  for (const [code, message] of [[2, 'Position introuvable.'], [3, 'D\u00e9lai d\u00e9pass\u00e9.']]) {
    const initScript = `(() => {
      const geo = { getCurrentPosition(ok, fail, options) {
        window.__geoOptions = options;
        setTimeout(() => fail({ code: ${code}, message: 'stand-in' }), 20);
      } };
      Object.defineProperty(navigator, 'geolocation', { value: geo, configurable: true });
    })();`;
    await withMap({ initScript }, async (page) => {
      await page.click('#near-me');
      await eventually(() => page.$eval('#near-status', (el) => el.textContent), message);
      assert.deepEqual(await page.evaluate(() => window.__geoOptions),
        { enableHighAccuracy: false, timeout: 10000, maximumAge: 60000 });
      assert.equal(await listShown(page), false);
      assert.equal(await page.locator('.here-icon').count(), 0);
      assert.equal(await page.$eval('#visible-count', (el) => el.textContent), `${STATIONS.length} / ${STATIONS.length} stations`);
    });
  }
});

test('Autour de moi: nothing within the radius offers the next one until a station is found', async () => {
  await withMap({ position: FAR }, async (page) => {
    await page.click('#near-me');
    await eventually(() => page.$eval('#near-status', (el) => el.textContent), 'Aucune station \u00e0 moins de 10 km.');
    assert.deepEqual(await rows(page), []);
    const widen = page.locator('#near-widen');
    assert.equal(await widen.textContent(), '\u00c9largir \u00e0 25 km');
    await widen.click();
    assert.equal(await page.$eval('#near-radius', (s) => s.value), '25');
    await eventually(() => brief(page), cheapestNear(FAR, 25, 'regular', 10));
    assert.equal((await rows(page))[0].name, 'Crevier Qu\u00e9bec');
    assert.equal(await widen.isVisible(), false);
    assert.equal(await page.$eval('#near-status', (el) => el.textContent), '');

    // At the widest radius there is nothing further to offer.
    await page.click('.fuel-btn[data-fuel="diesel"]');
    await page.selectOption('#near-radius', '50');
    await eventually(() => page.$eval('#near-status', (el) => el.textContent), 'Aucune station \u00e0 moins de 50 km.');
    assert.equal(await widen.isVisible(), false);
  });
});

// The names a query finds, cheapest first.
function expectFound(list) {
  return list.map((n) => byName.get(n)).sort((a, b) => a.regular - b.regular).map((s) => s.name);
}

test('search: accents, case, spaces, postal codes and their first three characters, brands, word prefixes', async () => {
  const groups = STATIONS.filter((s) => s.name.startsWith('Groupe ')).map((s) => s.name);
  const montreal = STATIONS.filter((s) => s.region === 'Montr\u00e9al').map((s) => s.name);
  const cases = [
    ['montreal', montreal.slice(0)],
    ['MONTRÉAL', montreal.slice(0)],
    ['  côte   des neiges ', ['D\u00e9panneur C\u00f4te-des-Neiges']],
    ['cote-des-neiges', ['D\u00e9panneur C\u00f4te-des-Neiges']],
    ['h2x3j6', ['Esso Saint-Denis']],
    ['H2X 3J6', ['Esso Saint-Denis']],
    ['h2x', ['Esso Saint-Denis', 'Pioneer Saint-Laurent']],
    ['G1K', ['Crevier Qu\u00e9bec']],
    ['esso', ['Esso Saint-Denis']],
    ['petro-canada', ['Petro-Canada Longueuil']],
    ['couche', ['D\u00e9panneur C\u00f4te-des-Neiges']],
    ['rue saint', ['Esso Saint-Denis', 'Shell Plateau']],
    ['boul saint', ['Pioneer Saint-Laurent', 'Irving Saint-J\u00e9r\u00f4me']],
    ['québec', ['Crevier Qu\u00e9bec']],
    ['ile perrot', ['Sonic \u00cele-Perrot']],
    ['enis', []],
    ['h2x 9z9', []],
    ['laval', [MARKUP_STATION]],
  ];
  await withMap({}, async (page) => {
    for (const [query, found] of cases) {
      await typeSearch(page, query);
      const want = expectFound(found).slice(0, 50);
      await eventually(() => names(page), want).catch((err) => {
        err.message = `query ${JSON.stringify(query)}: ${err.message}`;
        throw err;
      });
      const status = await page.$eval('#results-status', (el) => el.textContent);
      if (found.length === 0) assert.equal(status, 'Aucune station trouv\u00e9e.', query);
      else if (found.length > 50) assert.equal(status, `50 premi\u00e8res sur ${found.length} stations`, query);
      else assert.equal(status, found.length === 1 ? '1 station' : `${found.length} stations`, query);
    }
    // Markup in a name is text.
    assert.equal(await page.$eval('#results .result-name', (el) => el.innerHTML),
      'Station &lt;i&gt;Laval&lt;/i&gt; &amp; fils');
    assert.equal(await page.locator('#results i').count(), 0);

    // The map fits what was found; at most 50 rows.
    await typeSearch(page, 'saint denis');
    await eventually(() => names(page), ['Shell Plateau', 'Esso Saint-Denis']);
    const box = await eventually(async () => {
      const b = await viewBox(page);
      return inBox(b, byName.get('Shell Plateau')) && inBox(b, byName.get('Esso Saint-Denis')) && b.zoom >= 12;
    }, true);
    assert.ok(box);
    await typeSearch(page, 'groupe');
    await eventually(async () => (await rows(page)).length, 50);
    assert.equal(await page.$eval('#results-status', (el) => el.textContent), `50 premi\u00e8res sur ${groups.length} stations`);
    assert.deepEqual(await names(page), groups.slice(0, 50));

    // Escape ends the search.
    await page.press('#station-search', 'Escape');
    assert.equal(await page.$eval('#station-search', (el) => el.value), '');
    assert.equal(await listShown(page), false);
  });
});

test('search and list follow the filters; rows show the current fuel, the distance once a position is known', async () => {
  await withMap({ position: HOME }, async (page) => {
    await page.selectOption('#region-select', 'Laval');
    await typeSearch(page, 'esso');
    await eventually(() => page.$eval('#results-status', (el) => el.textContent),
      'Aucune station trouv\u00e9e avec les filtres actuels.');
    await page.selectOption('#region-select', '');
    await eventually(() => names(page), ['Esso Saint-Denis']);
    assert.equal((await rows(page))[0].distance, null);
    await page.click('.fuel-btn[data-fuel="super"]');
    await eventually(async () => (await rows(page))[0].price, price(185.9));
    await page.click('.fuel-btn[data-fuel="regular"]');

    // No price for the fuel: last, with a dash.
    await typeSearch(page, 'rue saint');
    await page.click('.fuel-btn[data-fuel="diesel"]');
    await eventually(async () => (await rows(page)).map((r) => [r.name, r.price]),
      [['Esso Saint-Denis', price(179.9)], ['Shell Plateau', '\u2014']]);

    await page.press('#station-search', 'Escape');
    await page.click('#near-me');
    await eventually(async () => (await rows(page)).every((r) => /^\d+\.\d km$/.test(r.distance)), true);
  });
});

test('Liste: the stations of the view that pass the filters, by price, updated when the view moves', async () => {
  // The view around Verdun at zoom 15 holds it alone among the named stations.
  const verdun = byName.get('Ultramar Verdun');
  const path = `/map#vue=${verdun.lat.toFixed(4)},${verdun.lng.toFixed(4)},15`;
  await withMap({}, async (page) => {
    const toggle = page.locator('#list-toggle');
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
    await eventually(() => names(page), ['Ultramar Verdun']);
    assert.equal(await page.$eval('#results-status', (el) => el.textContent), '1 station');

    // Zoomed out: the stations of the wider view, by price, at most 50.
    for (const zoom of [14, 13, 12]) {
      await page.click('#map .leaflet-control-zoom-out');
      await eventually(async () => (await viewBox(page)).zoom, zoom);
      // The clusters' own animation after a zoom swallows an early click.
      await page.waitForTimeout(400);
    }
    const box = await viewBox(page);
    const inView = [...STATIONS].filter((s) => inBox(box, s)).sort((a, b) => a.regular - b.regular).map((s) => s.name);
    assert.ok(inView.length > 50, `${inView.length} in view`);
    await eventually(() => names(page), inView.slice(0, 50), 8000);
    assert.equal(await page.$eval('#results-status', (el) => el.textContent), `50 premi\u00e8res sur ${inView.length} stations`);

    // The filters apply.
    await page.selectOption('#region-select', 'Laval');
    await eventually(() => names(page), [MARKUP_STATION]);
    await toggle.click();
    assert.equal(await listShown(page), false);
  }, path);
});

test('list rows by keyboard: arrows move, Enter opens the pop-up with the focus in it, Escape comes back', async () => {
  await withMap({}, async (page) => {
    await page.focus('#station-search');
    await page.keyboard.type('rue saint');
    await eventually(() => names(page), ['Shell Plateau', 'Esso Saint-Denis']);
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.closest('li')?.dataset.address), '4000 rue Saint-Denis');
    assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'solid');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.closest('li')?.dataset.address), '1200 rue Saint-Denis');
    await page.keyboard.press('Enter');
    const popup = page.locator('.leaflet-popup-content', { hasText: '1200 rue Saint-Denis' });
    await popup.waitFor();
    await eventually(() => page.evaluate(() => !!document.activeElement.closest('.leaflet-popup')), true);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), '1200 rue Saint-Denis');
    await page.keyboard.press('Escape');
    await eventually(() => page.locator('.leaflet-popup').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.closest('li')?.dataset.address), '1200 rue Saint-Denis');

    // Space works as well as Enter.
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press(' ');
    await page.locator('.leaflet-popup-content', { hasText: '4000 rue Saint-Denis' }).waitFor();
  });
});

test('fragment: a typed address is restored before the first draw and written back after each change', async () => {
  const esso = byName.get('Esso Saint-Denis');
  const typed = '/map#carburant=diesel&region=Montr%C3%A9al&max=180.5&grappe=min&vue=45.5100,-73.5600,15' +
    `&station=${encodeURIComponent(esso.address)}`;
  // Draws before the restore would show up as a regular-price rebuild.
  const initScript = `window.__legendTitles = [];
    new MutationObserver(() => { const el = document.getElementById('legend-title');
      if (el && window.__legendTitles[window.__legendTitles.length - 1] !== el.textContent) window.__legendTitles.push(el.textContent); })
      .observe(document, { subtree: true, childList: true, characterData: true });`;
  await withMap({ initScript }, async (page) => {
    assert.deepEqual(await page.$$eval('.fuel-btn[data-fuel]', (bs) => bs.map((b) => [b.dataset.fuel, b.getAttribute('aria-pressed')])),
      [['regular', 'false'], ['super', 'false'], ['diesel', 'true']]);
    assert.deepEqual(await page.$$eval('.cluster-btn', (bs) => bs.filter((b) => b.classList.contains('active')).map((b) => b.dataset.mode)), ['min']);
    assert.equal(await page.$eval('#region-select', (s) => s.value), 'Montr\u00e9al');
    assert.equal(await page.$eval('#price-slider', (s) => s.value), '180.5');
    assert.equal(await page.$eval('#slider-label', (s) => s.textContent), '180.5\u00a2/L');
    await page.locator('.leaflet-popup-content', { hasText: esso.address }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__legendTitles), ['Prix r\u00e9gulier (\u00a2/L)', 'Prix diesel (\u00a2/L)']);
    const restored = await viewBox(page);
    assert.equal(restored.zoom, 15);

    // Each change is written back, in place: the history does not grow.
    const length = await page.evaluate(() => history.length);
    await page.click('.fuel-btn[data-fuel="super"]');
    await eventually(async () => (await fragment(page)).carburant, 'super');
    const f = await fragment(page);
    assert.equal(f.station, undefined, 'the rebuild closed the pop-up');
    assert.equal(f.max, undefined, 'the slider is back at its top');
    assert.equal(f.region, 'Montr\u00e9al');
    await page.click('.fuel-btn[data-fuel="regular"]');
    await page.selectOption('#region-select', '');
    await eventually(async () => [(await fragment(page)).carburant, (await fragment(page)).region], ['regular', undefined]);
    await page.$eval('#price-slider', (s) => { s.value = '172'; s.dispatchEvent(new Event('input', { bubbles: true })); });
    await eventually(async () => (await fragment(page)).max, '172');
    await page.click('.cluster-btn[data-mode="max"]');
    await eventually(async () => (await fragment(page)).grappe, 'max');
    await page.click('#map .leaflet-control-zoom-out');
    await eventually(async () => (await viewBox(page)).zoom, 14);
    await typeSearch(page, 'esso');
    await eventually(() => names(page), ['Esso Saint-Denis']);
    await page.click('#results .result-row');
    await eventually(async () => (await fragment(page)).station, esso.address);
    assert.equal(await page.evaluate(() => history.length), length);
    assert.match(await page.evaluate(() => location.hash), /^#carburant=regular&max=172&grappe=max&vue=-?\d+\.\d{4},-?\d+\.\d{4},\d+&station=1200%20rue%20Saint-Denis$/);

    // The written address opens the same view in a new page.
    const url = await page.evaluate(() => location.href);
    const other = await openPage(env.browser, env.service.baseURL);
    try {
      await other.page.goto(url);
      await other.page.locator('.leaflet-popup-content', { hasText: esso.address }).waitFor();
      assert.equal(await other.page.$eval('#price-slider', (s) => s.value), '172');
      assert.equal(await other.page.$eval('.cluster-btn[aria-pressed="true"]', (b) => b.dataset.mode), 'max');
    } finally {
      await other.close();
    }
  }, typed);
});

test('fragment: unknown or invalid values are ignored one by one', async () => {
  const cases = [
    ['#carburant=kerosene&region=Atlantide&max=999&grappe=moyenne&vue=abc&station=nulle%20part&autre=1',
      { fuel: 'regular', region: '', slider: 'top', mode: 'avg', zoom: 7, popup: false }],
    ['#carburant=super&max=1&vue=91,-73,12&region=%E0%A4%A',
      { fuel: 'super', region: '', slider: 'bottom', mode: 'avg', zoom: 7, popup: false }],
    ['#grappe=max&vue=45.5,-73.6,19&region=Laval&max=abc&carburant=',
      { fuel: 'regular', region: 'Laval', slider: 'top', mode: 'max', zoom: null, popup: false }],
  ];
  for (const [hash, want] of cases) {
    await withMap({}, async (page) => {
      const got = await page.evaluate(() => {
        const s = document.getElementById('price-slider');
        return {
          fuel: document.querySelector('.fuel-btn[aria-pressed="true"]').dataset.fuel,
          region: document.getElementById('region-select').value,
          slider: s.value === s.max ? 'top' : s.value === s.min ? 'bottom' : s.value,
          mode: document.querySelector('.cluster-btn.active').dataset.mode,
          popup: document.querySelectorAll('.leaflet-popup').length > 0,
        };
      });
      // Written back in this page's own form.
      await eventually(() => page.evaluate(() => /&vue=-?\d+\.\d{4},-?\d+\.\d{4},\d+$/.test(location.hash)), true);
      const box = await viewBox(page);
      assert.deepEqual({ ...got, zoom: want.zoom === null ? null : box.zoom }, want, hash);
      // Written back as read: only what was kept.
      const f = await fragment(page);
      assert.equal(f.carburant, want.fuel, hash);
      assert.equal(f.grappe, want.mode, hash);
      assert.equal(f.station, undefined, hash);
      assert.equal(f.autre, undefined, hash);
    }, `/map${hash}`);
  }
});

test('fragment: an address typed over the open map redraws it; Partager copies the link', async () => {
  await withMap({}, async (page, session) => {
    await page.evaluate(() => { location.hash = 'carburant=diesel&grappe=min'; });
    await eventually(() => page.evaluate(() => document.querySelector('.fuel-btn[aria-pressed="true"]')?.dataset.fuel), 'diesel');
    assert.equal(await page.locator('.leaflet-container').count(), 1);
    assert.equal(await page.$eval('.cluster-btn.active', (b) => b.dataset.mode), 'min');

    await session.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.click('#share');
    await eventually(() => page.$eval('#share-status', (el) => el.textContent), 'Lien copi\u00e9');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, await page.evaluate(() => location.href));
    assert.match(copied, /#carburant=diesel&grappe=min&vue=/);
  });
  // Without the clipboard interface: the link is shown selected.
  const initScript = `Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });`;
  await withMap({ initScript }, async (page) => {
    await page.click('#share');
    const shown = await page.$eval('#share-link', (el) => ({
      hidden: el.hidden, value: el.value, selected: el.value.slice(el.selectionStart, el.selectionEnd),
      focused: document.activeElement === el,
    }));
    const href = await page.evaluate(() => location.href);
    assert.deepEqual(shown, { hidden: false, value: href, selected: href, focused: true });
    assert.match(await page.$eval('#share-status', (el) => el.textContent), /^Lien (copi\u00e9|s\u00e9lectionn\u00e9 : copiez-le\.)$/);
  });
});
