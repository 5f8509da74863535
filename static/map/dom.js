// Small helpers of the map page's parts: its elements, the window's kind,
// the fuels and the cluster modes.

export const FUELS = {
  regular: { label: 'R\u00e9gulier' },
  super: { label: 'Super' },
  diesel: { label: 'Diesel' },
};
export const MODE_WORDS = { min: 'prix le plus bas', avg: 'prix moyen', max: 'prix le plus \u00e9lev\u00e9' };
const PHONE_QUERY = '(max-width: 639.98px)';

export function byId(id) {
  return document.getElementById(id);
}

export function setText(id, text) {
  const el = byId(id);
  if (el && el.textContent !== text) el.textContent = text;
}

export function isPhone() {
  return typeof window.matchMedia === 'function' && window.matchMedia(PHONE_QUERY).matches;
}

export function reducedMotion() {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// Marks the button whose `attr` is `value` as the pressed one.
export function setActive(buttons, attr, value) {
  for (let i = 0; i < buttons.length; i++) {
    const on = buttons[i].getAttribute(attr) === value;
    buttons[i].classList.toggle('active', on);
    buttons[i].setAttribute('aria-pressed', on ? 'true' : 'false');
  }
}

export function hasOption(select, value) {
  if (!select || !value) return false;
  for (let i = 0; i < select.options.length; i++) if (select.options[i].value === value) return true;
  return false;
}

export function fuelButtons() {
  return document.querySelectorAll('#page-map .fuel-btn[data-fuel]');
}

export function clusterButtons() {
  return document.querySelectorAll('#page-map .cluster-btn');
}

// The latest duration of each step, for the browser benchmark and the
// browser's own performance tools.
export function note(name, start) {
  if (typeof performance.measure !== 'function') return;
  performance.clearMeasures(name);
  performance.measure(name, { start: start, end: performance.now() });
}

// The panels drawn over the map, as they stand now.
const OVER_MAP = ['search-bar', 'filters-toggle', 'slider-panel', 'results-panel', 'legend', 'last-updated'];

// Whether a point of the page (client coordinates) shows the map: inside
// its box and the window, under none of the panels but those of `ignore`.
export function inSight(mapEl, ignore) {
  const box = mapEl.getBoundingClientRect();
  const left = Math.max(box.left, 0);
  const top = Math.max(box.top, 0);
  const right = Math.min(box.right, window.innerWidth);
  const bottom = Math.min(box.bottom, window.innerHeight);
  const covers = [];
  for (let i = 0; i < OVER_MAP.length; i++) {
    if (ignore && ignore.indexOf(OVER_MAP[i]) >= 0) continue;
    const el = byId(OVER_MAP[i]);
    if (el && !el.hidden && el.getClientRects().length > 0) covers.push(el.getBoundingClientRect());
  }
  return (x, y) => {
    if (!(x >= left && x <= right && y >= top && y <= bottom)) return false;
    for (let k = 0; k < covers.length; k++) {
      const r = covers[k];
      if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return false;
    }
    return true;
  };
}
