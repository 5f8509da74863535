// The service worker (/sw.js: price alerts, and the map without a network),
// registered by every page. The map page, once drawn from the service, tells
// the worker which files it loaded, so that the worker keeps exactly those
// beside the page itself (see sw.js).

// 'none': the browser asks the service for a new worker at every check,
// never its HTTP cache, so a new version takes over at the next load.
export function registerWorker() {
  return navigator.serviceWorker.register('/sw.js', { scope: '/', updateViaCache: 'none' });
}

// The files this document loaded or declares: scripts, modules, stylesheets,
// the manifest; not its data requests (fetch, htmx) nor the map tiles.
function loadedFiles() {
  const files = new Set();
  document.querySelectorAll('script[src], link[rel="stylesheet"][href], link[rel="modulepreload"][href],' +
    ' link[rel="manifest"][href]').forEach((el) => files.add(el.src || el.href));
  performance.getEntriesByType('resource').forEach((e) => {
    if (e.initiatorType === 'fetch' || e.initiatorType === 'xmlhttprequest' || e.initiatorType === 'beacon') return;
    if (new URL(e.name).origin === location.origin) files.add(e.name);
  });
  return [...files];
}

export function keepThisPage() {
  if (!('serviceWorker' in navigator)) return;
  navigator.serviceWorker.ready.then((registration) => {
    if (registration.active) registration.active.postMessage({ type: 'keep', urls: loadedFiles() });
  }).catch(() => {});
}

if ('serviceWorker' in navigator) registerWorker().catch(() => {});
