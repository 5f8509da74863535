// The map page: mounts the map on the page's content and wires its parts
// (static/map/: filters, markers and clusters, search, near me, lists, the
// address fragment, pop-ups). Its data comes from the blocks "map-stations"
// and "map-deltas"; `m` below is the one state the parts share.
import { definePage, formatLocalTimeLong, readDataBlock } from './app.js';
import { bindStars } from './favorites.js';
import { decodeChanges, decodeStations } from './map/data.js';
import { byId, setText } from './map/dom.js';
import { bindFilters, setFiltersOpen } from './map/filters.js';
import { bindShare, parseView, readHash, restoreFilters, restoreLimit, scheduleHashWrite } from './map/fragment.js';
import { bindLists, refreshList, scheduleViewList, setListToggle } from './map/lists.js';
import { applyPriceFilter, createClusters, rebuildMarkers } from './map/markers.js';
import { bindNear } from './map/near.js';
import { openSearch, restorePlace, savePlace, trackOrigin } from './map/place.js';
import { bindPopups, openStationAt, showStation, updatePopupPadding } from './map/popups.js';
import { bindSearch, endSearch, searchIndex } from './map/search.js';
import { keepThisPage } from './offline.js';
import { bindSheet } from './map/sheet.js';
import { createPins, drawPins, updateCheapest } from './map/pins.js';
import { bindFocus, controlsFirst } from './map/focus.js';

const OSM_TILES = 'https://{s}.tile.openstreetmap.org/{z}/{x}/{y}.png';
// A tile server of one's own (VORLANE_TILE_URL) arrives in the page shell.
function tileUrl() {
  const meta = document.querySelector('meta[name="vorlane-tile-url"]');
  return (meta && meta.content) || OSM_TILES;
}
const ATTRIBUTION = '\u00a9 <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a>' +
  ' | Donn\u00e9es : <a href="https://www.regie-energie.qc.ca/">R\u00e9gie de l\'\u00e9nergie du Qu\u00e9bec</a>';

function mapState(page, mapEl, stations, deltas) {
  const m = {
    page: page,
    mapEl: mapEl,
    stations: stations,
    deltas: deltas,
    searchIndex: searchIndex(stations),
    // Filters
    fuel: 'regular',
    region: '',
    clusterMode: 'avg',
    priceLimit: Infinity,
    minPrice: 0,
    maxPrice: 300,
    sliderTimer: null,
    // Markers: one per station, in list order; the indexes shown.
    markers: [],
    visible: new Set(),
    // The list: a search, the stations around a position, or the view's.
    searchQuery: null,
    searchTimer: null,
    position: null,
    nearActive: false,
    listToggle: false,
    favoritesToggle: false,
    viewListTimer: null,
    fitTimer: null,
    // The open pop-up and where the focus goes back when it closes.
    openIndex: null,
    popupReturn: null,
    focusPopup: false,
    // Shared by every pop-up: kept current so that auto-pan keeps each one
    // clear of the panels and the legend.
    popupTopLeft: [10, 10],
    popupBottomRight: [10, 10],
    hashTimer: null,
    started: false,
    map: null,
    clusters: null,
    here: null,
    // The list's numbered pins by station index, or the cheapest's mark.
    pins: null,
    rankPins: new Map(),
    listed: false,
    cheapest: null,
  };
  // What the parts ask of each other.
  m.refreshList = () => refreshList(m);
  m.scheduleHashWrite = () => scheduleHashWrite(m);
  m.rebuildMarkers = (fit) => rebuildMarkers(m, fit);
  m.applyPriceFilter = (max, fit) => applyPriceFilter(m, max, fit);
  m.updatePopupPadding = () => updatePopupPadding(m);
  m.showStation = (i, returnTo, withFocus) => showStation(m, i, returnTo, withFocus);
  m.setFiltersOpen = setFiltersOpen;
  m.setListToggle = (on) => setListToggle(m, on);
  m.endSearch = (refresh) => endSearch(m, refresh);
  m.drawPins = (indexes) => drawPins(m, indexes);
  m.updateCheapest = () => updateCheapest(m);
  return m;
}

// A page the worker kept, opened without a network, says how old its
// prices are; a page from the service is kept for such a time.
function offlineOrKept(root) {
  const banner = byId('offline-banner');
  if (root.getAttribute('data-kept') !== 'true') {
    if (banner) banner.hidden = true;
    keepThisPage();
    return;
  }
  if (!banner) return;
  const at = root.getAttribute('data-generated-at');
  banner.textContent = 'Hors ligne \u2014 prix du ' + (at ? formatLocalTimeLong(at) : 'dernier relev\u00e9 gard\u00e9');
  banner.hidden = false;
}

definePage('map', (root, page) => {
  const stationsBlock = readDataBlock('map-stations');
  const stations = decodeStations(stationsBlock);
  const deltas = decodeChanges(readDataBlock('map-deltas'), stations);
  if (stationsBlock !== undefined) {
    page.expose('__stations', stations);
    page.expose('__deltas', deltas);
  }
  const mapEl = byId('map');
  if (!mapEl || typeof L === 'undefined' || typeof L.markerClusterGroup !== 'function') return;

  const m = mapState(page, mapEl, stations, deltas);

  const saved = readHash();
  const view = parseView(saved.vue);
  const map = L.map(mapEl, { zoomControl: false });
  m.map = map;
  page.onUnmount(() => map.remove());
  if (view) map.setView(view.center, view.zoom);
  else map.setView([46.8, -71.2], 7);
  L.control.zoom({ position: 'topright', zoomInTitle: 'Zoom avant', zoomOutTitle: 'Zoom arri\u00e8re' }).addTo(map);
  map.attributionControl.setPrefix('<a href="https://leafletjs.com/">Leaflet</a>');
  L.tileLayer(tileUrl(), { maxZoom: 18, attribution: ATTRIBUTION }).addTo(map);
  controlsFirst(map);
  m.clusters = createClusters(m);
  m.pins = createPins(map);

  const loading = byId('loading');
  if (loading) loading.style.display = 'none';
  setText('map-stats', stations.length + ' stations');

  restoreFilters(m, saved);
  updatePopupPadding(m);
  rebuildMarkers(m, !view);
  restoreLimit(m, saved);

  map.addLayer(m.clusters);
  bindFilters(m);
  bindSearch(m);
  bindNear(m);
  bindLists(m);
  bindSheet(m);
  bindShare(m);
  bindPopups(m);
  bindStars(page, root, () => {
    if (m.favoritesToggle) refreshList(m);
  });
  bindFocus(m);
  map.on('moveend', () => {
    scheduleHashWrite(m);
    scheduleViewList(m);
    updateCheapest(m);
  });
  m.started = true;
  offlineOrKept(root);
  updateCheapest(m);

  if (typeof saved.station === 'string') openStationAt(m, saved.station);
  // Back (or Forward) to the map: the list and the focus as they were.
  if (page.fromHistory) restorePlace(m);
  if (typeof saved.recherche === 'string') openSearch(m, saved.recherche);
  // Kept when the page leaves the map, by a partial navigation or a whole one.
  const chosen = trackOrigin(m);
  page.onUnmount(() => savePlace(m, chosen));
  page.on(window, 'pagehide', () => savePlace(m, chosen));
  // A shared address comes back written as this view reads it.
  if (location.hash) scheduleHashWrite(m);

  page.expose('__mapInvalidate', () => {
    page.later(() => map.invalidateSize(), 50);
  });
});
