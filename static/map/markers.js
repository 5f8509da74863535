// Markers and clusters: one pin per station coloured by its price on the
// scale of the stations in scope, clusters labelled by the chosen mode, and
// the price filter that decides which pins the clusters hold.
import { contrastFg, escapeHtml, priceOf, roundHalfUp } from '../app.js';
import { byId, setText, FUELS, MODE_WORDS } from './dom.js';
import { popupHtml } from './popups.js';

// Same colours, same order as the legend gradient of the page.
const STOPS = [
  [22, 163, 74],
  [101, 163, 13],
  [202, 138, 4],
  [234, 88, 12],
  [220, 38, 38],
];
export const NO_PRICE_COLOR = '#9ca3af';

// Cluster icon geometry by child count; text y is S/2 + 0.38 × F. Labels
// are 12 px at least, larger on the larger clusters.
const CLUSTER_SIZES = [
  { below: 10, size: 44, font: 12, textY: 26.56 },
  { below: 50, size: 52, font: 13, textY: 30.94 },
  { below: Infinity, size: 60, font: 14, textY: 35.32 },
];
// Narrow faces, so that a price's five characters fit a pin.
const LABEL_FONT = "Roboto, Arial, Helvetica, 'DejaVu Sans Condensed', sans-serif";

let NamedIcon = null;

// A div icon whose element carries an accessible name (and a role when
// the marker is not itself a button).
export function namedIcon(options) {
  if (!NamedIcon) {
    NamedIcon = L.DivIcon.extend({
      createIcon: function (old) {
        const el = L.DivIcon.prototype.createIcon.call(this, old);
        if (this.options.name) el.setAttribute('aria-label', this.options.name);
        if (this.options.role) el.setAttribute('role', this.options.role);
        const data = this.options.data || {};
        Object.keys(data).forEach((key) => el.setAttribute('data-' + key, data[key]));
        return el;
      },
    });
  }
  return new NamedIcon(options);
}

export function priceColor(price, min, max) {
  const width = max - min;
  // Every price in scope equal: no position to speak of, take the first stop.
  if (!(width > 0)) return 'rgb(' + STOPS[0].join(',') + ')';
  let t = (price - min) / width;
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  const s = t * 4;
  const i = Math.min(Math.floor(s), 3);
  const f = s - i;
  const a = STOPS[i];
  const b = STOPS[i + 1];
  const rgb = [];
  for (let c = 0; c < 3; c++) rgb.push(roundHalfUp(a[c] + (b[c] - a[c]) * f));
  return 'rgb(' + rgb.join(',') + ')';
}

// A station's pin: 40 px, room for a 12 px price inside its ring.
export const PIN_SIZE = 40;

export function circleSvg(fill, label) {
  return '<svg class="pin-icon" xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 40 40" aria-hidden="true">' +
    '<circle cx="20" cy="20" r="19" fill="' + fill + '" stroke="#fff" stroke-width="2"/>' +
    '<text x="20" y="24.5" text-anchor="middle" fill="' + contrastFg(fill) +
    '" font-size="12" font-weight="700" font-stretch="condensed" font-family="' + LABEL_FONT + '">' +
    escapeHtml(label) + '</text></svg>';
}

function clusterIcon(m, cluster) {
  const n = cluster.getChildCount();
  const children = cluster.getAllChildMarkers();
  const prices = [];
  for (let i = 0; i < children.length; i++) {
    const fp = children[i].fuelPrices;
    const p = fp ? fp[m.fuel] : 0;
    if (typeof p === 'number' && p > 0) prices.push(p);
  }

  let color = NO_PRICE_COLOR;
  let label = String(n);
  let name = 'Groupe de ' + n + ' stations';
  if (prices.length > 0) {
    let shown;
    if (m.clusterMode === 'min') {
      shown = Math.min.apply(null, prices);
    } else if (m.clusterMode === 'max') {
      shown = Math.max.apply(null, prices);
    } else {
      let sum = 0;
      for (let j = 0; j < prices.length; j++) sum += prices[j];
      shown = sum / prices.length;
    }
    color = priceColor(shown, m.minPrice, m.maxPrice);
    label = shown.toFixed(1);
    name += ', ' + MODE_WORDS[m.clusterMode] + ' ' + label + ' \u00a2/L';
  }

  let dims = CLUSTER_SIZES[0];
  for (let k = 0; k < CLUSTER_SIZES.length; k++) {
    if (n < CLUSTER_SIZES[k].below) { dims = CLUSTER_SIZES[k]; break; }
  }
  const S = dims.size;
  const half = S / 2;
  const html = '<svg class="pin-icon" xmlns="http://www.w3.org/2000/svg" width="' + S + '" height="' + S +
    '" viewBox="0 0 ' + S + ' ' + S + '" aria-hidden="true">' +
    '<circle cx="' + half + '" cy="' + half + '" r="' + (half - 2) + '" fill="' + color +
    '" stroke="#fff" stroke-width="2.5"/>' +
    '<text x="' + half + '" y="' + dims.textY + '" text-anchor="middle" fill="' + contrastFg(color) +
    '" font-size="' + dims.font + '" font-weight="700" font-stretch="condensed" font-family="' + LABEL_FONT + '">' + label + '</text></svg>';
  return namedIcon({ html: html, className: '', iconSize: [S, S], iconAnchor: [half, half], name: name });
}

export function createClusters(m) {
  return L.markerClusterGroup({
    maxClusterRadius: 50,
    spiderfyOnMaxZoom: true,
    showCoverageOnHover: false,
    zoomToBoundsOnClick: true,
    disableClusteringAtZoom: 14,
    iconCreateFunction: (cluster) => clusterIcon(m, cluster),
  });
}

function inRegion(m, station) {
  return !m.region || station.region === m.region;
}

export function markerName(st, p) {
  return String(st.name == null ? '' : st.name) + ', ' + (p > 0 ? p.toFixed(1) + ' \u00a2/L' : 'sans prix');
}

export function deltaOf(m, address) {
  if (typeof address !== 'string' || !Object.prototype.hasOwnProperty.call(m.deltas, address)) return null;
  const d = m.deltas[address];
  return d && typeof d === 'object' ? d : null;
}

// New pins for the fuel and region: the scale, the slider and the legend
// follow the prices in scope.
export function rebuildMarkers(m, fitMap) {
  // A filter still pending from the slider belongs to the old markers and range.
  m.page.cancel(m.sliderTimer);
  m.sliderTimer = null;
  if (m.openIndex !== null) m.map.closePopup();
  m.clusters.clearLayers();
  m.visible = new Set();

  const stations = m.stations;
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < stations.length; i++) {
    if (!inRegion(m, stations[i])) continue;
    const sp = priceOf(stations[i], m.fuel);
    if (sp > 0) {
      if (sp < lo) lo = sp;
      if (sp > hi) hi = sp;
    }
  }
  if (lo === Infinity) {
    m.minPrice = 0;
    m.maxPrice = 300;
  } else {
    m.minPrice = lo;
    m.maxPrice = hi;
  }

  const sliderMin = Math.floor(m.minPrice);
  const sliderMax = Math.ceil(m.maxPrice);
  const slider = byId('price-slider');
  if (slider) {
    slider.min = String(sliderMin);
    slider.max = String(sliderMax);
    slider.value = String(sliderMax);
  }
  setText('slider-min', sliderMin + '\u00a2');
  setText('slider-max', sliderMax + '\u00a2');
  setText('slider-label', sliderMax + '\u00a2/L');

  setText('legend-title', 'Prix ' + FUELS[m.fuel].label.toLowerCase() + ' (\u00a2/L)');
  setText('min-price', m.minPrice.toFixed(1) + '\u00a2');
  setText('max-price', m.maxPrice.toFixed(1) + '\u00a2');

  const markers = [];
  for (let k = 0; k < stations.length; k++) {
    const st = stations[k];
    const p = priceOf(st, m.fuel);
    const fill = p > 0 ? priceColor(p, m.minPrice, m.maxPrice) : NO_PRICE_COLOR;
    const label = p > 0 ? p.toFixed(1) : '\u2014';
    const marker = L.marker([st.lat, st.lng], {
      icon: namedIcon({
        html: circleSvg(fill, label),
        className: '',
        iconSize: [PIN_SIZE, PIN_SIZE],
        iconAnchor: [PIN_SIZE / 2, PIN_SIZE / 2],
        popupAnchor: [0, -PIN_SIZE / 2 - 2],
        name: markerName(st, p),
        data: { station: String(k) },
      }),
    });
    marker.fuelPrices = {
      regular: priceOf(st, 'regular'),
      super: priceOf(st, 'super'),
      diesel: priceOf(st, 'diesel'),
    };
    marker.stationIndex = k;
    marker.bindPopup(popupHtml(st, deltaOf(m, st.address)), {
      autoPanPaddingTopLeft: m.popupTopLeft,
      autoPanPaddingBottomRight: m.popupBottomRight,
    });
    markers.push(marker);
  }
  m.markers = markers;

  applyPriceFilter(m, slider ? Number(slider.value) : sliderMax, fitMap);
}

// The pins of the region at or below the price limit (pins without a price
// always), the map fitted to the region when asked.
export function applyPriceFilter(m, priceMax, fitMap) {
  const stations = m.stations;
  m.priceLimit = priceMax;
  const toAdd = [];
  const toRemove = [];
  for (let i = 0; i < stations.length; i++) {
    const p = priceOf(stations[i], m.fuel);
    const visible = inRegion(m, stations[i]) && (p <= 0 || p <= priceMax);
    if (visible && !m.visible.has(i)) {
      toAdd.push(m.markers[i]);
      m.visible.add(i);
    } else if (!visible && m.visible.has(i)) {
      toRemove.push(m.markers[i]);
      m.visible.delete(i);
    }
  }
  if (m.openIndex !== null && !m.visible.has(m.openIndex)) m.map.closePopup();
  if (toRemove.length > 0) m.clusters.removeLayers(toRemove);
  if (toAdd.length > 0) m.clusters.addLayers(toAdd);

  setText('visible-count', m.visible.size + ' / ' + stations.length + ' stations');

  if (fitMap && m.region) {
    const points = [];
    for (let k = 0; k < stations.length; k++) {
      if (stations[k].region === m.region) points.push([stations[k].lat, stations[k].lng]);
    }
    if (points.length > 0) m.map.fitBounds(L.latLngBounds(points), { padding: [40, 40], maxZoom: 13 });
  }
  m.refreshList();
  m.scheduleHashWrite();
}
