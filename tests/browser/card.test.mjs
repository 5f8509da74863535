// The station card: its rules in Node, then the map's pop-ups and the
// station page drawing the same texts and colours in a real browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndService, withSession } from './lib/harness.mjs';
import { openMap } from './lib/mapdom.mjs';
import { rfc3339, sqlText } from './lib/service.mjs';
import {
  averageText, brandColors, changeOf, directionsUrl, elapsedText, rankText, stationCard, unchangedText,
} from '../../static/card.js';

test('brand colours: known brands by trimmed lower-case name, others by a hash of it', () => {
  const cases = [
    ['Shell', '#dd1d21', '#ffffff'],
    ['  sHeLL \t', '#dd1d21', '#ffffff'],
    ['Pioneer', '#f47920', '#000000'],
    ['D\u00c9PANNEUR', '#475569', '#ffffff'],
    ['abc', '#065f46', '#ffffff'],  // h = 30818, entry 2
    [' ', '#b45309', '#ffffff'],    // empty key: entry 0
  ];
  for (const [brand, background, text] of cases) assert.deepEqual(brandColors(brand), { background, text }, brand);
});

test('changes: none below 0.05 %, red rise, accessible green fall, hours up to 24', () => {
  const cases = [
    [undefined, 2, null],
    [NaN, 2, null],
    [0.049, 2, null],
    [-0.049, 2, null],
    [-0.05, 2, 'fall var(--price-fall, #15803d) -0.05% (2h)'],
    [1.234, 0.4, 'rise var(--price-rise, #dc2626) +1.23% (< 1h)'],
    [1.234, 1.5, 'rise var(--price-rise, #dc2626) +1.23% (2h)'],
    [1.234, 30, 'rise var(--price-rise, #dc2626) +1.23% (24h)'],
    [2, null, 'rise var(--price-rise, #dc2626) +2.00%'],
  ];
  for (const [pct, hours, want] of cases) {
    const c = changeOf(pct, hours);
    assert.equal(c && `${c.rise ? 'rise' : 'fall'} ${c.color} ${c.text}`, want, `${pct} over ${hours}`);
  }
});

test('the station page\'s texts: elapsed time, last change, rank, distance to the average', () => {
  const spans = [[0, '1 min'], [59, '1 min'], [3599, '59 min'], [3600, '1 h'], [86399, '23 h'],
    [86400, '1 jour'], [2 * 86400 + 5, '2 jours']];
  for (const [secs, want] of spans) assert.equal(elapsedText(secs), want, String(secs));

  const now = Date.parse('2026-04-04T18:00:00Z');
  assert.equal(unchangedText('2026-04-04T15:00:00Z', '2026-04-03T00:00:00Z', now), 'Prix inchang\u00e9 depuis 3 h');
  assert.equal(unchangedText(null, '2026-04-03T18:00:00Z', now), 'Prix inchang\u00e9 depuis plus de 1 jour');
  // A clock behind the feed reads as just now, an unreadable time as nothing.
  assert.equal(unchangedText('2026-04-04T18:05:00Z', null, now), 'Prix inchang\u00e9 depuis 1 min');
  assert.equal(unchangedText('hier', '2026-04-03T18:00:00Z', now), null);
  assert.equal(unchangedText(null, null, now), null);

  assert.equal(rankText({ rank: 1, of: 1, region: 'Gasp\u00e9sie' }), 'Seule station de la r\u00e9gion Gasp\u00e9sie pour ce carburant');
  assert.equal(rankText({ rank: 1, of: 7, region: 'Laval' }),
    '1re sur 7 stations de la r\u00e9gion Laval, de la moins ch\u00e8re \u00e0 la plus ch\u00e8re');
  assert.equal(rankText({ rank: 273, of: 478, region: 'Montr\u00e9al' }),
    '273e sur 478 stations de la r\u00e9gion Montr\u00e9al, de la moins ch\u00e8re \u00e0 la plus ch\u00e8re');
  // The words say the direction; no sign doubles it.
  assert.equal(averageText(150.0, 152.1), '2.1\u00a2 sous la moyenne de la r\u00e9gion');
  assert.equal(averageText(150.8, 150.0), '0.8\u00a2 au-dessus de la moyenne de la r\u00e9gion');
  assert.equal(averageText(150.04, 150.0), '\u00e0 la moyenne de la r\u00e9gion');

  assert.equal(directionsUrl('12 rue Principale'),
    'https://www.google.com/maps/dir/?api=1&destination=12%20rue%20Principale%2C%20Qu%C3%A9bec');
  assert.equal(directionsUrl('a\ud800b'), 'https://www.google.com/maps/dir/?api=1&destination=a%EF%BF%BDb%2C%20Qu%C3%A9bec');
});

test('the card: regular always, super and diesel when sold, a dash without a price', () => {
  const card = stationCard({ name: 'N', brand: null, address: 'A', regular: 0, super: 0, diesel: 181.25 },
    { regular: null, diesel: -1, elapsedHours: 3 }, null);
  assert.deepEqual(card.fuels.map((f) => [f.key, f.price.value + f.price.unit, f.change && f.change.text]),
    [['regular', '\u2014', null], ['diesel', '181.3\u00a2/L', '-1.00% (3h)']]);
  assert.equal(card.brand, '');
});

const FEED_MS = Math.floor(Date.now() / 1000) * 1000 - 60e3;
const MARKUP = 'Station <b>Gras</b> & <img src=x onerror="window.__injected=1">';
// Each with its own regular price, which labels its pin.
const STATIONS = [
  // The feed keeps only stations with a regular price: here super and diesel have none.
  { case: 'no price', name: 'Sans prix', brand: 'Esso', address: '1 rue Vide', regular: 162.2, super: 0, diesel: 0 },
  { case: 'a fall', name: 'Baisse', brand: 'Ultramar', address: '2 rue Basse', regular: 168.3, super: 0, diesel: 0,
    before: [5, 170, 0, 0] },
  { case: 'a rise', name: 'Hausse', brand: 'Shell', address: '3 rue Haute', regular: 161.6, super: 180, diesel: 0,
    before: [0.5, 160, 180, 0] },
  { case: 'an unknown brand', name: 'Garage', brand: 'Garage Tremblay', address: '4 rue Neuve', regular: 163.2,
    super: 0, diesel: 0 },
  { case: 'markup in the name', name: MARKUP, brand: '', address: '5 rue <i>Pi\u00e8ge</i>', regular: 164.9,
    super: 0, diesel: 190, before: [3, 164.9, 0, 185] },
].map((s, i) => ({ region: 'Outaouais', lat: 45.5, lng: -77 + i, ...s }));

function historySql() {
  return STATIONS.filter((s) => s.before).map((s) => {
    const [hours, r, sup, d] = s.before;
    return `INSERT INTO station_prices VALUES (${sqlText(s.address)}, ${sqlText(rfc3339(FEED_MS - hours * 3600e3))}, ` +
      `${r}, ${sup}, ${d});`;
  }).join('\n');
}

const env = browserAndService(() => ({ stations: STATIONS, generatedAt: rfc3339(FEED_MS), seedSql: historySql() }));

// The card as a pop-up or the station page shows it.
const CARD_READERS = {
  popup: (el) => {
    const badge = el.querySelector('.badge');
    const fuels = [];
    for (const strong of [...el.querySelectorAll('strong')].slice(1)) {
      const price = strong.nextSibling.textContent.trim();
      const change = strong.nextElementSibling && strong.nextElementSibling.tagName === 'SPAN'
        ? strong.nextElementSibling : null;
      fuels.push([strong.textContent.replace(/\s*:$/, ''), price,
        change && change.textContent, change && getComputedStyle(change).color]);
    }
    return {
      name: el.querySelector('strong').textContent,
      badge: badge && [badge.textContent, getComputedStyle(badge).backgroundColor, getComputedStyle(badge).color],
      directions: el.querySelector('a').getAttribute('href'),
      fuels,
    };
  },
  page: (el) => {
    const badge = el.querySelector('.badge');
    return {
      name: el.querySelector('#station-name').textContent,
      badge: badge && [badge.textContent, getComputedStyle(badge).backgroundColor, getComputedStyle(badge).color],
      directions: el.querySelector('#station-address').getAttribute('href'),
      fuels: [...el.querySelectorAll('.station-fuel')].map((card) => {
        const change = card.querySelector('.station-change');
        return [card.querySelector('header').textContent, card.querySelector('.stat-value').textContent,
          change && change.textContent, change && getComputedStyle(change).color];
      }),
    };
  },
};

test('the pop-up and the station page show one card', async () => {
  await withSession(env, {}, async (page) => {
    await openMap(page);
    const seen = {};
    for (const st of STATIONS) {
      await page.locator('.leaflet-marker-icon', { hasText: st.regular.toFixed(1) }).first().click();
      const popup = page.locator('.leaflet-popup-content', { hasText: st.address });
      await popup.waitFor();
      const shown = await popup.evaluate(CARD_READERS.popup);
      await popup.locator('a.popup-history').click();
      await page.waitForFunction((a) => document.getElementById('station-card')?.getAttribute('data-address') === a &&
        document.getElementById('station-address'), st.address);
      const onPage = await page.locator('#page-station').evaluate(CARD_READERS.page);
      assert.deepEqual(onPage, shown, st.case);
      seen[st.case] = shown.fuels;
      await page.click('#nav-map');
      await page.locator('#page-map .leaflet-marker-icon').first().waitFor();
    }
    // What the table covers, as both read it.
    const RED = 'rgb(220, 38, 38)';
    const GREEN = 'rgb(21, 128, 61)';
    assert.deepEqual(seen, {
      'no price': [['R\u00e9gulier', '162.2\u00a2/L', null, null]],
      'a fall': [['R\u00e9gulier', '168.3\u00a2/L', '-1.00% (5h)', GREEN]],
      'a rise': [['R\u00e9gulier', '161.6\u00a2/L', '+1.00% (< 1h)', RED], ['Super', '180.0\u00a2/L', null, null]],
      'an unknown brand': [['R\u00e9gulier', '163.2\u00a2/L', null, null]],
      'markup in the name': [['R\u00e9gulier', '164.9\u00a2/L', null, null],
        ['Diesel', '190.0\u00a2/L', '+2.70% (3h)', RED]],
    });
    assert.equal(await page.evaluate(() => window.__injected), undefined);
  });
});
