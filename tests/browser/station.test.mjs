// The station page on the real service, in a real browser: reached from a
// map pop-up by partial navigation and back, addresses that need escaping,
// its chart over the three ranges, both colour schemes, a phone's width.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, withSession } from './lib/browser.mjs';
import { startService, rfc3339, sqlText, sqlite } from './lib/service.mjs';
import { openMap } from './lib/mapdom.mjs';

const FEED_MS = Math.floor(Date.now() / 1000) * 1000 - 60e3;
const NORTH = '45 boulevard Nord';
// Each needs escaping somewhere on its way: in the link, the query, the page or the JSON.
const TRICKY = [
  '12 rue A & fils #3',
  '100% rue du Pont',
  "56 ch. de l'\u00c9glise, Qu\u00e9bec",
  '<b>7</b> rue <img src=x onerror="window.__injected=1">',
  '8 rue D ',
  '8 rue D',
];

function stations() {
  const north = {
    name: 'Station Nord', brand: 'Pioneer', address: NORTH, region: 'Laval',
    lat: 46, lng: -76, regular: 166.5, super: 185, diesel: 0,
  };
  const tricky = TRICKY.map((address, i) => ({
    name: `Piège ${i + 1}`, brand: 'Esso', address, region: 'Laval',
    lat: 46, lng: -75 + i, regular: 170.1 + i, super: 0, diesel: 180 + i,
  }));
  return [north, ...tricky];
}

// Nord over the last 47 hours: regular 164.47 until 24 minutes ago (so the
// change reads +1.23% (< 1h)), super unchanged, one generation without super.
function historySql() {
  const rows = [];
  for (let h = 47; h >= 1; h -= 2) rows.push([NORTH, FEED_MS - h * 3600e3, 164.47, h === 25 ? 0 : 185, 0]);
  rows.push([NORTH, FEED_MS - 0.4 * 3600e3, 164.47, 185, 0]);
  return rows.map(([a, ms, r, s, d]) =>
    `INSERT INTO station_prices VALUES (${sqlText(a)}, ${sqlText(rfc3339(ms))}, ${r}, ${s}, ${d});`).join('\n');
}

// Québec's day, `back` days ago ("2026-12-20": en-CA writes dates so).
const quebecDate = new Intl.DateTimeFormat('en-CA', { timeZone: 'America/Toronto' });
function quebecDay(back) {
  return quebecDate.format(Date.now() - back * 86400e3);
}

let browser;
let service;

before(async () => {
  const [b, svc] = await Promise.allSettled([
    launchBrowser(),
    startService({ stations: stations(), generatedAt: rfc3339(FEED_MS), seedSql: historySql() }),
  ]);
  browser = b.value;
  service = svc.value;
  if (b.status === 'rejected') throw b.reason;
  if (svc.status === 'rejected') throw svc.reason;
  // The days before the 48 hours: 3 to 399 days back, without diesel on
  // every tenth; the newest days come from the backfill and the recording.
  const days = [];
  for (let back = 3; back < 400; back++) {
    const last = 160 + (back % 17) * 0.5;
    const diesel = back % 10 === 0 ? 'NULL, NULL, NULL' : `${last + 8}, ${last + 10}, ${last + 9}`;
    days.push(`(${sqlText(NORTH)}, ${sqlText(quebecDay(back))}, ${last - 1}, ${last + 1}, ${last}, ` +
      `${last + 17}, ${last + 19}, ${last + 18}, ${diesel}, ${sqlText(rfc3339(FEED_MS - back * 86400e3))})`);
  }
  sqlite(service.dbPath, `INSERT OR REPLACE INTO station_daily VALUES ${days.join(',\n')};`);
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

const withPage = (options, body) => withSession(browser, service.baseURL, options, body);

function navMarks(page) {
  return page.$$eval('#topnav nav a', (as) => as.map((a) => [a.id, a.getAttribute('aria-current')]));
}

// The pop-up of the pin labelled `label`: its link to the station page and
// the texts the station page repeats.
async function popupOf(page, label, address) {
  await page.locator('.leaflet-marker-icon', { hasText: label }).first().click();
  const popup = page.locator('.leaflet-popup-content', { hasText: address.trim() });
  await popup.waitFor();
  return popup.evaluate((el) => {
    const history = el.querySelector('a.popup-history');
    const badge = el.querySelector('.badge');
    return {
      history: history && { href: history.getAttribute('href'), text: history.textContent },
      changes: [...el.querySelectorAll('span[style*="font-size:12px"]')].map((s) => s.textContent),
      badge: badge && [badge.style.getPropertyValue('--primary'), badge.style.getPropertyValue('--primary-foreground')],
    };
  });
}

// The chart as drawn, once it has stayed the same for a moment (after back
// or forward the content may be swapped in twice).
async function chartOn(page) {
  const read = () => page.evaluate(() => {
    const canvas = document.getElementById('station-chart-canvas');
    const chart = canvas && window.Chart && Chart.getChart(canvas);
    if (!chart) return null;
    const o = chart.options;
    return {
      id: chart.id,
      live: Object.values(Chart.instances).filter((c) => c.canvas && c.canvas.isConnected).length,
      labels: chart.data.labels.length,
      datasets: chart.data.datasets.map((d) => ({
        label: d.label, fill: d.fill, n: d.data.length, nulls: d.data.filter((v) => v === null).length,
        borderColor: d.borderColor,
      })),
      legend: chart.legend.legendItems.map((i) => i.text),
      colors: [o.plugins.legend.labels.color, o.scales.x.grid.color, o.plugins.tooltip.backgroundColor],
      active: [...document.querySelectorAll('#station-ranges .range-btn.active')].map((b) => b.textContent),
    };
  });
  let prev = null;
  for (let i = 0; i < 100; i++) {
    const now = await read();
    if (now && prev && now.id === prev.id) return now;
    prev = now;
    await page.waitForTimeout(100);
  }
  throw new Error('the station chart never settled');
}

function stationTexts(page) {
  return page.evaluate(() => {
    const card = (fuel, sel) => document.querySelector(`.station-fuel[data-fuel=${fuel}] ${sel}`)?.textContent ?? null;
    const badge = document.querySelector('#page-station .badge');
    return {
      name: document.getElementById('station-name').textContent,
      address: document.getElementById('station-address').textContent,
      directions: document.getElementById('station-address').getAttribute('href'),
      regularChange: card('regular', '.station-change'),
      regularUnchanged: card('regular', '.station-unchanged'),
      regularRank: card('regular', '.station-rank'),
      superUnchanged: card('super', '.station-unchanged'),
      badge: badge && [badge.style.getPropertyValue('--primary'), badge.style.getPropertyValue('--primary-foreground')],
    };
  });
}

test('the pop-up links to the station page; partial navigation there and back', async () => {
  await withPage({}, async (page) => {
    await openMap(page);
    const popup = await popupOf(page, '166.5', NORTH);
    assert.deepEqual(popup.history, { href: '/station?address=45%20boulevard%20Nord', text: 'Historique' });
    assert.deepEqual(popup.changes, ['+1.23% (24h)']);

    // Survives only while the document stays: tells a partial navigation from a load.
    await page.evaluate(() => { window.__sameDocument = true; });
    await page.click('.leaflet-popup-content a.popup-history');
    await page.waitForURL('**/station?address=45%20boulevard%20Nord');
    await chartOn(page);
    assert.equal(await page.evaluate(() => window.__sameDocument), true);
    assert.deepEqual(await navMarks(page), [['nav-map', null], ['nav-stats', null]]);
    // The page's own title, and the focus on its heading, as after a load.
    assert.deepEqual(await page.evaluate(() => [document.title, document.activeElement.id, document.activeElement.tagName]),
      ['Station Nord \u2014 Vorlane Qu\u00e9bec', 'station-name', 'H1']);
    const texts = await stationTexts(page);
    assert.equal(texts.name, 'Station Nord');
    // The texts the pop-up shows, read the same on the page.
    assert.equal(texts.regularChange, popup.changes[0]);
    assert.deepEqual(texts.badge, popup.badge);
    assert.equal(texts.regularRank, '1re sur 7 stations de la r\u00e9gion Laval, de la moins ch\u00e8re \u00e0 la plus ch\u00e8re');
    assert.match(texts.regularUnchanged, /^Prix inchang\u00e9 depuis \d+ min$/);
    // Super went missing 25 hours ago and came back 23 hours ago.
    assert.match(texts.superUnchanged, /^Prix inchang\u00e9 depuis 2[23] h$/);

    await page.goBack();
    await page.waitForURL(/\/map(#.*)?$/);  // the map keeps its view in the fragment
    await page.locator('#page-map .leaflet-marker-icon').first().waitFor();
    assert.deepEqual(await navMarks(page), [['nav-map', 'page'], ['nav-stats', null]]);
    assert.equal(await page.title(), 'Carte des prix \u2014 Vorlane Qu\u00e9bec');
    await page.goForward();
    await page.waitForURL('**/station?address=45%20boulevard%20Nord');
    const again = await chartOn(page);
    assert.equal(again.live, 1);
    assert.deepEqual(await navMarks(page), [['nav-map', null], ['nav-stats', null]]);
    assert.equal(await page.evaluate(() => window.__sameDocument), true);

    // And on from the station page by the top bar.
    await page.click('#nav-stats');
    await page.waitForURL('**/stats');
    // The mark follows once the request is over, which may be after the address changed.
    await page.waitForFunction(() => document.getElementById('nav-stats').getAttribute('aria-current') === 'page');
    assert.deepEqual(await navMarks(page), [['nav-map', null], ['nav-stats', 'page']]);
  });
});

test('addresses round-trip through the pop-up link, the page and the API', async () => {
  await withPage({}, async (page) => {
    await openMap(page);
    for (const [i, address] of TRICKY.entries()) {
      const label = (170.1 + i).toFixed(1);
      const popup = await popupOf(page, label, address);
      assert.equal(popup.history.href, '/station?address=' + encodeURIComponent(address), address);
      const href = popup.history.href;
      await page.click('.leaflet-popup-content a.popup-history');
      // The address bar may spell the query otherwise (htmx writes ' as %27); it means the same.
      await page.waitForFunction((a) => location.pathname === '/station' &&
        new URLSearchParams(location.search).get('address') === a, address);
      await page.locator('#station-address').waitFor();
      const texts = await stationTexts(page);
      assert.equal(texts.name, `Pi\u00e8ge ${i + 1}`, address);
      assert.equal(texts.address, address);
      assert.equal(texts.directions, 'https://www.google.com/maps/dir/?api=1&destination=' +
        encodeURIComponent(address + ', Qu\u00e9bec'));
      const api = await page.evaluate(async (a) => {
        const res = await fetch('/api/station?address=' + encodeURIComponent(a));
        return { status: res.status, json: await res.json() };
      }, address);
      assert.equal(api.status, 200);
      assert.equal(api.json.station.address, address);
      assert.equal(api.json.station.regular, 170.1 + i);
      assert.deepEqual(await page.evaluate(() => window.__stationData.station.address), address);
      // Full load of the same address: the same page.
      await page.goto(href);
      assert.equal((await stationTexts(page)).address, address);
      await openMap(page);
    }
    assert.equal(await page.evaluate(() => window.__injected), undefined);
  });
});

test('the chart over 48 hours, 90 days and a year, with its text alternative', async () => {
  await withPage({}, async (page) => {
    await page.goto('/station?address=' + encodeURIComponent(NORTH));
    const api = await page.evaluate(() => window.__stationData);
    const h48 = await chartOn(page);
    assert.deepEqual(h48.active, ['48 h']);
    assert.equal(h48.labels, api.prices.length);
    assert.deepEqual(h48.datasets.map((d) => [d.label, d.n]),
      [['R\u00e9gulier', api.prices.length], ['Super', api.prices.length], ['Diesel', api.prices.length]]);
    // A gap where super had no price, and no diesel at all.
    assert.equal(h48.datasets[1].nulls, 1);
    assert.equal(h48.datasets[2].nulls, api.prices.length);
    // The server's "last recorded" and the chart's last tooltip: one local time.
    const titles = await page.evaluate(() => Chart.getChart(document.getElementById('station-chart-canvas')).data.titles);
    assert.equal(await page.$eval('#station-chart-subtitle', (p) => p.textContent),
      'Dernier relev\u00e9 : ' + titles[titles.length - 1]);
    assert.match(titles[titles.length - 1], /^(1er|[12]?\d|3[01]) \S+ \d{4}, \d\d h \d\d$/);

    const fromDay = (n) => quebecDay(n - 1);
    const cases = [
      { button: '90 jours', days: api.daily.filter((d) => d.day >= fromDay(90)).length },
      { button: '1 an', days: api.daily.filter((d) => d.day >= fromDay(365)).length },
    ];
    for (const c of cases) {
      await page.click(`#station-ranges .range-btn:has-text("${c.button}")`);
      await page.waitForFunction((id) => Chart.getChart(document.getElementById('station-chart-canvas')).id !== id, h48.id);
      const state = await chartOn(page);
      assert.deepEqual(state.active, [c.button]);
      assert.equal(state.live, 1);
      assert.ok(c.days > 80, `${c.button}: ${c.days} days`);
      assert.equal(state.labels, c.days, c.button);
      // Per fuel a band (low, high filled down to it) and the last price.
      assert.deepEqual(state.datasets.map((d) => [d.label, d.fill]), [
        ['R\u00e9gulier min', false], ['R\u00e9gulier max', '-1'], ['R\u00e9gulier', false],
        ['Super min', false], ['Super max', '-1'], ['Super', false],
        ['Diesel min', false], ['Diesel max', '-1'], ['Diesel', false],
      ]);
      assert.deepEqual(state.legend, ['R\u00e9gulier', 'Super', 'Diesel']);
      assert.ok(state.datasets[8].nulls > 0 && state.datasets[8].nulls < c.days, 'diesel gaps');
    }
    assert.equal(api.daily.length, 400);

    // The text alternative: the canvas says where the figures are, the
    // table holds the ten latest days, named as the chart's axis names them.
    assert.match(await page.$eval('#station-chart-canvas', (c) => `${c.getAttribute('role')} ${c.getAttribute('aria-label')}`),
      /^img .*tableau/);
    const rows = await page.$$eval('#station-days tbody tr', (trs) => trs.map((tr) => tr.firstElementChild.textContent));
    const axis = await page.evaluate(() => Chart.getChart(document.getElementById('station-chart-canvas')).data.labels);
    assert.deepEqual(rows, axis.slice(-10).reverse());
    assert.match(rows[0], /^(1er|[12]?\d|3[01]) \S+ \d{4}$/);
  });
});

const OAT_LIGHT = ['rgb(9, 9, 11)', 'rgb(212, 212, 216)', 'rgb(255, 255, 255)'];
const OAT_DARK = ['rgb(250, 250, 250)', 'rgb(82, 82, 91)', 'rgb(24, 24, 27)'];

test('light and dark: the statistics chart\'s resolved theme colours, redrawn on a switch', async () => {
  await withPage({ colorScheme: 'dark' }, async (page) => {
    await page.goto('/station?address=' + encodeURIComponent(NORTH));
    let state = await chartOn(page);
    assert.deepEqual(state.colors, OAT_DARK);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction((id) => Chart.getChart(document.getElementById('station-chart-canvas')).id !== id, state.id);
    state = await chartOn(page);
    assert.deepEqual(state.colors, OAT_LIGHT);
    assert.equal(state.live, 1);
  });
});

test('at a phone\'s width nothing runs off the side; a tall chart, level labels, a labelled day table', async () => {
  await withPage({ viewport: { width: 390, height: 844 } }, async (page) => {
    await page.goto('/station?address=' + encodeURIComponent(NORTH));
    const first = await chartOn(page);
    const drawn = () => page.evaluate(() => {
      const chart = Chart.getChart(document.getElementById('station-chart-canvas'));
      return { points: chart.data.labels.length, height: chart.canvas.getBoundingClientRect().height,
        rotation: chart.scales.x.labelRotation, animated: chart.options.animation !== false };
    });
    const h48 = await drawn();
    await page.click('#station-ranges .range-btn:has-text("1 an")');
    await page.waitForFunction((id) => Chart.getChart(document.getElementById('station-chart-canvas')).id !== id, first.id);
    await chartOn(page);
    const year = await drawn();
    // A few points move in; hundreds appear at once.
    assert.deepEqual([h48.points <= 60, h48.animated, year.points > 60, year.animated], [true, true, true, false]);
    for (const c of [h48, year]) {
      assert.ok(c.height >= 240, `chart ${c.height} px high`);
      assert.equal(c.rotation, 0);
    }
    // Each stacked cell names its column, as the statistics table does.
    const cells = await page.$$eval('#station-days tbody tr:first-child td', (tds) => tds.map((td) =>
      [td.getAttribute('data-label'), getComputedStyle(td, '::before').content]));
    const heads = await page.$$eval('#station-days thead th', (ths) => ths.map((th) => th.textContent));
    assert.deepEqual(cells.slice(1).map(([label, shown]) => [label, shown]), heads.slice(1).map((h) => [h, `"${h}"`]));
    const fit = await page.evaluate(() => {
      const el = document.getElementById('page-station');
      const cards = [...document.querySelectorAll('.station-fuel')].map((c) => c.getBoundingClientRect());
      return {
        overflow: el.scrollWidth - el.clientWidth,
        body: document.documentElement.scrollWidth - window.innerWidth,
        canvas: document.getElementById('station-chart-canvas').getBoundingClientRect().right,
        stacked: cards.length === 2 && cards[1].top >= cards[0].bottom,
      };
    });
    assert.deepEqual([fit.overflow <= 0, fit.body <= 0, fit.canvas <= 390, fit.stacked], [true, true, true, true],
      JSON.stringify(fit));
  });
});

test('an unknown station: 404 inside the page shell, with a heading, a sentence and the ways back', async () => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
    const session = await openPage(browser, service.baseURL, { viewport });
    try {
      const { page } = session;
      const res = await page.goto('/station?address=' + encodeURIComponent('1 rue Nulle Part'));
      assert.equal(res.status(), 404);
      const shown = await page.evaluate(() => ({
        title: document.title,
        headings: [...document.querySelectorAll('h1, h2, h3')].map((h) => h.tagName + ' ' + h.textContent),
        sentences: [...document.querySelectorAll('#page-station p')].filter((p) => !p.querySelector('a'))
          .map((p) => p.textContent),
        links: [...document.querySelectorAll('#page-station a')].map((a) => [a.textContent, a.getAttribute('href')]),
      }));
      assert.deepEqual(shown, {
        title: 'Station introuvable \u2014 Vorlane Qu\u00e9bec',
        headings: ['H1 Station introuvable'],
        sentences: ['Aucune station ne figure \u00e0 cette adresse dans nos relev\u00e9s.'],
        links: [['Retour \u00e0 la carte', '/map'], ['Rechercher une station', '/map#recherche']],
      });
      assert.deepEqual(await navMarks(page), [['nav-map', null], ['nav-stats', null]]);
      // The search link lands in the map's search field, ready for typing.
      await page.click('text=Rechercher une station');
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'station-search');
      assert.equal(await page.isVisible('#station-search'), true);
      await page.keyboard.type('nord');
      await page.locator('#results li[data-address="45 boulevard Nord"]').waitFor();
      // The browser reports the 404 itself; nothing else may go wrong.
      assert.deepEqual(session.problems().filter((p) => !/404/.test(p)), []);
    } finally {
      await session.close();
    }
  }
});
