// The map as an installed app: its manifest and icons, Chromium's own
// verdict on whether the page can be installed, and the map opened without
// a network from what the service worker kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndService, withSession } from './lib/harness.mjs';
import { rfc3339, startService } from './lib/service.mjs';
import { mapStations } from './lib/fixtures.mjs';
import { eventually, rows } from './lib/finder.mjs';
import { openMap, readIcons } from './lib/mapdom.mjs';

const env = browserAndService({ stations: mapStations().slice(0, 20), generatedAt: rfc3339(Date.now() - 60e3) });

// Width and height from a PNG's header chunk.
function pngSize(bytes) {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  assert.deepEqual([...bytes.subarray(0, 8)], signature);
  assert.equal(bytes.subarray(12, 16).toString('latin1'), 'IHDR');
  return `${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`;
}

test('the manifest and its icons are served with their types, and Chromium finds the map installable', async () => {
  const res = await fetch(`${env.service.baseURL}/manifest.webmanifest`);
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'application/manifest+json');
  const manifest = await res.json();
  assert.equal(manifest.name, 'Vorlane Qu\u00e9bec');
  assert.ok(manifest.short_name);
  assert.equal(manifest.start_url, '/map');
  assert.equal(manifest.display, 'standalone');
  assert.match(manifest.theme_color, /^#[0-9a-f]{6}$/);
  assert.match(manifest.background_color, /^#[0-9a-f]{6}$/);
  const sizes = [];
  for (const icon of manifest.icons) {
    const file = await fetch(new URL(icon.src, env.service.baseURL));
    assert.equal(file.status, 200, icon.src);
    assert.equal(file.headers.get('content-type'), 'image/png', icon.src);
    assert.equal(icon.type, 'image/png');
    assert.equal(pngSize(Buffer.from(await file.arrayBuffer())), icon.sizes, icon.src);
    sizes.push(`${icon.sizes} ${icon.purpose}`);
  }
  assert.ok(sizes.includes('192x192 any') && sizes.includes('512x512 any'), sizes.join(', '));
  assert.ok(manifest.icons.some((i) => i.purpose === 'maskable'), sizes.join(', '));

  // A person's browser, not an incognito one: Chromium refuses to install from those.
  await withSession(env, { persistent: true }, async (page, session) => {
    await openMap(page);
    const cdp = await session.context.newCDPSession(page);
    const got = await cdp.send('Page.getAppManifest');
    assert.equal(new URL(got.url).pathname, '/manifest.webmanifest');
    assert.deepEqual(got.errors, []);
    assert.deepEqual((await cdp.send('Page.getInstallabilityErrors')).installabilityErrors, []);
  });
});

const FIRST = [
  { name: 'Esso Nord', brand: 'Esso', address: '20 boulevard Nord', region: 'Capitale-Nationale',
    lat: 46.81, lng: -71.21, regular: 165.9, super: 0, diesel: 0 },
  { name: 'Shell Est', brand: 'Shell', address: '30 route Est', region: 'Estrie',
    lat: 45.4, lng: -71.89, regular: 169.9, super: 0, diesel: 0 },
];
// The next generation, once the network is back: Nord's price has moved.
const NEXT = [{ ...FIRST[0], regular: 162.4 }, FIRST[1]];

// What the worker keeps, by path.
const kept = (page) => page.evaluate(async () => {
  const cache = await caches.open('vorlane-kept');
  return (await cache.keys()).map((r) => new URL(r.url).pathname);
});

test('offline the map opens from its kept copy with a banner and the favourites; online again, the service answers', async () => {
  let service = await startService({ stations: FIRST, generatedAt: '2026-12-21T01:50:00Z' });
  const port = Number(new URL(service.baseURL).port);
  try {
    await withSession({ browser: env.browser, service }, {}, async (page, session) => {
      await openMap(page);
      await page.evaluate(() => localStorage.setItem('vorlane-favorites', JSON.stringify(['30 route Est', '20 boulevard Nord'])));
      // The page, its scripts and libraries; nothing else.
      const scripts = await page.evaluate(() => performance.getEntriesByType('resource')
        .map((e) => new URL(e.name)).filter((u) => u.origin === location.origin && /\.js$/.test(u.pathname))
        .map((u) => u.pathname));
      await eventually(async () => {
        const paths = await kept(page);
        return scripts.every((p) => paths.includes(p)) && paths.includes('/map');
      }, true, 10000);
      // A new version of a script: the next load runs it, and it replaces the kept one.
      const favoritesScript = (url) => url.pathname === '/favorites.js';
      await session.context.route(favoritesScript, async (route) => {
        const original = await route.fetch();
        await route.fulfill({ response: original, body: `${await original.text()}\nwindow.__scriptVersion = 2;\n`,
          headers: { ...original.headers(), etag: '"next"' } });
      });
      await page.reload();
      await page.waitForFunction(() => window.__scriptVersion === 2);

      // Pages and answers seen since are not kept.
      await page.goto('/stats');
      await page.evaluate(() => fetch('/api/stations').then((r) => r.text()));
      await page.goto('/map');
      assert.deepEqual((await kept(page)).filter((p) => p.startsWith('/api/') || p === '/stats' || p === '/station'), []);

      await eventually(() => page.evaluate(async () => (await (await caches.match('/favorites.js')).text())
        .includes('__scriptVersion')), true);
      await session.context.unroute(favoritesScript);
      await session.context.setOffline(true);
      await page.reload();
      await page.locator('#offline-banner').waitFor();
      assert.equal(await page.textContent('#offline-banner'), 'Hors ligne \u2014 prix du 20 d\u00e9cembre 2026, 20 h 50');
      assert.ok((await readIcons(page)).length > 0);
      assert.equal(await page.evaluate(() => window.__scriptVersion), 2);
      await page.click('#favorites-toggle');
      await eventually(async () => (await rows(page)).map((r) => `${r.address} ${r.price}`),
        ['20 boulevard Nord 165.9\u00a2', '30 route Est 169.9\u00a2']);

      // The other pages say they need the network, reached by a link or typed.
      await page.click('#nav-stats');
      await page.waitForURL('**/stats');
      assert.equal(await page.textContent('#page-offline p'), 'Les statistiques ont besoin du r\u00e9seau.');
      await page.goto('/station?address=30%20route%20Est');
      assert.equal(await page.textContent('#page-offline p'), 'La page d\u2019une station a besoin du r\u00e9seau.');

      // A new generation at the same address; the network comes back.
      await service.stop();
      service = await startService({ stations: NEXT, generatedAt: '2026-12-21T13:05:00Z', port });
      await session.context.setOffline(false);
      await page.goto('/map');
      await page.locator('.leaflet-marker-icon').first().waitFor();
      assert.equal(await page.isHidden('#offline-banner'), true);
      assert.match(await page.textContent('#last-updated'), /21 d\u00e9cembre 2026, 08 h 05$/);
      await page.click('#favorites-toggle');
      await eventually(async () => (await rows(page)).map((r) => `${r.address} ${r.price}`),
        ['20 boulevard Nord 162.4\u00a2', '30 route Est 169.9\u00a2']);
    });
  } finally {
    await service.stop();
  }
});
