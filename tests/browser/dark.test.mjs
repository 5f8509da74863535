// The map's own controls in the page's colours, light and dark: pop-ups,
// their close button, the zoom buttons, the attribution, the list and the
// legend, each text at 4.5:1 or more on what lies under it; the tiles
// dimmed in the dark scheme only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndService, withSession } from './lib/harness.mjs';
import { pagesService } from './lib/fixtures.mjs';
import { contrast } from './lib/axe.mjs';

const env = browserAndService(pagesService);

// Each element's text colour and the colour under it (its own background
// or its ancestors', composited; or those of the element named after it,
// which it stands on), as rgb(r, g, b).
const TEXTS = {
  'pop-up text': '.leaflet-popup-content strong',
  'pop-up link': '.leaflet-popup-content a.popup-history',
  'pop-up directions': '.leaflet-popup-content a[target="_blank"]',
  'close button': ['.leaflet-popup-close-button', '.leaflet-popup-content-wrapper'],
  'zoom button': '.leaflet-control-zoom-in',
  'attribution': '.leaflet-control-attribution',
  'attribution link': '.leaflet-control-attribution a',
  'list row': '#results .result-name',
  'list address': '#results .result-address',
  'legend title': '#legend-title',
  'legend bounds': '#min-price',
  'station count': '#map-stats',
  'last update': '#last-updated',
};

function readColours(selectors) {
  const ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
  const rgba = (css) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = 'rgba(0, 0, 0, 0)';
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  const over = (top, under) => top.slice(0, 3).map((v, i) => v * top[3] + under[i] * (1 - top[3]));
  const under = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] === 1) break;
    }
    let base = [255, 255, 255];
    for (let i = layers.length - 1; i >= 0; i--) base = over(layers[i], base);
    return base;
  };
  const css = (c) => `rgb(${c.map((v) => Math.round(v)).join(', ')})`;
  const out = {};
  for (const [name, which] of Object.entries(selectors)) {
    const [selector, base] = Array.isArray(which) ? which : [which, which];
    const el = document.querySelector(selector);
    if (!el) {
      out[name] = null;
      continue;
    }
    const bg = under(document.querySelector(base));
    out[name] = { fg: css(over(rgba(getComputedStyle(el).color), bg)), bg: css(bg) };
  }
  const bgOf = (selector) => css(under(document.querySelector(selector)));
  out.cards = {
    popup: bgOf('.leaflet-popup-content-wrapper'),
    zoom: bgOf('.leaflet-control-zoom-in'),
    list: bgOf('#results-panel'),
    legend: bgOf('#legend'),
  };
  out.tiles = getComputedStyle(document.querySelector('.leaflet-tile-pane')).filter;
  return out;
}

test('dark and light: the map\'s controls, pop-ups, list and legend in the page\'s colours at 4.5:1; tiles dimmed when dark', async () => {
  const low = [];
  for (const colorScheme of ['light', 'dark']) {
    for (const [size, viewport] of [['desktop', { width: 1366, height: 800 }], ['phone', { width: 390, height: 844 }]]) {
      await withSession(env, { colorScheme, viewport, hasTouch: size === 'phone' }, async (page) => {
        const where = `${colorScheme}, ${size}`;
        await page.goto('/map#vue=45.5000,-76.0000,9');
        await page.locator('.leaflet-marker-icon').first().waitFor();
        if (!(await page.isVisible('#station-search'))) await page.click('#filters-toggle');
        await page.fill('#station-search', 'pioneer');
        await page.locator('#results .result-row').first().click();
        await page.locator('.leaflet-popup-content a.popup-history').waitFor();
        // Nothing in the middle of a transition.
        await page.waitForTimeout(400);
        const seen = await page.evaluate(readColours, TEXTS);
        for (const name of Object.keys(TEXTS)) {
          const c = seen[name];
          if (!c) {
            // The phone's open sheet puts the legend and the time away.
            if (size === 'phone' && ['legend title', 'legend bounds', 'station count', 'last update'].includes(name)) continue;
            low.push(`${where}: no ${name}`);
            continue;
          }
          const ratio = contrast(c.fg, c.bg);
          if (ratio < 4.5) low.push(`${where}: ${name} ${c.fg} on ${c.bg} is ${ratio.toFixed(2)}:1`);
        }
        // One card colour for the page's panels and the map's own.
        const { popup, zoom, list, legend } = seen.cards;
        assert.deepEqual({ popup, zoom }, { popup: list, zoom: list }, where);
        if (size === 'desktop') assert.equal(legend, list, where);
        if (colorScheme === 'dark') assert.match(seen.tiles, /brightness\(0\.\d+\)/, where);
        else assert.equal(seen.tiles, 'none', where);
      });
    }
  }
  assert.deepEqual(low, []);
});
