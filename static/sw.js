// The service worker: shows the price alerts' push messages and opens the
// station page on a click, and keeps what the map needs to open without a
// network: the last map page with its data, and the files that page loaded
// (the map page lists them, see offline.js). Every request goes to the
// network first; a kept copy answers only when the network fails, so
// prices are never passed off as current. No API answer is ever kept: the
// map page carries its data.
'use strict';

const KEPT = 'vorlane-kept';
const MAP = '/map';
// A kept map page says so on its root, where the map script reads it.
const KEPT_MARK = 'data-page="map" data-kept="true"';

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil((async () => {
  // Another cache name would be an older worker's: let it go.
  for (const name of await caches.keys()) if (name !== KEPT) await caches.delete(name);
  await self.clients.claim();
})()));

// Only a path of this site: a message never sends the reader elsewhere.
function ownUrl(url) {
  try {
    const u = new URL(typeof url === 'string' ? url : '/', self.location.origin);
    return u.origin === self.location.origin ? u.href : new URL('/', self.location.origin).href;
  } catch (e) {
    return new URL('/', self.location.origin).href;
  }
}

self.addEventListener('push', (event) => {
  let data = {};
  try {
    data = event.data ? event.data.json() : {};
  } catch (e) {
    data = {};
  }
  const title = typeof data.title === 'string' && data.title ? data.title : 'Vorlane Qu\u00e9bec';
  const options = {
    body: typeof data.body === 'string' ? data.body : '',
    data: { url: ownUrl(data.url) },
    lang: 'fr',
  };
  // A newer message about the same station and fuel replaces the older one.
  if (typeof data.address === 'string' && typeof data.fuel === 'string') options.tag = data.fuel + ' ' + data.address;
  event.waitUntil(self.registration.showNotification(title, options));
});

self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  const url = ownUrl(event.notification.data && event.notification.data.url);
  event.waitUntil(self.clients.matchAll({ type: 'window', includeUncontrolled: true }).then((windows) => {
    for (const w of windows) {
      if (w.url === url && 'focus' in w) return w.focus();
    }
    return self.clients.openWindow(url);
  }));
});

// Offline.

// What may be kept: the service's own files and, with the libraries on a
// CDN, its scripts and stylesheets; never an API answer, the worker itself
// or a map tile.
function keepable(url) {
  if (url.origin !== self.location.origin) return url.protocol === 'https:';
  return !url.pathname.startsWith('/api/') && url.pathname !== '/sw.js' && url.pathname !== MAP;
}

function pageOf(pathname) {
  if (pathname === '/' || pathname === MAP) return 'map';
  if (pathname === '/stats' || pathname.startsWith('/stats/')) return 'stats';
  if (pathname === '/station') return 'station';
  return null;
}

const NEEDS_NETWORK = {
  stats: 'Les statistiques ont besoin du r\u00e9seau.',
  station: 'La page d\u2019une station a besoin du r\u00e9seau.',
  map: 'La carte n\u2019a encore rien gard\u00e9 pour s\u2019ouvrir hors ligne\u00a0: ouvrez-la une fois avec le r\u00e9seau.',
};

function noticeHtml(page) {
  const back = page === 'map' ? '' : '<p><a href="/map">Ouvrir la carte gard\u00e9e</a></p>';
  return '<div id="page-offline" class="offline-notice" role="status"><h1>Hors ligne</h1><p>' + NEEDS_NETWORK[page] +
    '</p>' + back + '</div>';
}

function html(body) {
  return new Response(body, { headers: { 'Content-Type': 'text/html; charset=utf-8' } });
}

// A page that needs the network, in the kept map page's shell (its top bar
// and styles, under its own policy), or bare when none is kept. Status 200:
// the browser shows it as the page it is.
async function noticePage(page) {
  const kept = page === 'map' ? null : await caches.match(MAP, { cacheName: KEPT, ignoreVary: true });
  if (kept) {
    const text = await kept.text();
    const open = text.indexOf('<main id="content">');
    const close = text.lastIndexOf('</main>');
    if (open >= 0 && close > open) {
      const start = open + '<main id="content">'.length;
      const shell = text.slice(0, start).replace(/ aria-current="page"/g, '');
      const headers = new Headers(kept.headers);
      headers.delete('ETag');
      headers.delete('Content-Length');
      return new Response(shell + '\n' + noticeHtml(page) + '\n' + text.slice(close), { status: 200, headers });
    }
  }
  return html('<!DOCTYPE html><html lang="fr"><head><meta charset="UTF-8"><meta name="viewport"' +
    ' content="width=device-width, initial-scale=1.0"><title>Hors ligne \u2014 Vorlane Qu\u00e9bec</title></head>' +
    '<body style="font-family:sans-serif;padding:24px">' + noticeHtml(page) + '</body></html>');
}

// The kept map page, marked as kept.
async function keptMap() {
  const kept = await caches.match(MAP, { cacheName: KEPT, ignoreVary: true });
  if (!kept) return null;
  const text = (await kept.text()).replace('data-page="map"', KEPT_MARK);
  const headers = new Headers(kept.headers);
  headers.delete('ETag');
  headers.delete('Content-Length');
  return new Response(text, { status: 200, headers });
}

// A fresh answer replaces the kept one, unless it holds the same bytes.
async function refresh(key, response) {
  if (!response || response.status !== 200 || response.type === 'opaque') return;
  const cache = await caches.open(KEPT);
  const kept = await cache.match(key, { ignoreVary: true });
  const tag = response.headers.get('ETag');
  if (kept && tag && kept.headers.get('ETag') === tag) return;
  await cache.put(key, response);
}

async function navigate(event, url) {
  const page = pageOf(url.pathname);
  try {
    const response = await fetch(event.request);
    if (url.pathname === MAP && response.status === 200) event.waitUntil(refresh(MAP, response.clone()));
    return response;
  } catch (err) {
    if (page === 'map') {
      if (url.pathname === '/') return Response.redirect(MAP, 303);
      const kept = await keptMap();
      if (kept) return kept;
    }
    if (page) return noticePage(page);
    const kept = await caches.match(event.request, { cacheName: KEPT, ignoreVary: true });
    if (kept) return kept;
    throw err;
  }
}

// htmx's requests: without a network, a page is loaded whole instead, which
// the navigation above answers from what is kept.
async function fragment(event, url) {
  try {
    return await fetch(event.request);
  } catch (err) {
    const page = pageOf(url.pathname);
    if (!page) throw err;
    const to = page === 'stats' ? '/stats' : page === 'map' ? MAP : url.pathname + url.search;
    return new Response('', { status: 200, headers: { 'HX-Redirect': to } });
  }
}

async function file(event) {
  try {
    const response = await fetch(event.request);
    const cache = await caches.open(KEPT);
    if (await cache.match(event.request, { ignoreVary: true })) event.waitUntil(refresh(event.request.url, response.clone()));
    return response;
  } catch (err) {
    const kept = await caches.match(event.request, { cacheName: KEPT, ignoreVary: true });
    if (kept) return kept;
    throw err;
  }
}

self.addEventListener('fetch', (event) => {
  const req = event.request;
  if (req.method !== 'GET' || req.headers.has('Range')) return;
  const url = new URL(req.url);
  const own = url.origin === self.location.origin;
  if (own && req.mode === 'navigate') {
    event.respondWith(navigate(event, url));
  } else if (own && req.headers.get('HX-Request') === 'true') {
    event.respondWith(fragment(event, url));
  } else if (keepable(url) && (own || req.destination === 'script' || req.destination === 'style')) {
    event.respondWith(file(event));
  }
});

// The map page's list of what it loaded: fetch what is missing, let go of
// what it no longer loads (an older script, a library replaced).
async function keep(urls) {
  const cache = await caches.open(KEPT);
  const wanted = new Set([new URL(MAP, self.location.origin).href]);
  for (const u of urls) {
    let url;
    try {
      url = new URL(u, self.location.origin);
    } catch (e) {
      continue;
    }
    if (!keepable(url)) continue;
    url.hash = '';
    wanted.add(url.href);
    if (await cache.match(url.href, { ignoreVary: true })) continue;
    try {
      const cross = url.origin !== self.location.origin;
      const response = await fetch(url.href, cross ? { mode: 'cors', credentials: 'omit' } : {});
      if (response.ok) await cache.put(url.href, response);
    } catch (e) {
      // Gone meanwhile: the next load lists it again.
    }
  }
  if (!(await cache.match(MAP, { ignoreVary: true }))) {
    try {
      const response = await fetch(MAP);
      if (response.ok) await cache.put(MAP, response);
    } catch (e) {
      // As above.
    }
  }
  for (const req of await cache.keys()) if (!wanted.has(req.url)) await cache.delete(req);
}

self.addEventListener('message', (event) => {
  const data = event.data;
  if (!data || data.type !== 'keep' || !Array.isArray(data.urls) || event.origin !== self.location.origin) return;
  event.waitUntil(keep(data.urls.filter((u) => typeof u === 'string').slice(0, 500)));
});
