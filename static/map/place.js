// Where the user was on the map, for coming back to it with Back: the
// search text and its list, the "Liste" mode or the stations around the
// position, and the row or marker that led away. Kept in sessionStorage
// only (a place is nobody else's business, so never in the address); a
// value that does not read is left out on its own.
import { byId, hasOption } from './dom.js';
import { markPosition } from './near.js';
import { parseQuery } from './search.js';

const KEY = 'vorlane:map-place';
const SEARCH_MAX = 200;
const LISTS = ['search', 'near', 'view'];

function storage() {
  try {
    return window.sessionStorage;
  } catch (e) {
    return null;  // storage refused (a privacy setting)
  }
}

function currentList(m) {
  if (m.searchQuery !== null) return 'search';
  if (m.nearActive && m.position) return 'near';
  return m.listToggle ? 'view' : null;
}

// The row or marker the user went on from: the last one chosen for the
// open pop-up's station, or else a row that holds the focus.
function origin(m, chosen) {
  const active = document.activeElement;
  const row = active && active.closest ? active.closest('#results .result-row') : null;
  let at = null;
  if (m.openIndex !== null) at = chosen && chosen.index === m.openIndex ? chosen : { index: m.openIndex, from: 'marker' };
  else if (row) at = { index: Number(row.getAttribute('data-index')), from: 'row' };
  const st = at ? m.stations[at.index] : null;
  return st ? { address: String(st.address), from: at.from } : null;
}

// Remembers which row or marker the user chose last.
export function trackOrigin(m) {
  const chosen = { index: null, from: null };
  const results = byId('results');
  if (results) {
    m.page.on(results, 'click', (e) => {
      const row = e.target.closest ? e.target.closest('.result-row') : null;
      if (row) Object.assign(chosen, { index: Number(row.getAttribute('data-index')), from: 'row' });
    }, true);
  }
  // A marker's or pin's click, by pointer or by Enter (the library fires it for both).
  const onMarker = (e) => {
    const marker = e.propagatedFrom || e.layer;
    if (marker && typeof marker.stationIndex === 'number') Object.assign(chosen, { index: marker.stationIndex, from: 'marker' });
  };
  [m.clusters, m.pins].forEach((layer) => {
    if (layer) layer.on('click', onMarker);
  });
  return chosen;
}

export function savePlace(m, chosen) {
  const store = storage();
  if (!store || !m.started) return;
  const radius = byId('near-radius');
  const place = {
    list: currentList(m),
    search: m.searchQuery,
    position: m.position ? { lat: m.position.lat, lng: m.position.lng } : null,
    radius: radius ? radius.value : null,
    origin: origin(m, chosen),
  };
  try {
    store.setItem(KEY, JSON.stringify(place));
  } catch (e) {
    // Storage full or refused: the place is simply not kept.
  }
}

function readPlace() {
  const store = storage();
  let place = null;
  try {
    place = store ? JSON.parse(store.getItem(KEY)) : null;
  } catch (e) {
    place = null;
  }
  return place && typeof place === 'object' ? place : {};
}

function validPosition(p) {
  return !!p && typeof p === 'object' && typeof p.lat === 'number' && typeof p.lng === 'number' &&
    Math.abs(p.lat) <= 90 && Math.abs(p.lng) <= 180;
}

function stationIndex(m, address) {
  if (typeof address !== 'string') return -1;
  for (let i = 0; i < m.stations.length; i++) if (m.stations[i].address === address) return i;
  return -1;
}

// The list as it was, drawn over the view the address restored: the
// search does not move the map this time.
function restoreList(m, place) {
  const list = LISTS.indexOf(place.list) >= 0 ? place.list : null;
  const radius = byId('near-radius');
  if (hasOption(radius, place.radius)) radius.value = place.radius;
  if (validPosition(place.position)) markPosition(m, place.position.lat, place.position.lng);
  const search = byId('station-search');
  if (list === 'search' && typeof place.search === 'string' && place.search.length <= SEARCH_MAX &&
      !parseQuery(place.search).empty && search) {
    search.value = place.search;
    m.searchQuery = place.search;
  } else if (list === 'near' && m.position) {
    m.nearActive = true;
  } else if (list === 'view') {
    m.setListToggle(true);
  } else {
    return;
  }
  m.refreshList();
  m.page.cancel(m.fitTimer);
  m.fitTimer = null;
}

// The focus back on the row or marker that led away.
function restoreFocus(m, place) {
  const o = place.origin && typeof place.origin === 'object' ? place.origin : {};
  const i = stationIndex(m, o.address);
  if (i < 0) return;
  if (o.from === 'row') {
    const row = document.querySelector('#results .result-row[data-index="' + i + '"]');
    if (!row) return;
    row.focus({ preventScroll: false });
    if (m.openIndex === i || m.openIndex === null) m.popupReturn = row;
    return;
  }
  if (o.from !== 'marker' || !m.visible.has(i)) return;
  // The station's pin where it has one (a listed rank, the cheapest's mark), else its marker.
  const pin = m.rankPins && m.rankPins.get(i) ? m.rankPins.get(i)
    : m.cheapest && m.cheapest.stationIndex === i ? m.cheapest : null;
  const pinEl = pin && pin.getElement();
  if (pinEl) {
    pinEl.focus({ preventScroll: true });
    m.popupReturn = pin;
    return;
  }
  const marker = m.markers[i];
  m.clusters.zoomToShowLayer(marker, () => {
    const el = marker.getElement();
    if (!m.page.alive() || !el) return;
    el.focus({ preventScroll: true });
    m.popupReturn = marker;
  });
}

export function restorePlace(m) {
  const place = readPlace();
  restoreList(m, place);
  restoreFocus(m, place);
}

// "#recherche" (the link of a page that found no station): the search
// field, ready for typing, with the words that follow it if any.
export function openSearch(m, words) {
  const search = byId('station-search');
  if (!search) return;
  if (search.getClientRects().length === 0) m.setFiltersOpen(true);
  if (typeof words === 'string' && words.length <= SEARCH_MAX && !parseQuery(words).empty) {
    search.value = words;
    m.searchQuery = words;
    m.refreshList();
  }
  search.focus();
}
