// The map client on the real service, in a real browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './lib/browser.mjs';
import { browserAndService, withSession } from './lib/harness.mjs';
import { startService, rfc3339 } from './lib/service.mjs';
import {
  mapStations, priceHistorySql, MARKUP_NAME,
  REGION_ROW, REGION_9, ROW_DIESEL,
} from './lib/fixtures.mjs';
import { readIcons, iconByLabel, texts, openMap } from './lib/mapdom.mjs';

const GREY = '#9ca3af';
const STATIONS = mapStations();
const TOTAL = STATIONS.length;

const env = browserAndService(() => {
  const feedMs = Math.floor(Date.now() / 1000) * 1000 - 60e3;
  return { stations: STATIONS, generatedAt: rfc3339(feedMs), seedSql: priceHistorySql(feedMs) };
});

// Runs body on a fresh map page; fails on any page error, console error or
// request that left the machine.
function withMap(options, body) {
  return withSession(env, options, async (page, session) => {
    await openMap(page);
    await body(page, session);
  });
}

async function chooseRegion(page, value) {
  await page.selectOption('#region-select', value);
}

async function moveSlider(page, value) {
  await page.$eval('#price-slider', (s, v) => {
    s.value = v;
    s.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
}

test('start: the whole province with its counts, slider bounds and legend', async () => {
  await withMap({}, async (page, session) => {
    assert.deepEqual(await texts(page, [
      'map-stats', 'visible-count', 'slider-min', 'slider-max', 'slider-label',
      'legend-title', 'min-price', 'max-price',
    ]), {
      'map-stats': `${TOTAL} stations`,
      'visible-count': `${TOTAL} / ${TOTAL} stations`,
      'slider-min': '165\u00a2',
      'slider-max': '200\u00a2',
      'slider-label': '200\u00a2/L',
      'legend-title': 'Prix r\u00e9gulier (\u00a2/L)',
      'min-price': '165.9\u00a2',
      'max-price': '199.9\u00a2',
    });
    const slider = await page.$eval('#price-slider', (s) => ({ min: s.min, max: s.max, value: s.value, step: s.step }));
    assert.deepEqual(slider, { min: '165', max: '200', value: '200', step: '0.5' });
    assert.equal(await page.$eval('#loading', (el) => getComputedStyle(el).display), 'none');

    // Zoom control top right only; the tiles and attribution of OpenStreetMap.
    assert.equal(await page.locator('.leaflet-top.leaflet-right .leaflet-control-zoom').count(), 1);
    assert.equal(await page.locator('.leaflet-top.leaflet-left .leaflet-control-zoom').count(), 0);
    const attribution = await page.$eval('.leaflet-control-attribution', (el) => ({
      text: el.textContent,
      links: [...el.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]),
    }));
    assert.match(attribution.text, /\u00a9 OpenStreetMap \| Donn\u00e9es : R\u00e9gie de l'\u00e9nergie du Qu\u00e9bec/);
    assert.deepEqual(attribution.links.filter(([t]) => t.trim() !== 'Leaflet').map(([t, href]) => [t, new URL(href).pathname]), [
      ['OpenStreetMap', '/copyright'],
      ["R\u00e9gie de l'\u00e9nergie du Qu\u00e9bec", '/'],
    ]);
    assert.ok(session.tileZooms.length > 0 && session.tileZooms.every((z) => z === 7), `tile zooms ${session.tileZooms}`);
    assert.equal(await page.evaluate(() => typeof window.__mapInvalidate), 'function');
    await page.evaluate(() => window.__mapInvalidate());
    await page.waitForTimeout(100);
  });
});

test('the page data comes as data blocks, and the page policy refuses code the page did not bring', async () => {
  const session = await openPage(env.browser, env.service.baseURL);
  try {
    const { page } = session;
    await openMap(page);
    const got = await page.evaluate(async () => {
      const { changeOf } = await import('/card.js');
      const apiDeltas = await (await fetch('/api/station-deltas')).json();
      // Each fuel's change as the card shows it, from the page's data and from the API's.
      const shown = (deltas) => Object.fromEntries(window.__stations.map((st) => {
        const d = deltas[st.address];
        return [st.address, ['regular', 'super', 'diesel'].map((f) => (d ? changeOf(d[f], d.elapsedHours) : null))];
      }));
      return {
        stations: window.__stations,
        api: await (await fetch('/api/stations')).json(),
        shown: shown(window.__deltas),
        apiShown: shown(apiDeltas),
        changed: Object.keys(apiDeltas).length,
      };
    });
    assert.equal(got.stations.length, TOTAL);
    assert.deepEqual(got.stations, got.api.stations);
    // The same changes drawn, from fewer digits.
    assert.ok(got.changed > 0);
    assert.deepEqual(got.shown, got.apiShown);
    assert.deepEqual(session.problems(), []);

    await page.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__injected = 1;';
      document.body.append(s);
      const img = document.createElement('img');
      img.src = 'https://example.org/x.png';
      document.body.append(img);
    });
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    const refused = session.problems().filter((p) => p.startsWith('policy violation: '));
    assert.equal(refused.length, 2, refused.join('\n'));
    assert.match(refused[0], /^policy violation: script-src-elem refused inline/);
    assert.match(refused[1], /^policy violation: img-src refused https:\/\/example\.org\/x\.png/);
  } finally {
    await session.close();
  }
});

test('colour scale over 160–200 and cluster prices in the three modes', async () => {
  await withMap({}, async (page) => {
    await page.click('.fuel-btn[data-fuel="diesel"]');
    await chooseRegion(page, REGION_ROW);
    assert.deepEqual(await texts(page, ['legend-title', 'min-price', 'max-price', 'slider-min', 'slider-max', 'visible-count']), {
      'legend-title': 'Prix diesel (\u00a2/L)',
      'min-price': '160.0\u00a2',
      'max-price': '200.0\u00a2',
      'slider-min': '160\u00a2',
      'slider-max': '200\u00a2',
      'visible-count': `11 / ${TOTAL} stations`,
    });

    const expected = {
      160: 'rgb(22,163,74)',
      165: 'rgb(62,163,44)',
      170: 'rgb(101,163,13)',
      175: 'rgb(152,151,9)',
      180: 'rgb(202,138,4)',
      185: 'rgb(218,113,8)',
      190: 'rgb(234,88,12)',
      200: 'rgb(220,38,38)',
    };
    let icons = await readIcons(page);
    const box = await page.$eval('#map', (el) => el.getBoundingClientRect().toJSON());
    for (const price of ROW_DIESEL) {
      const icon = iconByLabel(icons, price.toFixed(1));
      assert.equal(icon.fill, expected[price], `colour of ${price}`);
      // The region is fitted with 40 px of padding around its stations.
      assert.ok(icon.centerX >= box.left + 39 && icon.centerX <= box.right - 39, `x of ${price}: ${icon.centerX}`);
      assert.ok(icon.centerY >= box.top + 39 && icon.centerY <= box.bottom - 39, `y of ${price}: ${icon.centerY}`);
    }

    // The trio 180 / 181 / 185 forms one cluster: average, then min, then max.
    const trio = iconByLabel(icons, '182.0', 44);
    assert.equal(trio.fill, 'rgb(208,128,6)');
    assert.equal(trio.width, 44);
    const modes = [['min', '180.0', 'rgb(202,138,4)'], ['max', '185.0', 'rgb(218,113,8)'], ['avg', '182.0', 'rgb(208,128,6)']];
    for (const [mode, label, fill] of modes) {
      await page.click(`.cluster-btn[data-mode="${mode}"]`);
      icons = await readIcons(page);
      assert.equal(iconByLabel(icons, label, 44).fill, fill, `mode ${mode}`);
      const active = await page.$$eval('.cluster-btn', (bs) => bs.filter((b) => b.classList.contains('active')).map((b) => b.dataset.mode));
      assert.deepEqual(active, [mode]);
      // The fuel buttons keep their own mark.
      const fuelActive = await page.$$eval('.fuel-btn[data-fuel]', (bs) => bs.filter((b) => b.classList.contains('active')).map((b) => b.dataset.fuel));
      assert.deepEqual(fuelActive, ['diesel']);
    }
  });
});

test('cluster and marker icons: sizes by count, grey with the count when the fuel has no price', async () => {
  await withMap({}, async (page) => {
    let icons = await readIcons(page);
    const sizes = [
      ['168.0', 44, 12, 26.56],
      ['169.0', 52, 13, 30.94],
      ['167.0', 52, 13, 30.94],
      ['166.0', 60, 14, 35.32],
    ];
    for (const [label, S, F, y] of sizes) {
      const icon = iconByLabel(icons, label);
      assert.deepEqual(
        [icon.width, icon.height, icon.viewBox, icon.r, icon.cx, icon.strokeWidth, icon.stroke, icon.textX, icon.textY, icon.fontSize],
        [S, S, `0 0 ${S} ${S}`, S / 2 - 2, S / 2, '2.5', '#fff', S / 2, y, String(F)],
        `cluster ${label}`,
      );
      assert.equal(icon.svgClass, 'pin-icon');
      assert.deepEqual([icon.boxWidth, icon.boxHeight, icon.marginLeft, icon.marginTop],
        [`${S}px`, `${S}px`, `${-S / 2}px`, `${-S / 2}px`]);
      assert.doesNotMatch(icon.className, /marker-cluster|leaflet-div-icon/);
    }
    // A single station: the 40 px pin, coloured at the bottom of the range.
    const shell = iconByLabel(icons, '165.9');
    assert.deepEqual(
      [shell.width, shell.viewBox, shell.r, shell.strokeWidth, shell.textX, shell.textY, shell.fontSize, shell.fill, shell.svgClass],
      [40, '0 0 40 40', 19, '2', 20, 24.5, '12', 'rgb(22,163,74)', 'pin-icon'],
    );
    assert.deepEqual([shell.boxWidth, shell.marginLeft, shell.marginTop], ['40px', '-20px', '-20px']);
    assert.doesNotMatch(shell.className, /leaflet-div-icon/);

    await page.click('.fuel-btn[data-fuel="diesel"]');
    icons = await readIcons(page);
    for (const [label, S] of [['5', 44], ['9', 44], ['10', 52], ['49', 52], ['50', 60]]) {
      const icon = iconByLabel(icons, label);
      assert.equal(icon.fill, GREY, `cluster of ${label}`);
      assert.equal(icon.width, S, `cluster of ${label}`);
    }
    // Stations without diesel are grey pins with a dash; the diesel range
    // is that of the stations that have one.
    const noDiesel = icons.filter((i) => i.width === 40 && i.label === '\u2014');
    assert.equal(noDiesel.length, 4);
    assert.ok(noDiesel.every((i) => i.fill === GREY));
    assert.deepEqual(await texts(page, ['min-price', 'max-price', 'slider-label']), {
      'min-price': '160.0\u00a2', 'max-price': '200.0\u00a2', 'slider-label': '200\u00a2/L',
    });
  });
});

test('slider: the label follows at once, one filter runs 80 ms after the last move', async () => {
  await withMap({}, async (page) => {
    await page.click('.fuel-btn[data-fuel="super"]');
    assert.deepEqual(await texts(page, ['slider-min', 'slider-max', 'slider-label', 'legend-title']), {
      'slider-min': '180\u00a2', 'slider-max': '199\u00a2', 'slider-label': '199\u00a2/L',
      'legend-title': 'Prix super (\u00a2/L)',
    });
    await page.evaluate(() => {
      window.__seenCounts = [];
      const el = document.getElementById('visible-count');
      new MutationObserver(() => window.__seenCounts.push(el.textContent))
        .observe(el, { childList: true, characterData: true, subtree: true });
    });
    const right = await page.evaluate(() => {
      const s = document.getElementById('price-slider');
      const move = (v) => { s.value = v; s.dispatchEvent(new Event('input', { bubbles: true })); };
      move('190');
      move('185.5');
      return {
        label: document.getElementById('slider-label').textContent,
        count: document.getElementById('visible-count').textContent,
      };
    });
    assert.deepEqual(right, { label: '185.5\u00a2/L', count: `${TOTAL} / ${TOTAL} stations` });
    await page.waitForFunction(() => window.__seenCounts.length > 0);
    await page.waitForTimeout(200);
    // Above 185.5: one of the row, the trio, the 49 of Montréal, Estrie's 5.
    assert.deepEqual(await page.evaluate(() => window.__seenCounts), [`${TOTAL - 58} / ${TOTAL} stations`]);

    const icons = await readIcons(page);
    assert.equal(icons.filter((i) => i.label === '186.0').length, 0, 'the 49 at 186 left');
    assert.equal(iconByLabel(icons, '185.5').width, 52, 'the 10 at exactly 185.5 stay');
    assert.equal(iconByLabel(icons, '50').fill, GREY, 'stations without super stay');
    assert.equal(await page.$eval('#slider-label', (el) => el.textContent), '185.5\u00a2/L');
  });
});

test('a fuel change drops a pending slider filter; active buttons ignore clicks', async () => {
  await withMap({}, async (page) => {
    // A rebuild within 80 ms of a slider move: the old limit is not applied.
    await page.evaluate(() => {
      const s = document.getElementById('price-slider');
      s.value = '170';
      s.dispatchEvent(new Event('input', { bubbles: true }));
      document.querySelector('.fuel-btn[data-fuel="super"]').click();
    });
    await page.waitForTimeout(250);
    assert.deepEqual(await texts(page, ['visible-count', 'slider-label']), {
      'visible-count': `${TOTAL} / ${TOTAL} stations`, 'slider-label': '199\u00a2/L',
    });

    await page.click('.fuel-btn[data-fuel="regular"]');
    await moveSlider(page, '180');
    // Above 180: two of the trio and Estrie's 5.
    await page.waitForFunction((t) => document.getElementById('visible-count').textContent === t,
      `${TOTAL - 7} / ${TOTAL} stations`);
    const before = await texts(page, ['visible-count', 'slider-label', 'legend-title']);
    assert.equal(before['slider-label'], '180.0\u00a2/L');
    await readIcons(page);
    await page.evaluate(() => {
      document.querySelectorAll('.leaflet-marker-icon').forEach((el) => { el.dataset.seen = '1'; });
      window.__mutations = 0;
      const obs = new MutationObserver((list) => { window.__mutations += list.length; });
      for (const id of ['visible-count', 'slider-label', 'legend-title', 'min-price']) {
        obs.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
      }
    });
    await page.click('.fuel-btn[data-fuel="regular"]');
    await page.click('.cluster-btn[data-mode="avg"]');
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__mutations), 0);
    assert.equal(await page.$eval('#price-slider', (s) => s.value), '180');
    assert.equal(await page.locator('.leaflet-marker-icon:not([data-seen])').count(), 0, 'no icon redrawn');
    assert.deepEqual(await texts(page, ['visible-count', 'slider-label', 'legend-title']), before);

    // Another mode redraws the cluster icons and nothing else.
    await page.click('.cluster-btn[data-mode="max"]');
    await page.waitForFunction(() => document.querySelectorAll('.leaflet-marker-icon:not([data-seen])').length > 0);
    assert.equal(await page.evaluate(() => window.__mutations), 0);
  });
});

test('regions: a compact one is fitted at zoom 13 at most, "Toutes les régions" keeps the view', async () => {
  await withMap({}, async (page, session) => {
    const options = await page.$$eval('#region-select option', (os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options[0], ['', 'Toutes les r\u00e9gions']);

    session.tileZooms.length = 0;
    await chooseRegion(page, REGION_9);
    assert.equal(await page.$eval('#visible-count', (el) => el.textContent), `9 / ${TOTAL} stations`);
    let icons = await readIcons(page);
    assert.deepEqual(icons.map((i) => i.label), ['168.0']);
    await page.waitForFunction(() => document.querySelectorAll('.leaflet-tile-loaded').length > 0);
    assert.ok(session.tileZooms.includes(13), `tile zooms ${session.tileZooms}`);
    assert.ok(session.tileZooms.every((z) => z <= 13), `tile zooms ${session.tileZooms}`);
    // The range is the region's: a single price.
    assert.deepEqual(await texts(page, ['min-price', 'max-price', 'slider-min', 'slider-max']), {
      'min-price': '168.0\u00a2', 'max-price': '168.0\u00a2', 'slider-min': '168\u00a2', 'slider-max': '168\u00a2',
    });
    assert.equal(iconByLabel(icons, '168.0').fill, 'rgb(22,163,74)');

    const pane = () => page.$eval('.leaflet-map-pane', (el) => el.style.transform);
    const view = await pane();
    session.tileZooms.length = 0;
    await chooseRegion(page, '');
    assert.equal(await page.$eval('#visible-count', (el) => el.textContent), `${TOTAL} / ${TOTAL} stations`);
    icons = await readIcons(page);
    assert.equal(await pane(), view);
    assert.ok(session.tileZooms.every((z) => z === 13), `tile zooms ${session.tileZooms}`);
    assert.deepEqual(await texts(page, ['min-price', 'max-price']), { 'min-price': '165.9\u00a2', 'max-price': '199.9\u00a2' });
  });
});

// Opens the pop-up of the pin labelled `label`, whose station has `address`.
async function popupOf(page, label, address) {
  // The first is the one on top: a pin or the cheapest's mark over the marker.
  await page.locator('.leaflet-marker-icon', { hasText: label }).first().click();
  // The pop-up closed by this click may still be fading out.
  const popup = page.locator('.leaflet-popup-content', { hasText: address });
  await popup.waitFor();
  return popup.evaluate((el) => {
    const badge = el.querySelector('.badge');
    const link = el.querySelector('a');
    const changes = [...el.querySelectorAll('span[style*="font-size:12px"]')].map((s) => ({
      // The change stands on the line of its price.
      sameLine: Math.abs(s.getBoundingClientRect().bottom - s.previousElementSibling.getBoundingClientRect().bottom) < 4,
      text: s.textContent,
      style: s.getAttribute('style'),
      points: s.querySelector('polyline')?.getAttribute('points'),
      svg: s.querySelector('svg') && ['width', 'height', 'viewBox', 'fill', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin']
        .map((a) => s.querySelector('svg').getAttribute(a)).join(' '),
    }));
    return {
      html: el.innerHTML,
      // Without the last line, the links to the station page and the alert
      // form (their own test files).
      text: el.innerText.replace(/\n\nHistorique Me pr\u00e9venir$/, ''),
      name: el.querySelector('strong').textContent,
      images: el.querySelectorAll('img').length,
      badge: badge && {
        text: badge.textContent,
        primary: badge.style.getPropertyValue('--primary'),
        foreground: badge.style.getPropertyValue('--primary-foreground'),
        background: getComputedStyle(badge).backgroundColor,
        color: getComputedStyle(badge).color,
      },
      link: link && {
        href: link.getAttribute('href'), target: link.target, rel: link.rel, text: link.textContent,
      },
      changes,
    };
  });
}

test('pop-ups: escaped name, brand badges, directions link, price lines and changes', async () => {
  await withMap({}, async (page) => {
    const shell = await popupOf(page, '165.9', '12 rue Principale');
    assert.equal(shell.name, MARKUP_NAME);
    assert.equal(shell.images, 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.deepEqual(shell.badge, {
      text: '  sHeLL ', primary: '#dd1d21', foreground: '#ffffff',
      background: 'rgb(221, 29, 33)', color: 'rgb(255, 255, 255)',
    });
    assert.deepEqual(shell.link, {
      href: 'https://www.google.com/maps/dir/?api=1&destination=12%20rue%20Principale%2C%20Qu%C3%A9bec',
      target: '_blank', rel: 'noopener', text: '12 rue Principale',
    });
    // Super 0: only the regular and diesel lines. The regular change of
    // 0.049 % is too small to show; the diesel one spans 30 h, shown as 24 h.
    const shellLines = shell.text.split('\n');
    assert.deepEqual(shellLines.slice(-3), ['', 'R\u00e9gulier : 165.9\u00a2/L', 'Diesel : 195.9\u00a2/L +3.11% (24h)']);
    assert.doesNotMatch(shell.text, /Super :/);
    assert.deepEqual(shell.changes, [{
      sameLine: true,
      text: '+3.11% (24h)',
      style: 'color:var(--price-rise, #dc2626);font-size:12px;white-space:nowrap;',
      points: '2,8 5,2 8,8',
      svg: '10 10 0 0 10 10 none currentColor 2 round round',
    }]);
    assert.match(shell.html, /^<strong>.*<\/strong><br><span class="badge"[^>]*>.*<\/span><br><a [^>]*>12 rue Principale<\/a><br><br><strong>R\u00e9gulier :<\/strong> 165\.9\u00a2\/L<br><strong>Diesel :<\/strong> 195\.9\u00a2\/L <span/);

    const pioneer = await popupOf(page, '166.5', '45 boulevard Nord');
    assert.deepEqual([pioneer.badge.text, pioneer.badge.primary, pioneer.badge.foreground], ['Pioneer', '#f47920', '#000000']);
    assert.deepEqual(pioneer.text.split('\n').slice(-3), ['', 'R\u00e9gulier : 166.5\u00a2/L +1.23% (< 1h)', 'Super : 185.0\u00a2/L']);
    assert.deepEqual(pioneer.changes.map((c) => [c.text, c.style, c.points, c.sameLine]), [
      ['+1.23% (< 1h)', 'color:var(--price-rise, #dc2626);font-size:12px;white-space:nowrap;', '2,8 5,2 8,8', true],
    ]);

    const abc = await popupOf(page, '179.9', '7 chemin du Lac');
    assert.deepEqual([abc.badge.text, abc.badge.primary, abc.badge.foreground], ['abc', '#065f46', '#ffffff']);
    // A fall is green one shade darker than the scale's first stop (4.5:1 on white).
    assert.deepEqual(abc.changes.map((c) => [c.text, c.style, c.points]), [
      ['-0.05% (2h)', 'color:var(--price-fall, #15803d);font-size:12px;white-space:nowrap;', '2,2 5,8 8,2'],
    ]);
    assert.equal(abc.link.href, 'https://www.google.com/maps/dir/?api=1&destination=7%20chemin%20du%20Lac%2C%20Qu%C3%A9bec');

    // No brand: no badge, the empty line stays; no history: no change text.
    const plain = await popupOf(page, '166.3', '3 route 117');
    assert.equal(plain.badge, null);
    assert.match(plain.html, /^<strong>Sans marque<\/strong><br><br><a /);
    assert.deepEqual(plain.changes, []);
    assert.deepEqual(plain.text.split('\n').slice(-2), ['', 'R\u00e9gulier : 166.3\u00a2/L']);
  });
});

test('without the style kit the badge keeps its colours as custom properties', async () => {
  await withMap({ blockStyleKit: true }, async (page) => {
    const abc = await popupOf(page, '179.9', '7 chemin du Lac');
    assert.deepEqual([abc.badge.primary, abc.badge.foreground], ['#065f46', '#ffffff']);
  });
});

test('no stations: an empty map with the default range', async () => {
  const empty = await startService({ stations: null });
  const session = await openPage(env.browser, empty.baseURL);
  try {
    await openMap(session.page);
    assert.deepEqual(await texts(session.page, [
      'map-stats', 'visible-count', 'slider-min', 'slider-max', 'slider-label', 'min-price', 'max-price',
    ]), {
      'map-stats': '0 stations',
      'visible-count': '0 / 0 stations',
      'slider-min': '0\u00a2',
      'slider-max': '300\u00a2',
      'slider-label': '300\u00a2/L',
      'min-price': '0.0\u00a2',
      'max-price': '300.0\u00a2',
    });
    assert.equal(await session.page.$eval('#price-slider', (s) => s.value), '300');
    assert.equal(await session.page.locator('.leaflet-marker-icon').count(), 0);
    await session.page.click('.cluster-btn[data-mode="min"]');
    await session.page.click('.fuel-btn[data-fuel="diesel"]');
    assert.equal(await session.page.$eval('#legend-title', (el) => el.textContent), 'Prix diesel (\u00a2/L)');
    assert.deepEqual(session.problems(), []);
  } finally {
    await session.close();
    await empty.stop();
  }
});
