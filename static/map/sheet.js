// The list's sheet on a phone: low, with the map usable above it, or at
// full height; its handle toggles the two on a tap or a key, and follows
// a drag, settling on the nearer of the two when let go.
import { byId } from './dom.js';

// A drag shorter than this is a tap.
const DRAG_SLOP = 6;

export function setSheetFull(full) {
  const pageMap = byId('page-map');
  const handle = byId('sheet-handle');
  if (pageMap && pageMap.classList.contains('sheet-full') !== full) pageMap.classList.toggle('sheet-full', full);
  if (handle) handle.setAttribute('aria-expanded', full ? 'true' : 'false');
}

// The sheet's height in both positions, as the style sheet sets them.
function heights(panel, pageMap) {
  const full = pageMap.classList.contains('sheet-full');
  const now = panel.getBoundingClientRect().height;
  pageMap.classList.toggle('sheet-full', !full);
  const other = panel.getBoundingClientRect().height;
  pageMap.classList.toggle('sheet-full', full);
  return full ? { low: other, full: now } : { low: now, full: other };
}

export function bindSheet(m) {
  const page = m.page;
  const handle = byId('sheet-handle');
  const panel = byId('results-panel');
  const pageMap = byId('page-map');
  if (!handle || !panel || !pageMap) return;
  let drag = null;
  let dragged = false;

  page.on(handle, 'click', () => {
    if (dragged) {
      dragged = false;
      return;
    }
    setSheetFull(!pageMap.classList.contains('sheet-full'));
    m.updatePopupPadding();
  });
  page.on(handle, 'pointerdown', (e) => {
    if (e.button !== 0) return;
    const h = heights(panel, pageMap);
    drag = { id: e.pointerId, y: e.clientY, start: panel.getBoundingClientRect().height, low: h.low, full: h.full, moved: false };
    dragged = false;
    handle.setPointerCapture(e.pointerId);
  });
  page.on(handle, 'pointermove', (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    const dy = e.clientY - drag.y;
    if (!drag.moved && Math.abs(dy) < DRAG_SLOP) return;
    drag.moved = true;
    const h = Math.min(drag.full, Math.max(drag.low, drag.start - dy));
    panel.style.transition = 'none';
    panel.style.height = h + 'px';
  });
  const end = (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    const d = drag;
    drag = null;
    if (!d.moved) return;
    dragged = true;
    const h = panel.getBoundingClientRect().height;
    panel.style.height = '';
    panel.style.transition = '';
    setSheetFull(h > (d.low + d.full) / 2);
    m.updatePopupPadding();
  };
  page.on(handle, 'pointerup', end);
  page.on(handle, 'pointercancel', (e) => {
    end(e);
    dragged = false;
  });
}
