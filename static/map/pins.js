// The cheapest in plain sight. While a list is shown its stations are
// numbered pins in list order, in a pane above every other marker and
// outside the clusters; without a list the cheapest station in sight for
// the fuel, among those the filters keep, stands on its own with a mark.
import { contrastFg, escapeHtml, priceOf } from '../app.js';
import { inSight, isPhone } from './dom.js';
import { circleSvg, deltaOf, markerName, namedIcon, priceColor, NO_PRICE_COLOR, PIN_SIZE } from './markers.js';
import { popupHtml } from './popups.js';

const PANE = 'vorlanePins';
const RANK_SIZE = 42;
// More than a window's height of pixel rows.
const RANK_Z = 10000;

// The pins' layer, with a pane of its own: above the markers for the eye,
// before them for the keyboard.
export function createPins(map) {
  const pane = map.createPane(PANE);
  pane.style.zIndex = '640'; // over the markers (600), under the pop-ups (700)
  const markerPane = map.getPane('markerPane');
  markerPane.parentNode.insertBefore(pane, markerPane);
  return L.featureGroup().addTo(map);
}

function priceLabel(m, i) {
  const p = priceOf(m.stations[i], m.fuel);
  return { p: p, text: p > 0 ? p.toFixed(1) : '\u2014', fill: p > 0 ? priceColor(p, m.minPrice, m.maxPrice) : NO_PRICE_COLOR };
}

function pinMarker(m, i, icon, zIndexOffset) {
  const st = m.stations[i];
  const marker = L.marker([st.lat, st.lng], { icon: icon, pane: PANE, zIndexOffset: zIndexOffset });
  marker.stationIndex = i;
  // Written when it opens: a list redraws its pins at every keystroke.
  marker.bindPopup(() => popupHtml(st, deltaOf(m, st.address)), {
    autoPanPaddingTopLeft: m.popupTopLeft,
    autoPanPaddingBottomRight: m.popupBottomRight,
  });
  return marker;
}

function rankIcon(m, i, rank) {
  const st = m.stations[i];
  const price = priceLabel(m, i);
  const half = RANK_SIZE / 2;
  return namedIcon({
    html: '<span class="rank-num" aria-hidden="true">' + rank + '</span>' +
      // The price is drawn by the style sheet: the name says it after the station's.
      '<span class="rank-price" aria-hidden="true" data-price="' + escapeHtml(price.text) + '" style="background:' +
      price.fill + ';color:' + contrastFg(price.fill) + '"></span>',
    className: 'rank-pin',
    iconSize: [RANK_SIZE, RANK_SIZE],
    iconAnchor: [half, half],
    popupAnchor: [0, -half - 2],
    name: rank + ', ' + markerName(st, price.p),
    data: { rank: String(rank), address: String(st.address == null ? '' : st.address) },
  });
}

function cheapestIcon(m, i) {
  const st = m.stations[i];
  const price = priceLabel(m, i);
  return namedIcon({
    html: circleSvg(price.fill, price.text) + '<span class="cheapest-tag" aria-hidden="true"></span>',
    className: 'cheapest-mark',
    iconSize: [PIN_SIZE, PIN_SIZE],
    iconAnchor: [PIN_SIZE / 2, PIN_SIZE / 2],
    popupAnchor: [0, -PIN_SIZE / 2 - 2],
    name: markerName(st, price.p) + ', le moins cher de la vue',
    data: { address: String(st.address == null ? '' : st.address) },
  });
}

// An open pop-up on a pin keeps it: redrawing would close it under the user.
function popupOpenOn(marker) {
  return !!marker && marker.isPopupOpen();
}

// The numbered pins of the list `indexes` (in list order), or, with null,
// the mark of the cheapest station in sight.
export function drawPins(m, indexes) {
  if (!m.pins) return;
  m.listed = indexes !== null;
  if (indexes === null) {
    clearRanks(m);
    updateCheapest(m);
    return;
  }
  dropCheapest(m);
  const keep = new Map();
  for (let k = 0; k < indexes.length; k++) {
    const i = indexes[k];
    const rank = k + 1;
    const price = priceLabel(m, i);
    const key = rank + '|' + price.text + '|' + price.fill;
    let pin = m.rankPins.get(i);
    // Rank 1 over rank 2 wherever they overlap: Leaflet adds the pixel row.
    const z = (indexes.length - k) * RANK_Z;
    if (pin && pin.pinKey !== key) {
      pin.setIcon(rankIcon(m, i, rank));
      pin.setZIndexOffset(z);
    } else if (!pin) {
      pin = pinMarker(m, i, rankIcon(m, i, rank), z);
      m.pins.addLayer(pin);
    }
    pin.pinKey = key;
    keep.set(i, pin);
  }
  m.rankPins.forEach((pin, i) => {
    if (!keep.has(i)) m.pins.removeLayer(pin);
  });
  m.rankPins = keep;
}

function clearRanks(m) {
  if (m.rankPins.size === 0) return;
  m.rankPins.forEach((pin) => m.pins.removeLayer(pin));
  m.rankPins = new Map();
}

function dropCheapest(m) {
  if (!m.cheapest) return;
  m.pins.removeLayer(m.cheapest);
  m.cheapest = null;
}

// The station with the lowest price for the fuel among those shown whose
// position is in sight, by price and then list order; -1 for none.
function cheapestInSight(m) {
  const map = m.map;
  // A phone's filters unfold over the map for a moment: what they cover
  // is still the view.
  const sight = inSight(m.mapEl, isPhone() ? ['slider-panel'] : null);
  const origin = m.mapEl.getBoundingClientRect();
  let best = -1;
  let bestPrice = Infinity;
  m.visible.forEach((i) => {
    const st = m.stations[i];
    const p = priceOf(st, m.fuel);
    if (!(p > 0) || p > bestPrice || (p === bestPrice && i > best)) return;
    const pt = map.latLngToContainerPoint([st.lat, st.lng]);
    if (!sight(origin.left + pt.x, origin.top + pt.y)) return;
    best = i;
    bestPrice = p;
  });
  return best;
}

export function updateCheapest(m) {
  // A map taken down with its page closes its pop-up on the way out.
  if (!m.pins || !m.started || !m.page.alive() || m.listed || popupOpenOn(m.cheapest)) return;
  const i = cheapestInSight(m);
  const key = i < 0 ? null : i + '|' + m.fuel + '|' + m.minPrice + '|' + m.maxPrice;
  if (m.cheapest && m.cheapest.pinKey === key) return;
  dropCheapest(m);
  if (i < 0) return;
  m.cheapest = pinMarker(m, i, cheapestIcon(m, i), 0);
  m.cheapest.pinKey = key;
  m.pins.addLayer(m.cheapest);
}
