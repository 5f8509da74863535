// Reading the map's result list, its fragment and its view.
import assert from 'node:assert/strict';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Reads until the value equals `expected` (the list and the fragment follow
// the user after a short delay), then asserts it.
export async function eventually(read, expected, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  let last;
  // read() may throw while the page is still getting there.
  for (;;) {
    try {
      last = await read();
      assert.deepEqual(last, expected);
      return last;
    } catch (err) {
      if (Date.now() > end) throw err;
    }
    await sleep(50);
  }
}

export function rows(page) {
  return page.$$eval('#results > li', (lis) => lis.map((li) => {
    const button = li.firstElementChild;
    return {
      address: li.dataset.address,
      tag: button ? button.tagName : null,
      name: li.querySelector('.result-name')?.textContent ?? null,
      price: li.querySelector('.result-price')?.textContent ?? null,
      badge: li.querySelector('.badge')?.textContent ?? null,
      distance: li.querySelector('.result-distance')?.textContent ?? null,
    };
  }));
}

export const names = async (page) => (await rows(page)).map((r) => r.name);

export async function listShown(page) {
  return page.$eval('#results-panel', (el) => !el.hidden && getComputedStyle(el).display !== 'none');
}

// The fragment as an object, decoded; a value that does not decode is left out.
export async function fragment(page) {
  const hash = await page.evaluate(() => location.hash);
  const out = {};
  for (const pair of hash.replace(/^#/, '').split('&')) {
    if (!pair) continue;
    const eq = pair.indexOf('=');
    try {
      out[decodeURIComponent(pair.slice(0, eq))] = decodeURIComponent(pair.slice(eq + 1));
    } catch {
      // malformed escape
    }
  }
  return out;
}

// The geographic box that the map shows, from the fragment's centre and zoom
// and the size of the map element (Web Mercator, 256 px tiles).
export async function viewBox(page) {
  const vue = (await fragment(page)).vue;
  assert.ok(vue, 'no view in the fragment');
  const [lat, lng, zoom] = vue.split(',').map(Number);
  const size = await page.$eval('#map', (el) => ({ w: el.clientWidth, h: el.clientHeight }));
  const scale = 256 * 2 ** zoom;
  const x = ((lng + 180) / 360) * scale;
  const rad = (lat * Math.PI) / 180;
  const y = ((1 - Math.log(Math.tan(rad) + 1 / Math.cos(rad)) / Math.PI) / 2) * scale;
  const toLng = (px) => (px / scale) * 360 - 180;
  const toLat = (py) => (Math.atan(Math.sinh(Math.PI * (1 - (2 * py) / scale))) * 180) / Math.PI;
  return {
    zoom, lat, lng,
    west: toLng(x - size.w / 2), east: toLng(x + size.w / 2),
    north: toLat(y - size.h / 2), south: toLat(y + size.h / 2),
  };
}

export function inBox(box, st) {
  return st.lat <= box.north && st.lat >= box.south && st.lng >= box.west && st.lng <= box.east;
}

export async function typeSearch(page, text) {
  await page.fill('#station-search', text);
}
