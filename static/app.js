// Shared by the page scripts, loaded once by the page shell: the pages'
// lifecycle, data blocks, formatters, colours and charts.
//
// A page script calls definePage(name, mount) once. Whenever an element
// with data-page="name" is in the document (a full load, or content htmx
// swapped in and settled), mount(root, page) runs; when htmx swaps that
// content out, everything the mount registered through `page` is undone:
// listeners, timers, charts and whatever it handed to page.onUnmount.
//
// A page root's data-title becomes the document's title when it mounts;
// after a partial navigation the focus moves to the root's h1 first (a
// mount may move it on), and page.fromHistory tells whether Back or
// Forward brought the page.

export {
  escapeHtml, priceOf, formatPrice, pointValue, roundHalfUp, contrastFg, formatLocalTime, formatLocalTimeLong,
  formatLocalDate, formatDay, localDayBefore,
} from './format.js';

const mounts = new Map();  // page name → mount function
const live = new Map();    // root element → its page context
const navigated = new WeakSet();    // roots a navigation swapped into the content area
const fromHistory = new WeakSet();  // those of them that Back or Forward brought
// htmx's own name for a request that restores a history entry.
const RESTORE_HEADER = 'HX-History-Restore-Request';

// The top-bar link of each page that has one.
const NAV = { map: 'nav-map', stats: 'nav-stats' };

export function definePage(name, mount) {
  mounts.set(name, mount);
  mountAll();
}

function markNav(name) {
  document.querySelectorAll('#topnav nav a').forEach((a) => {
    if (a.id === NAV[name]) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  });
}

function loadedByHistory() {
  const nav = typeof performance.getEntriesByType === 'function' ? performance.getEntriesByType('navigation')[0] : null;
  return !!nav && nav.type === 'back_forward';
}
const documentFromHistory = loadedByHistory();

function makeContext(root) {
  const controller = new AbortController();
  const timers = new Set();
  const charts = new Set();
  const cleanups = [];
  const exposed = new Map();
  const page = {
    root,
    signal: controller.signal,
    // A swap's own answer, or else how the document itself was loaded.
    fromHistory: navigated.has(root) ? fromHistory.has(root) : documentFromHistory,
    alive() {
      return !controller.signal.aborted && root.isConnected;
    },
    // addEventListener, removed again on unmount.
    on(target, type, listener, options) {
      const opts = typeof options === 'boolean' ? { capture: options } : Object.assign({}, options);
      opts.signal = controller.signal;
      target.addEventListener(type, listener, opts);
    },
    // setTimeout, cancelled on unmount; cancel(id) before.
    later(fn, ms) {
      const id = setTimeout(() => {
        timers.delete(id);
        fn();
      }, ms);
      timers.add(id);
      return id;
    },
    cancel(id) {
      if (id === null || id === undefined) return;
      clearTimeout(id);
      timers.delete(id);
    },
    onUnmount(fn) {
      cleanups.push(fn);
    },
    // A window property for the tests and benchmarks, gone with the page.
    expose(name, value) {
      window[name] = value;
      exposed.set(name, value);
    },
    // A line chart on the canvas (any earlier one there is let go), or null
    // when Chart.js is missing; destroyed on unmount or by dropChart.
    chart(canvas, data, options) {
      if (typeof Chart === 'undefined') return null;
      const other = Chart.getChart(canvas);
      if (other) destroyQuietly(other);
      const chart = new Chart(canvas, { type: 'line', data: data, options: chartOptions(options) });
      charts.add(chart);
      return chart;
    },
    dropChart(chart) {
      if (!chart) return;
      charts.delete(chart);
      destroyQuietly(chart);
    },
    // fn() when the colour scheme changes.
    onSchemeChange(fn) {
      if (typeof window.matchMedia !== 'function') return;
      const query = window.matchMedia(DARK_QUERY);
      if (typeof query.addEventListener === 'function') page.on(query, 'change', fn);
    },
    unmount() {
      if (controller.signal.aborted) return;
      controller.abort();
      timers.forEach((id) => clearTimeout(id));
      timers.clear();
      charts.forEach(destroyQuietly);
      charts.clear();
      for (let i = cleanups.length - 1; i >= 0; i--) {
        try {
          cleanups[i]();
        } catch (e) {
          console.warn(e);
        }
      }
      cleanups.length = 0;
      exposed.forEach((value, name) => {
        if (window[name] === value) delete window[name];
      });
      exposed.clear();
    },
  };
  return page;
}

function unmountGone() {
  live.forEach((page, root) => {
    if (!root.isConnected) {
      live.delete(root);
      page.unmount();
    }
  });
}

// A page's libraries (Leaflet, Chart.js): a full load brings them in its
// head; content htmx swaps in over another page names them in its
// <template data-libraries="name">, and those the document lacks are added
// here, scripts in their order, each once.
const libraryLoads = new Map();  // address → promise of its load

function loadLibrary(tag) {
  const isScript = tag.localName === 'script';
  const url = tag.getAttribute(isScript ? 'src' : 'href');
  if (!url) return null;
  if (libraryLoads.has(url)) return libraryLoads.get(url);
  const present = [...document.querySelectorAll(isScript ? 'script[src]' : 'link[rel="stylesheet"]')]
    .some((el) => el.getAttribute(isScript ? 'src' : 'href') === url);
  if (present) return null;
  const el = document.createElement(isScript ? 'script' : 'link');
  if (isScript) {
    el.async = false;  // run in the order added, as the head's would
    el.src = url;
  } else {
    el.rel = 'stylesheet';
    el.href = url;
  }
  const integrity = tag.getAttribute('integrity');
  if (integrity) el.integrity = integrity;
  el.crossOrigin = tag.getAttribute('crossorigin') || 'anonymous';
  const loaded = new Promise((resolve) => {
    el.addEventListener('load', resolve, { once: true });
    el.addEventListener('error', () => {
      console.error('library not loaded: ' + url);
      resolve();
    }, { once: true });
  });
  libraryLoads.set(url, loaded);
  document.head.append(el);
  return loaded;
}

// Resolves once the page's libraries are in; null when they already are.
function pageLibraries(name) {
  const tmpl = document.querySelector('template[data-libraries="' + name + '"]');
  if (!tmpl) return null;
  const pending = [...tmpl.content.children].map(loadLibrary).filter(Boolean);
  return pending.length ? Promise.all(pending) : null;
}

function runMount(mount, root, page) {
  try {
    mount(root, page);
  } catch (e) {
    console.error(e);
  }
}

// Mounts each page root in the document that has no page yet. Content htmx
// is still settling (marked "htmx-added") waits: settling puts the new
// elements' classes and styles back, which would undo what a mount set.
function mountAll() {
  unmountGone();
  document.querySelectorAll('[data-page]').forEach((root) => {
    const name = root.getAttribute('data-page');
    const mount = mounts.get(name);
    if (!mount || live.has(root) || root.closest('.htmx-added')) return;
    const page = makeContext(root);
    live.set(root, page);
    markNav(name);
    const title = root.getAttribute('data-title');
    if (title && document.title !== title) document.title = title;
    if (navigated.has(root)) {
      const heading = root.querySelector('h1');
      if (heading) heading.focus({ preventScroll: true });
    }
    const libraries = pageLibraries(name);
    if (!libraries) runMount(mount, root, page);
    else libraries.then(() => { if (page.alive()) runMount(mount, root, page); });
  });
}

// htmx cleans up each element it swaps out, before removing it.
document.addEventListener('htmx:beforeCleanupElement', (evt) => {
  const page = live.get(evt.target);
  if (!page) return;
  live.delete(evt.target);
  page.unmount();
});
// A swap of the content area is a navigation to the page it brings.
document.addEventListener('htmx:afterSwap', (evt) => {
  const info = evt.detail || {};
  if (!info.target || info.target.id !== 'content') return;
  const headers = info.requestConfig && info.requestConfig.headers;
  const restored = !!headers && headers[RESTORE_HEADER] === 'true';
  info.target.querySelectorAll('[data-page]').forEach((root) => {
    navigated.add(root);
    if (restored) fromHistory.add(root);
  });
});
document.addEventListener('htmx:afterSettle', mountAll);

// Back and forward reload the content area from the server. htmx's own
// restore (a snapshot of the whole body, scripts included) would build a
// second page over the first: this listener, registered before htmx's (it
// sets its own once the document is parsed), ends the event here.
window.addEventListener('popstate', (event) => {
  event.stopImmediatePropagation();
  const path = location.pathname;
  const url = path === '/stats' ? '/stats' : path === '/station' ? '/station' + location.search : '/map';
  htmx.ajax('GET', url, { target: '#content', swap: 'innerHTML', headers: { [RESTORE_HEADER]: 'true' } });
});

// Data blocks: the page's data arrives as JSON, not as a script, so that
// the page's script policy is the same on every page. Parsed once per block.
export function readDataBlock(id) {
  const el = document.getElementById(id);
  if (!el) return undefined;
  if (!('vqValue' in el)) {
    try {
      el.vqValue = JSON.parse(el.textContent);
    } catch (e) {
      el.vqValue = null;
    }
  }
  return el.vqValue;
}

const DARK_QUERY = '(prefers-color-scheme: dark)';
const FALLBACK = {
  light: { text: '#18181b', grid: '#e4e4e7', card: '#ffffff' },
  dark: { text: '#e4e4e7', grid: '#3f3f46', card: '#18181b' },
};

function isDark() {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

// The style kit declares its colours as light-dark(…), which a canvas
// cannot use: let the browser resolve each one through a probe's colour.
export function themeColors() {
  const fb = isDark() ? FALLBACK.dark : FALLBACK.light;
  const root = document.documentElement;
  const rootStyle = getComputedStyle(root);
  // A child of the root element inherits exactly the root's properties.
  const probe = document.createElement('span');
  probe.style.display = 'none';
  root.appendChild(probe);
  const resolve = (prop, fallback) => {
    if (rootStyle.getPropertyValue(prop).trim() === '') return fallback;
    probe.style.color = 'var(' + prop + ')';
    return getComputedStyle(probe).color || fallback;
  };
  const text = resolve('--foreground', fb.text);
  const colors = {
    text: text,
    grid: resolve('--border', fb.grid),
    card: resolve('--card', fb.card),
    cardText: resolve('--card-foreground', text),
  };
  root.removeChild(probe);
  return colors;
}

// Charts.

// The price series' colours, by fuel.
export const FUEL_LINES = {
  regular: { label: 'R\u00e9gulier', line: '#3b82f6', fill: 'rgba(59,130,246,0.1)', band: 'rgba(59,130,246,0.18)' },
  super: { label: 'Super', line: '#f59e0b', fill: 'rgba(245,158,11,0.1)', band: 'rgba(245,158,11,0.18)' },
  diesel: { label: 'Diesel', line: '#22c55e', fill: 'rgba(34,197,94,0.1)', band: 'rgba(34,197,94,0.18)' },
};

function destroyQuietly(chart) {
  try {
    chart.destroy();
  } catch (e) {
    // A chart whose canvas went away with earlier content: nothing left to free.
  }
}

// A point's full time when the chart's data carry `titles`, its axis label
// otherwise.
function pointTitle(items) {
  const item = items[0];
  if (!item) return '';
  const titles = item.chart && item.chart.data ? item.chart.data.titles : null;
  return Array.isArray(titles) && typeof titles[item.dataIndex] === 'string' ? titles[item.dataIndex] : item.label;
}

function centsLabel(ctx) {
  const v = ctx.parsed ? ctx.parsed.y : null;
  const shown = typeof v === 'number' && isFinite(v) ? v.toFixed(1) + '\u00a2/L' : '\u2014';
  return ctx.dataset.label + ' : ' + shown;
}

// The price charts' options in the page's theme:
//   maintainAspectRatio, animation: as Chart.js takes them
//   legendFilter: which datasets get a legend entry
function chartOptions(o) {
  const colors = themeColors();
  const legendLabels = { color: colors.text };
  if (o.legendFilter) legendLabels.filter = o.legendFilter;
  return {
    responsive: true,
    animation: o.animation,
    maintainAspectRatio: o.maintainAspectRatio,
    interaction: { mode: 'index', intersect: false },
    plugins: {
      legend: { position: 'top', labels: legendLabels },
      tooltip: {
        backgroundColor: colors.card,
        titleColor: colors.cardText,
        bodyColor: colors.cardText,
        borderColor: colors.grid,
        borderWidth: 1,
        callbacks: { title: pointTitle, label: centsLabel },
      },
    },
    scales: {
      x: {
        // Level labels, as many as fit: slanted ones are hard to read on a phone.
        ticks: { maxTicksLimit: 10, maxRotation: 0, autoSkip: true, autoSkipPadding: 16, color: colors.text },
        grid: { color: colors.grid },
      },
      y: {
        title: { display: true, text: '\u00a2/L', color: colors.text },
        ticks: { color: colors.text, callback: (value) => value + '\u00a2' },
        grid: { color: colors.grid },
      },
    },
  };
}
