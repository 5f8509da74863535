// Price alerts in a real browser: the form from the station page and from a
// map pop-up, the subscription (PushManager.subscribe stubbed with a
// subscription on a local endpoint, as Chromium reaches no push service),
// "Mes alertes" and its delete buttons, permission refused and push
// missing, and a push message delivered to the service worker over the
// DevTools protocol shown as a notification that leads to the station page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import { launchBrowser, openPage } from './lib/browser.mjs';
import { startService, sqlite } from './lib/service.mjs';
import { openMap } from './lib/mapdom.mjs';

const FEED_MS = Math.floor(Date.now() / 1000) * 1000 - 60e3;
const ADDRESS = '12 rue des \u00c9rables & fils';
const STATIONS = [
  { name: 'Chez Paul', brand: 'Esso', address: ADDRESS, region: 'Laval', lat: 45.6, lng: -73.7,
    regular: 166.5, super: 0, diesel: 180.9 },
];

// A subscriber's keys as a browser makes them.
const ua = crypto.createECDH('prime256v1');
ua.generateKeys();
const KEYS = { p256dh: ua.getPublicKey().toString('base64url'), auth: crypto.randomBytes(16).toString('base64url') };

let browser;
let service;
let endpointServer;
let endpoint;

before(async () => {
  // Stands for the push service: the test never sends it a message, the
  // service only checks the endpoint against its allowed prefix.
  endpointServer = http.createServer((req, res) => res.writeHead(201).end());
  await new Promise((r) => endpointServer.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${endpointServer.address().port}`;
  endpoint = `${origin}/push/browser-1`;
  [browser, service] = await Promise.all([
    launchBrowser(),
    startService({ stations: STATIONS, generatedAt: new Date(FEED_MS).toISOString().replace('.000Z', 'Z'),
      env: { VORLANE_PUSH_ALLOW: `${origin}/push/` } }),
  ]);
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await new Promise((r) => endpointServer.close(r));
});

// A page whose PushManager hands out the test's subscription (unless
// `push` is false: no Push API at all), notifications allowed or not.
async function withPage({ push = true, notifications = true, viewport } = {}, body) {
  const session = await openPage(browser, service.baseURL, viewport ? { viewport } : {});
  try {
    if (notifications) await session.context.grantPermissions(['notifications'], { origin: service.baseURL });
    await session.context.addInitScript(({ push, endpoint, keys }) => {
      if (!push) {
        delete window.PushManager;
        return;
      }
      if (typeof PushManager === 'undefined') return;
      let made = null;
      PushManager.prototype.getSubscription = async function () { return made; };
      PushManager.prototype.subscribe = async function (options) {
        window.__subscribed = {
          userVisibleOnly: options.userVisibleOnly,
          keyBytes: new Uint8Array(options.applicationServerKey).length,
        };
        made = {
          endpoint,
          toJSON() { return { endpoint, expirationTime: null, keys }; },
        };
        return made;
      };
    }, { push, endpoint, keys: KEYS });
    await body(session.page, session);
    assert.deepEqual(session.problems(), []);
  } finally {
    await session.close();
  }
}

function storedAlerts() {
  return sqlite(service.dbPath, 'SELECT address, fuel, below FROM push_alerts ORDER BY rowid;').trim();
}

function stationPath() {
  return '/station?address=' + encodeURIComponent(ADDRESS);
}

async function formState(page) {
  return page.evaluate(() => ({
    station: document.getElementById('alert-station').textContent,
    fuels: [...document.querySelectorAll('#alert-fuel option')].map((o) => o.value),
    below: document.getElementById('alert-below').value,
    message: document.getElementById('alert-message').textContent,
    saveDisabled: document.getElementById('alert-save').disabled,
  }));
}

test('from the station page: an alert made, listed in "Mes alertes" and deleted', async () => {
  await withPage({}, async (page) => {
    await page.goto(stationPath());
    await page.click('.alert-open');
    await page.locator('#alert-dialog[open]').waitFor();
    assert.deepEqual(await formState(page), {
      station: `Chez Paul, ${ADDRESS}`, fuels: ['regular', 'diesel'], below: '165.5', message: '', saveDisabled: false,
    });
    await page.selectOption('#alert-fuel', 'diesel');
    assert.equal(await page.inputValue('#alert-below'), '179.9');
    await page.fill('#alert-below', '175');
    await page.click('#alert-save');
    await page.locator('#alert-message.alert-ok').waitFor();
    assert.match(await page.textContent('#alert-message'), /Diesel à 175\.0/);
    assert.deepEqual(await page.evaluate(() => window.__subscribed), { userVisibleOnly: true, keyBytes: 65 });
    assert.equal(storedAlerts(), `${ADDRESS}|diesel|175.0`);
    const registered = await page.evaluate(async () => {
      const r = await navigator.serviceWorker.getRegistration('/');
      return r && r.active && new URL(r.active.scriptURL).pathname;
    });
    assert.equal(registered, '/sw.js');

    // A second one from the same browser joins the same list.
    await page.fill('#alert-below', '170');
    await page.click('#alert-save');
    await page.waitForFunction(() => /170\.0/.test(document.getElementById('alert-message').textContent));
    await page.click('#alert-dialog [data-close]');

    await page.click('#nav-alerts');
    await page.locator('#alerts-list li').nth(1).waitFor();
    const items = await page.$$eval('#alerts-list li', (lis) => lis.map((li) => li.textContent));
    assert.equal(items.length, 2);
    assert.match(items[0], /Chez Paul, 12 rue des Érables & fils/);
    assert.match(items[0], /Diesel à 175\.0\s¢\/L ou moins \(aujourd’hui 180\.9\)/);
    await page.click('#alerts-list li:first-child .alert-delete');
    await page.waitForFunction(() => document.querySelectorAll('#alerts-list li').length === 1);
    assert.equal(storedAlerts(), `${ADDRESS}|diesel|170.0`);
    await page.click('#alerts-list li .alert-delete');
    await page.waitForFunction(() => document.getElementById('alerts-list-message').textContent !== '');
    assert.equal(await page.textContent('#alerts-list-message'), 'Aucune alerte pour ce navigateur.');
    assert.equal(storedAlerts(), '');
  });
});

test('from a map pop-up: the form names the pop-up\'s station and prices', async () => {
  await withPage({}, async (page) => {
    await openMap(page);
    await page.locator('.leaflet-marker-icon', { hasText: '166.5' }).first().click();
    await page.click('.leaflet-popup-content .alert-open');
    await page.locator('#alert-dialog[open]').waitFor();
    const form = await formState(page);
    assert.equal(form.station, `Chez Paul, ${ADDRESS}`);
    assert.deepEqual(form.fuels, ['regular', 'diesel']);
    assert.equal(form.below, '165.5');
  });
});

test('notifications refused or push missing: one sentence, nothing sent', async () => {
  const before = storedAlerts();
  for (const c of [
    { name: 'refused', options: { notifications: false }, says: /bloquées/ },
    { name: 'no Push API', options: { push: false }, says: /ne peut pas recevoir/ },
  ]) {
    await withPage(c.options, async (page) => {
      if (!c.options.notifications) {
        await page.context().addInitScript(() => {
          Notification.requestPermission = async () => 'denied';
        });
      }
      await page.goto(stationPath());
      await page.click('.alert-open');
      await page.locator('#alert-dialog[open]').waitFor();
      if (c.options.push !== false) await page.click('#alert-save');
      await page.waitForFunction(() => document.getElementById('alert-message').textContent !== '');
      assert.match(await page.textContent('#alert-message'), c.says, c.name);
      assert.equal(await page.evaluate(() => window.__subscribed), undefined, c.name);
      assert.equal(storedAlerts(), before, c.name);
    });
  }
});

test('a push message shows a notification whose click opens the station page', async () => {
  await withPage({}, async (page, session) => {
    await page.goto('/map');
    const cdp = await session.context.newCDPSession(page);
    const registrationId = new Promise((resolve) => {
      cdp.on('ServiceWorker.workerRegistrationUpdated', ({ registrations }) => {
        const r = registrations.find((x) => x.scopeURL === service.baseURL + '/' && !x.isDeleted);
        if (r) resolve(r.registrationId);
      });
    });
    await cdp.send('ServiceWorker.enable');
    await page.evaluate(async () => {
      await navigator.serviceWorker.register('/sw.js', { scope: '/' });
      await navigator.serviceWorker.ready;
    });
    const payload = {
      title: 'Régulier à 164.9 ¢/L', body: `Chez Paul, ${ADDRESS}`,
      url: stationPath(), address: ADDRESS, fuel: 'regular', price: 164.9,
    };
    await cdp.send('ServiceWorker.deliverPushMessage', {
      origin: service.baseURL, registrationId: await registrationId, data: JSON.stringify(payload),
    });
    const worker = session.context.serviceWorkers().find((w) => w.url().endsWith('/sw.js')) ||
      await session.context.waitForEvent('serviceworker');
    const shown = await worker.evaluate(async () => {
      for (let i = 0; i < 100; i++) {
        const list = await self.registration.getNotifications();
        if (list.length) return list.map((n) => ({ title: n.title, body: n.body, url: n.data.url }));
        await new Promise((r) => setTimeout(r, 50));
      }
      return [];
    });
    assert.deepEqual(shown, [{ title: payload.title, body: payload.body, url: service.baseURL + stationPath() }]);

    // The click: the worker's own handler, given the notification shown. No
    // one clicked, so the browser would open no window: the worker's
    // openWindow records what it was asked instead.
    const opened = await worker.evaluate(async () => {
      const asked = new Promise((resolve) => {
        Object.defineProperty(self.clients, 'openWindow', { value: async (url) => resolve(url), configurable: true });
      });
      const [n] = await self.registration.getNotifications();
      try {
        self.dispatchEvent(new NotificationEvent('notificationclick', { notification: n }));
      } catch (e) {
        // waitUntil refuses an event the browser did not send; the handler ran.
      }
      return asked;
    });
    assert.equal(opened, service.baseURL + stationPath());
  });
});
