// Pop-ups: each station's card in the map, kept clear of the panels, with
// the keyboard's way in and out (Enter on a pin opens it with the focus
// inside, Escape closes it and gives the focus back).
import { escapeHtml } from '../app.js';
import { arrowSvg, brandBadgeHtml, directionsUrl, stationCard, stationPageUrl } from '../card.js';
import { starHtml, syncStars } from '../favorites.js';
import { byId, isPhone, reducedMotion } from './dom.js';
import { setSheetFull } from './sheet.js';

function changeHtml(change) {
  if (!change) return '';
  return ' <span style="color:' + change.color + ';font-size:12px;white-space:nowrap;">' + arrowSvg(change) +
    escapeHtml(change.text) + '</span>';
}

// The alert form's opener (static/alerts.js): the station and today's prices.
function alertButtonHtml(st, address) {
  const price = (key) => (Number(st[key]) > 0 ? ' data-' + key + '="' + Number(st[key]) + '"' : '');
  return ' <button type="button" class="alert-open popup-alert" data-address="' + escapeHtml(address) + '" data-name="' +
    escapeHtml(st.name == null ? '' : String(st.name)) + '"' + price('regular') + price('super') + price('diesel') +
    '>Me pr\u00e9venir</button>';
}

export function popupHtml(st, delta) {
  const card = stationCard(st, delta, null);
  let html = '<strong>' + escapeHtml(st.name) + '</strong><br>' + brandBadgeHtml(card.brand) + '<br>' +
    '<a href="' + escapeHtml(directionsUrl(card.address)) + '" target="_blank" rel="noopener">' +
    escapeHtml(card.address) + '</a><br>';
  card.fuels.forEach((f) => {
    html += '<br><strong>' + f.label + ' :</strong> ' + f.price.value + f.price.unit + changeHtml(f.change);
  });
  const page = stationPageUrl(card.address);
  return html + '<br><br><a class="popup-history" href="' + escapeHtml(page) + '" hx-get="' + escapeHtml(page) +
    '" hx-push-url="true" hx-target="#content" hx-swap="innerHTML">Historique</a>' + alertButtonHtml(st, card.address) +
    starHtml(card.address);
}

// Pop-ups clear of the panels: on a phone the panel is folded away and
// the list sits at the bottom; on a wide screen the panels stand at the left.
// The two arrays are shared by every pop-up's auto-pan.
export function updatePopupPadding(m) {
  const box = m.mapEl.getBoundingClientRect();
  const tl = [10, 10];
  const br = [10, 10];
  const shown = (id) => {
    const el = byId(id);
    return el && !el.hidden && el.getClientRects().length > 0 ? el.getBoundingClientRect() : null;
  };
  if (isPhone()) {
    ['search-bar', 'filters-toggle', 'slider-panel'].forEach((id) => {
      const r = shown(id);
      if (r) tl[1] = Math.max(tl[1], r.bottom - box.top + 8);
    });
    ['legend', 'last-updated', 'results-panel'].forEach((id) => {
      const r = shown(id);
      if (r) br[1] = Math.max(br[1], box.bottom - r.top + 8);
    });
  } else {
    ['search-bar', 'slider-panel', 'results-panel'].forEach((id) => {
      const r = shown(id);
      if (r) tl[0] = Math.max(tl[0], r.right - box.left + 10);
    });
    ['legend', 'last-updated'].forEach((id) => {
      const r = shown(id);
      if (r) br[1] = Math.max(br[1], box.bottom - r.top + 10);
    });
  }
  m.popupTopLeft[0] = tl[0];
  m.popupTopLeft[1] = tl[1];
  m.popupBottomRight[0] = br[0];
  m.popupBottomRight[1] = br[1];
}

// Flies to a station and opens its pop-up; returnTo gets the focus back
// when the pop-up closes.
export function showStation(m, i, returnTo, withFocus) {
  const marker = m.markers[i];
  if (!marker || !m.visible.has(i)) return;
  // On a phone the pop-up needs the map: the filters fold, the sheet goes low.
  if (isPhone()) {
    m.setFiltersOpen(false);
    setSheetFull(false);
  }
  updatePopupPadding(m);
  // A listed station has its pin, never inside a cluster: its pop-up opens
  // where the map stands.
  const pin = m.rankPins.get(i);
  if (pin) {
    m.popupReturn = returnTo || null;
    m.focusPopup = !!withFocus;
    pin.openPopup();
    return;
  }
  const st = m.stations[i];
  const open = () => {
    if (!m.page.alive()) return;
    m.clusters.zoomToShowLayer(marker, () => {
      m.popupReturn = returnTo || null;
      m.focusPopup = !!withFocus;
      marker.openPopup();
    });
  };
  const map = m.map;
  const zoom = Math.max(map.getZoom(), 15);
  const target = L.latLng(st.lat, st.lng);
  if (map.getZoom() === zoom && map.getBounds().pad(-0.2).contains(target)) {
    open();
  } else {
    map.once('moveend', open);
    if (reducedMotion()) map.setView(target, zoom, { animate: false });
    else map.flyTo(target, zoom, { duration: 0.5 });
  }
}

// Opens the pop-up of the station at `address` when its pin is shown.
export function openStationAt(m, address) {
  for (let at = 0; at < m.stations.length; at++) {
    if (m.stations[at].address !== address) continue;
    if (m.visible.has(at)) {
      updatePopupPadding(m);
      const marker = m.markers[at];
      m.clusters.zoomToShowLayer(marker, () => {
        if (m.page.alive()) marker.openPopup();
      });
    }
    return;
  }
}

export function bindPopups(m) {
  const page = m.page;
  const onOpen = (e) => {
    const marker = e.propagatedFrom || e.layer;
    m.openIndex = marker && typeof marker.stationIndex === 'number' ? marker.stationIndex : null;
    const el = e.popup.getElement();
    // The pop-up's markup is new each time: let htmx see its link; its
    // star may have changed since it was written.
    if (el && window.htmx) htmx.process(el);
    if (el) syncStars(el);
    const close = el && el.querySelector('.leaflet-popup-close-button');
    if (close) {
      close.setAttribute('aria-label', 'Fermer');
      close.setAttribute('title', 'Fermer');
    }
    if (!m.popupReturn && marker) m.popupReturn = marker;
    if (m.focusPopup && el) {
      const content = el.querySelector('.leaflet-popup-content');
      if (content) {
        content.setAttribute('tabindex', '-1');
        content.focus({ preventScroll: true });
      }
    }
    m.focusPopup = false;
    m.scheduleHashWrite();
  };
  const onClose = (e) => {
    const el = e.popup.getElement();
    let back = m.popupReturn;
    m.popupReturn = null;
    m.openIndex = null;
    m.scheduleHashWrite();
    // The cheapest's mark waits while its own pop-up is open.
    page.later(() => m.updateCheapest(), 0);
    const focusInside = el && el.contains(document.activeElement);
    if (!focusInside && document.activeElement !== document.body) return;
    if (back && typeof back.getElement === 'function') back = back.getElement();
    if (back && back.isConnected) back.focus({ preventScroll: true });
  };
  [m.clusters, m.pins].forEach((layer) => {
    layer.on('popupopen', onOpen);
    layer.on('popupclose', onClose);
  });

  page.on(m.mapEl, 'pointerdown', () => updatePopupPadding(m), true);
  page.on(m.mapEl, 'keydown', (e) => {
    if (e.key === 'Enter' && e.target.classList && e.target.classList.contains('leaflet-marker-icon')) {
      updatePopupPadding(m);
      m.popupReturn = e.target;
      m.focusPopup = true;
    }
  }, true);
  // Escape closes the pop-up wherever the focus is: in it, on its marker, on
  // the list row that opened it. A field that uses Escape itself keeps it.
  page.on(document, 'keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented || m.openIndex === null) return;
    e.preventDefault();
    m.map.closePopup();
  });
}
