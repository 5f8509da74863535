// Screenshots of the price alerts for a person to look at: a pop-up with its
// "Me prévenir", the alert form on the station page and "Mes alertes", on a
// desktop and a phone, light and dark. The Push API is stubbed as in the
// browser tests.
//   node tools/alert-shots.mjs [output directory, default /tmp/alert-shots]
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage } from '../lib/browser.mjs';
import { startService, rfc3339 } from '../lib/service.mjs';
import { mapStations } from '../lib/fixtures.mjs';

const out = path.resolve(process.argv[2] || '/tmp/alert-shots');
fs.mkdirSync(out, { recursive: true });
const feedMs = Math.floor(Date.now() / 1000) * 1000 - 60e3;
const prefix = 'http://127.0.0.1:9/push/';
const service = await startService({ stations: mapStations(), generatedAt: rfc3339(feedMs),
  env: { VORLANE_PUSH_ALLOW: prefix } });
const ua = crypto.createECDH('prime256v1');
ua.generateKeys();
const keys = { p256dh: ua.getPublicKey().toString('base64url'), auth: crypto.randomBytes(16).toString('base64url') };
const browser = await launchBrowser();
const STATION = '45 boulevard Nord';
try {
  for (const [device, viewport] of [['desktop', { width: 1366, height: 800 }], ['phone', { width: 390, height: 844 }]]) {
    for (const colorScheme of ['light', 'dark']) {
      const s = await openPage(browser, service.baseURL, { viewport, colorScheme, hasTouch: device === 'phone' });
      await s.context.grantPermissions(['notifications'], { origin: service.baseURL });
      await s.context.addInitScript(({ endpoint, keys }) => {
        let made = null;
        PushManager.prototype.getSubscription = async () => made;
        PushManager.prototype.subscribe = async () => {
          made = { endpoint, toJSON: () => ({ endpoint, expirationTime: null, keys }) };
          return made;
        };
      }, { endpoint: prefix + device + colorScheme, keys });
      const name = (what) => path.join(out, `${what}-${device}-${colorScheme}.png`);
      if (device === 'desktop') {
        // On a phone the pin is under the list's sheet at first.
        await s.page.goto('/map');
        await s.page.locator('.leaflet-marker-icon', { hasText: '166.5' }).first().click();
        await s.page.locator('.leaflet-popup-content .alert-open').waitFor();
        await s.page.waitForTimeout(400);
        await s.page.screenshot({ path: name('popup') });
      }
      await s.page.goto('/station?address=' + encodeURIComponent(STATION));
      await s.page.click('.alert-open');
      await s.page.locator('#alert-dialog[open]').waitFor();
      await s.page.screenshot({ path: name('form') });
      await s.page.click('#alert-save');
      await s.page.locator('#alert-message.alert-ok').waitFor();
      await s.page.screenshot({ path: name('created') });
      await s.page.click('#alert-dialog [data-close]');
      await s.page.click('#nav-alerts');
      await s.page.locator('#alerts-list li').first().waitFor();
      await s.page.screenshot({ path: name('list') });
      await s.close();
    }
  }
} finally {
  await browser.close();
  await service.stop();
}
console.log(`screenshots in ${out}`);
