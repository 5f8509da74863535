// Keyboard, names, contrast and the phone layout of the map, and axe-core
// on the map and statistics pages, on the real service in a real browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndService, withSession } from './lib/harness.mjs';
import { pagesService, REGION_ROW, REGION_NO_DIESEL } from './lib/fixtures.mjs';
import { readIcons, openMap } from './lib/mapdom.mjs';
import { headingProblems, seriousViolations, contrast } from './lib/axe.mjs';
import { rfc3339, sqlite, sqlText } from './lib/service.mjs';
import { eventually, names } from './lib/finder.mjs';

const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1280, height: 800 };

const env = browserAndService(pagesService);

const withPage = (options, body) => withSession(env, options, body);

async function searchAndOpen(page, query, address) {
  await page.fill('#station-search', query);
  await page.locator(`#results li[data-address="${address}"]`).waitFor();
  await page.click(`#results li[data-address="${address}"] .result-row`);
  await page.locator('.leaflet-popup-content', { hasText: address }).waitFor();
  await page.waitForTimeout(400);
}

// A hundred days of one station, so that its page has a chart on every range.
function stationDaysSql(address) {
  const day = new Intl.DateTimeFormat('en-CA', { timeZone: 'America/Toronto' });
  const rows = [];
  for (let back = 3; back < 100; back++) {
    const last = 165 + (back % 9) * 0.4;
    rows.push(`(${sqlText(address)}, '${day.format(Date.now() - back * 86400e3)}', ${last - 1}, ${last + 1}, ${last}, ` +
      `${last + 17}, ${last + 19}, ${last + 18}, NULL, NULL, NULL, '${rfc3339(Date.now() - back * 86400e3)}')`);
  }
  return `INSERT OR REPLACE INTO station_daily VALUES ${rows.join(',')};`;
}

test('axe and headings: no serious or critical violation, headings in order, on every page state, light and dark, wide and phone', async () => {
  sqlite(env.service.dbPath, stationDaysSql('45 boulevard Nord'));
  const found = [];
  for (const colorScheme of ['light', 'dark']) {
    for (const [size, viewport] of [['desktop', DESKTOP], ['phone', PHONE]]) {
      const where = (what) => `${what}, ${colorScheme}, ${size}`;
      const check = async (page, what) => {
        found.push(...await seriousViolations(page, where(what)), ...await headingProblems(page, where(what)));
        // The pages scroll inside the content area: a longer document would
        // slide the top bar away and show nothing below the page.
        const longer = await page.evaluate(() => document.documentElement.scrollHeight - window.innerHeight);
        if (longer > 0) found.push(`${where(what)}: the document is ${longer} px longer than the window`);
      };
      const chartOn = (page, id) => page.waitForFunction((canvas) => window.Chart && Chart.getChart(document.getElementById(canvas)), id);
      await withPage({ colorScheme, viewport, hasTouch: size === 'phone' }, async (page, session) => {
        await openMap(page);
        await readIcons(page);
        await check(page, 'map');
        if (size === 'phone') {
          await page.click('#filters-toggle');
          await check(page, 'map, filters open');
        }
        // The list, the rises and falls, the badges that take black text.
        await searchAndOpen(page, 'pioneer', '45 boulevard Nord');
        await check(page, 'map, list and pop-up');
        if (size === 'phone') await page.click('#filters-toggle');
        await searchAndOpen(page, 'chez abc', '7 chemin du Lac');
        await check(page, 'map, pop-up with a fall');

        await page.click('#nav-stats');
        await chartOn(page, 'stats-chart-canvas');
        await check(page, 'statistics after partial navigation');
        await page.goto('/stats');
        await chartOn(page, 'stats-chart-canvas');
        await check(page, 'statistics, 7 jours');
        for (const days of ['30', '0']) {
          await page.click(`#range-${days}`);
          await page.waitForFunction((d) => document.getElementById(`range-${d}`)?.getAttribute('aria-pressed') === 'true' &&
            window.Chart && Chart.getChart(document.getElementById('stats-chart-canvas')), days);
          await check(page, `statistics, days=${days}`);
        }

        await page.goto('/station?address=' + encodeURIComponent('45 boulevard Nord'));
        await chartOn(page, 'station-chart-canvas');
        await check(page, 'station, 48 h');
        for (const range of ['90d', '1y']) {
          const before = await page.evaluate(() => Chart.getChart(document.getElementById('station-chart-canvas')).id);
          await page.click(`#station-ranges [data-range="${range}"]`);
          await page.waitForFunction((id) => Chart.getChart(document.getElementById('station-chart-canvas'))?.id !== id, before);
          await check(page, `station, ${range}`);
        }
        // Beside the session's page, which would count the browser's report of the 404 as a fault.
        const notFound = await session.context.newPage();
        await notFound.goto('/station?address=' + encodeURIComponent('1 rue Nulle Part'));
        await check(notFound, 'station not found');
        await notFound.close();
      });
    }
  }
  assert.deepEqual(found, []);
});

test('landmarks and names: main and h1 on both pages, named selects, markers and clusters', async () => {
  await withPage({}, async (page) => {
    await openMap(page);
    const icons = await readIcons(page);
    const shell = async () => page.evaluate(() => ({
      main: [...document.querySelectorAll('main')].map((m) => m.id),
      h1: [...document.querySelectorAll('h1')].map((h) => h.textContent),
    }));
    assert.deepEqual(await shell(), { main: ['content'], h1: ["Prix de l'essence au Qu\u00e9bec"] });
    assert.equal(await page.$eval('#region-select', (s) => s.getAttribute('aria-label')), 'R\u00e9gion');
    const named = await page.$$eval('.leaflet-marker-pane .leaflet-marker-icon', (els) => els.map((el) => [el.getAttribute('role'), el.getAttribute('aria-label')]));
    assert.equal(named.length, icons.length);
    assert.ok(named.every(([role, name]) => role === 'button' && name), JSON.stringify(named));
    const labels = named.map(([, name]) => name);
    assert.ok(labels.includes('Groupe de 50 stations, prix moyen 166.0 \u00a2/L'), labels.join(' | '));
    assert.ok(labels.includes('Pioneer Nord, 166.5 \u00a2/L'), labels.join(' | '));
    await page.click('.cluster-btn[data-mode="min"]');
    await eventually(async () => (await page.$$eval('.leaflet-marker-icon', (els) => els.map((el) => el.getAttribute('aria-label'))))
      .includes('Groupe de 50 stations, prix le plus bas 166.0 \u00a2/L'), true);
    assert.deepEqual(await page.$$eval('.cluster-btn', (bs) => bs.map((b) => b.getAttribute('aria-pressed'))), ['true', 'false', 'false']);
    await page.click('.fuel-btn[data-fuel="diesel"]');
    assert.deepEqual(await page.$$eval('.fuel-btn[data-fuel]', (bs) => bs.map((b) => b.getAttribute('aria-pressed'))), ['false', 'false', 'true']);
    await eventually(async () => (await page.$$eval('.leaflet-marker-icon', (els) => els.map((el) => el.getAttribute('aria-label'))))
      .includes('Sans marque, sans prix'), true);

    await page.goto('/stats');
    await page.waitForFunction(() => window.Chart && Chart.getChart(document.getElementById('stats-chart-canvas')));
    assert.deepEqual(await shell(), { main: ['content'], h1: ['Statistiques des prix'] });
    assert.equal(await page.$eval('#stats-region-select', (s) => s.getAttribute('aria-label')), 'R\u00e9gion');
  });
});

test('keyboard: the controls come first; Enter on a marker opens its pop-up, Tab goes in, Escape comes back', async () => {
  await withPage({}, async (page) => {
    await page.goto('/map#vue=45.5000,-77.0000,13');
    await page.waitForFunction(() => document.getElementById('visible-count')?.textContent !== '');
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      return el.id || el.getAttribute('data-fuel') || el.getAttribute('aria-label') || el.tagName;
    });
    const order = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      order.push(await focused());
    }
    assert.deepEqual(order, ['nav-map', 'nav-stats', 'nav-alerts', 'station-search', 'regular']);

    // The cheapest's mark, drawn over the station's own marker.
    const marker = page.locator('.leaflet-marker-icon[aria-label^="Station"]').first();
    await marker.focus();
    const name = await marker.getAttribute('aria-label');
    await page.keyboard.press('Enter');
    await page.locator('.leaflet-popup-content', { hasText: '12 rue Principale' }).waitFor();
    assert.equal(await page.evaluate(() => !!document.activeElement.closest('.leaflet-popup')), true);
    await page.keyboard.press('Tab');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.tagName, document.activeElement.textContent]),
      ['A', '12 rue Principale']);
    await page.keyboard.press('Escape');
    await eventually(() => page.locator('.leaflet-popup').count(), 0);
    assert.equal(await focused(), name);
    // The close button says what it does, in French.
    await page.keyboard.press('Enter');
    await page.locator('.leaflet-popup').waitFor();
    assert.equal(await page.$eval('.leaflet-popup-close-button', (a) => a.getAttribute('aria-label')), 'Fermer');
  });
});

test('the "?" help opens by keyboard and by touch and says what the cluster prices mean', async () => {
  const tooltip = (page) => page.$eval('#cluster-help', (el) => getComputedStyle(el).display !== 'none');
  await withPage({}, async (page) => {
    await openMap(page);
    await page.focus('.cluster-btn[data-mode="max"]');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'cluster-help-btn');
    assert.equal(await tooltip(page), false);
    await page.keyboard.press('Enter');
    assert.equal(await tooltip(page), true);
    assert.equal(await page.$eval('#cluster-help-btn', (b) => b.getAttribute('aria-expanded')), 'true');
    await page.keyboard.press('Escape');
    assert.equal(await tooltip(page), false);
    await page.keyboard.press(' ');
    assert.equal(await tooltip(page), true);
    await page.keyboard.press('Tab');
    assert.equal(await tooltip(page), false, 'leaving the button closes it');
  });
  await withPage({ viewport: PHONE, hasTouch: true }, async (page) => {
    await openMap(page);
    await page.tap('#filters-toggle');
    await page.tap('#cluster-help-btn');
    assert.equal(await tooltip(page), true);
    const box = await page.$eval('#cluster-help', (el) => el.getBoundingClientRect().toJSON());
    assert.ok(box.left >= 0 && box.right <= PHONE.width, `help at ${box.left}..${box.right}`);
    await page.tap('#cluster-help-btn');
    assert.equal(await tooltip(page), false);
  });
});

test('contrast: marker and cluster labels reach 4.5:1 on every colour of the scale and on grey', async () => {
  await withPage({}, async (page) => {
    await openMap(page);
    const seen = new Map();
    const collect = async () => {
      const pairs = await page.$$eval('.leaflet-marker-icon svg', (svgs) => svgs.map((svg) => [
        svg.querySelector('circle').getAttribute('fill'), svg.querySelector('text').getAttribute('fill'),
      ]));
      for (const [fill, text] of pairs) seen.set(`${fill} ${text}`, contrast(fill, text));
    };
    await readIcons(page);
    await collect();
    // Diesel over the colour row: the eight prices 160 to 200 side by side.
    await page.click('.fuel-btn[data-fuel="diesel"]');
    await page.selectOption('#region-select', REGION_ROW);
    await readIcons(page);
    await collect();
    await page.selectOption('#region-select', REGION_NO_DIESEL);
    await readIcons(page);
    await collect();
    assert.ok(seen.size >= 10, [...seen.keys()].join(' | '));
    assert.ok([...seen.keys()].some((k) => k.startsWith('#9ca3af ')), 'grey seen');
    const weak = [...seen].filter(([, ratio]) => ratio < 4.5);
    assert.deepEqual(weak, []);
  });
});

test('phone: "Filtres" folds the panel, the list is a sheet, targets of 44 px, an open pop-up is entirely visible', async () => {
  await withPage({ viewport: PHONE, hasTouch: true }, async (page) => {
    // The Shell station of Outaouais at the top left of the view, just
    // below the search bar and the "Filtres" button.
    await page.goto('/map#vue=45.4400,-76.9460,12');
    await page.waitForFunction(() => document.getElementById('visible-count')?.textContent !== '');
    const visible = (sel) => page.$eval(sel, (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden');
    assert.equal(await visible('#filters-toggle'), true);
    assert.equal(await visible('#slider-panel'), false);

    // A pin's touch area is wider than the 40 px it is drawn at.
    const pin = await page.$eval('.leaflet-marker-icon[aria-label^="Station"]', (el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2 + 23, r.top + r.height / 2);
      return { size: r.width, hit: !!hit && el.contains(hit) };
    });
    assert.deepEqual(pin, { size: 40, hit: true });

    // An open pop-up clears the button, the legend and the edges.
    await page.locator('.leaflet-marker-icon[aria-label^="Station"]').first().dispatchEvent('click');
    await page.locator('.leaflet-popup-content', { hasText: '12 rue Principale' }).waitFor();
    await page.waitForTimeout(600);
    await assertPopupClear(page);

    // Every control of the panel is at least 44 by 44.
    await page.tap('#filters-toggle');
    assert.equal(await page.$eval('#filters-toggle', (b) => b.getAttribute('aria-expanded')), 'true');
    assert.equal(await visible('#slider-panel'), true);
    const small = await page.$$eval(
      '#page-map button, #page-map select, #page-map input:not([type=hidden]), #map .leaflet-bar a, #map a.leaflet-popup-close-button',
      (els) => els.filter((el) => el.getClientRects().length > 0)
        .map((el) => ({ what: el.id || el.className || el.tagName, box: el.getBoundingClientRect() }))
        // Layout in fractions of a pixel: 43.99 is 44.
        .filter(({ box }) => box.width < 43.9 || box.height < 43.9)
        .map(({ what, box }) => `${what} ${box.width}x${box.height}`),
    );
    assert.deepEqual(small, []);

    // The list as a sheet at the bottom; a row opens a pop-up that stays clear of it.
    await page.fill('#station-search', 'rue neuf laval');
    await eventually(async () => (await names(page)).length, 9);
    const sheet = await page.$eval('#results-panel', (el) => el.getBoundingClientRect().toJSON());
    assert.deepEqual([Math.round(sheet.left), Math.round(sheet.right), Math.round(sheet.bottom)], [0, PHONE.width, PHONE.height]);
    assert.equal(await visible('#legend'), false);
    const row = await page.$eval('#results .result-row', (el) => el.getBoundingClientRect().toJSON());
    assert.ok(row.height >= 44, `row ${row.height}`);
    await page.tap('#results li:nth-child(3) .result-row');
    await page.locator('.leaflet-popup-content', { hasText: '3 rue Neuf' }).waitFor();
    assert.equal(await visible('#slider-panel'), false, 'the panel folds away for the pop-up');
    await page.waitForTimeout(900);
    await assertPopupClear(page);

  });
});

// The open pop-up lies inside the map and meets no panel that is shown.
async function assertPopupClear(page) {
  const report = await page.evaluate(() => {
    const box = (el) => el.getBoundingClientRect();
    const popup = box(document.querySelector('.leaflet-popup'));
    const map = box(document.getElementById('map'));
    const inside = popup.left >= map.left && popup.right <= map.right && popup.top >= map.top && popup.bottom <= map.bottom;
    const overlaps = ['filters-toggle', 'slider-panel', 'results-panel', 'legend', 'last-updated'].filter((id) => {
      const el = document.getElementById(id);
      if (!el || el.getClientRects().length === 0) return false;
      const r = box(el);
      return r.left < popup.right && r.right > popup.left && r.top < popup.bottom && r.bottom > popup.top;
    });
    const name = document.querySelector('.leaflet-popup-content strong');
    const nb = box(name);
    const top = document.elementFromPoint(nb.left + 2, nb.top + nb.height / 2);
    return { inside, overlaps, nameOnTop: !!top && name.contains(top), popup: popup.toJSON() };
  });
  assert.deepEqual([report.inside, report.overlaps, report.nameOnTop], [true, [], true], JSON.stringify(report.popup));
}

test('phone: no text of the map\'s panels, list and legend under 12 px', async () => {
  await withPage({ viewport: PHONE, hasTouch: true }, async (page) => {
    await openMap(page);
    const small = () => page.evaluate(() => {
      const out = [];
      const walk = document.createTreeWalker(document.getElementById('page-map'), NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const el = n.parentElement;
        // The pins have their own rules (their labels are drawn in SVG).
        if (!n.textContent.trim() || el.closest('.leaflet-marker-pane, .visually-hidden, [hidden]')) continue;
        if (el.getClientRects().length === 0) continue;
        const size = parseFloat(getComputedStyle(el).fontSize);
        if (size < 12) out.push(`${el.id || el.className || el.tagName} "${n.textContent.trim().slice(0, 20)}" ${size}px`);
      }
      return out;
    });
    const found = await small();
    await page.click('#filters-toggle');
    found.push(...await small());
    await searchAndOpen(page, 'pioneer', '45 boulevard Nord');
    found.push(...await small());
    assert.deepEqual(found, []);
  });
});

test('statistics: the period buttons are pressed toggles and keep the focus after a choice', async () => {
  await withPage({}, async (page) => {
    await page.goto('/stats');
    await page.waitForFunction(() => window.Chart && Chart.getChart(document.getElementById('stats-chart-canvas')));
    const pressed = () => page.$$eval('.range-btn', (bs) => bs.map((b) => [b.textContent, b.getAttribute('aria-pressed')]));
    assert.deepEqual(await pressed(), [['7 jours', 'true'], ['30 jours', 'false'], ['Tout', 'false']]);
    await page.focus('#range-30');
    await page.keyboard.press('Enter');
    await eventually(pressed, [['7 jours', 'false'], ['30 jours', 'true'], ['Tout', 'false']]);
    await eventually(() => page.evaluate(() => document.activeElement.id), 'range-30');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'range-0');
  });
});
