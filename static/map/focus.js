// The map's keyboard order: its controls (zoom, attribution) before its
// markers, and only the markers in sight reachable by Tab, so that a few
// presses lead from the panels to the zoom buttons and no focus lands on
// a pin under a panel or off screen.
import { inSight } from './dom.js';

// Leaflet puts its control corners after the panes; their place on screen
// is absolute, so moving them first changes the order alone.
export function controlsFirst(map) {
  const container = map.getContainer();
  const corners = map._controlContainer;
  if (corners && corners.parentNode === container) container.insertBefore(corners, container.firstChild);
}

function fence(m) {
  if (m.fenceFrame !== null) cancelAnimationFrame(m.fenceFrame);
  m.fenceFrame = null;
  if (!m.page.alive()) return;
  const sight = inSight(m.mapEl);
  // Wholly inside the map and the window: focus on a pin half past an edge
  // would pan the map.
  const box = m.mapEl.getBoundingClientRect();
  const left = Math.max(box.left, 0);
  const top = Math.max(box.top, 0);
  const right = Math.min(box.right, window.innerWidth);
  const bottom = Math.min(box.bottom, window.innerHeight);
  // A station drawn as a pin over its own marker is one stop and one name.
  const covered = new Set(m.rankPins.keys());
  if (m.cheapest) covered.add(m.cheapest.stationIndex);
  const icons = m.mapEl.querySelectorAll('.leaflet-marker-icon[tabindex]');
  for (let i = 0; i < icons.length; i++) {
    const el = icons[i];
    const station = el.getAttribute('data-station');
    const hidden = station !== null && covered.has(Number(station));
    if (hidden !== (el.getAttribute('aria-hidden') === 'true')) {
      if (hidden) el.setAttribute('aria-hidden', 'true');
      else el.removeAttribute('aria-hidden');
    }
    const r = el.getBoundingClientRect();
    const shown = r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom &&
      sight(r.left + r.width / 2, r.top + r.height / 2);
    // An element that has the focus keeps its place until it loses it.
    const want = !hidden && (el === document.activeElement || shown) ? '0' : '-1';
    if (el.getAttribute('tabindex') !== want) el.setAttribute('tabindex', want);
  }
}

function scheduleFence(m) {
  if (m.fenceFrame !== null) return;
  m.fenceFrame = requestAnimationFrame(() => fence(m));
}

// Markers come and go with the clusters' animations and the lists; the
// order is checked again after each change of the marker panes or the view.
export function bindFocus(m) {
  m.fenceFrame = null;
  const observer = new MutationObserver(() => scheduleFence(m));
  // Icons are the panes' own children.
  const panes = m.mapEl.querySelectorAll('.leaflet-marker-pane, .leaflet-vorlanePins-pane');
  for (let i = 0; i < panes.length; i++) observer.observe(panes[i], { childList: true });
  m.map.on('moveend', () => scheduleFence(m));
  m.page.on(m.mapEl, 'focusout', () => scheduleFence(m));
  // Panels open and close without a move: Tab itself checks first.
  m.page.on(document, 'keydown', (e) => {
    if (e.key === 'Tab') fence(m);
  }, true);
  m.page.onUnmount(() => {
    observer.disconnect();
    if (m.fenceFrame !== null) cancelAnimationFrame(m.fenceFrame);
  });
  scheduleFence(m);
}
