// The map as an installed app: its manifest and icons, and Chromium's own
// verdict on whether the page can be installed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndService, withSession } from './lib/harness.mjs';
import { rfc3339 } from './lib/service.mjs';
import { mapStations } from './lib/fixtures.mjs';
import { openMap } from './lib/mapdom.mjs';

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
