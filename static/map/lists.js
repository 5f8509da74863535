// The result list: a search while the field holds words, else the
// stations around a known position, else (on demand) the favourites or the
// stations of the view; on a phone it is a sheet at the bottom.
import { escapeHtml, formatPrice, priceOf } from '../app.js';
import { arrowSvg, brandBadgeHtml, changeOf } from '../card.js';
import { favorites, setFavorite } from '../favorites.js';
import { byId, isPhone, note, setText } from './dom.js';
import { distanceTo, nearList, setWiden } from './near.js';
import { searchMatches } from './search.js';
import { setSheetFull } from './sheet.js';

const LIST_MAX = 50;
const FIT_DELAY = 250;
const VIEW_LIST_DELAY = 150;
// Around a position the streets stay readable.
const NEAR_MAX_ZOOM = 14;
const PIN_ROOM = 20;
const PIN_PRICE_ROOM = 44;
// The one button of each row: a station's, or the remove button of a
// favourite gone from the feed.
const ROW_BUTTONS = '.result-row, .fav-remove';

// By price for the current fuel, stations without one last, then by
// distance when a position is known, then in list order.
function priceOrder(m) {
  return (a, b) => {
    const pa = priceOf(m.stations[a], m.fuel);
    const pb = priceOf(m.stations[b], m.fuel);
    if ((pa > 0) !== (pb > 0)) return pa > 0 ? -1 : 1;
    if (pa !== pb) return pa - pb;
    if (m.position) {
      const d = distanceTo(m, a) - distanceTo(m, b);
      if (d !== 0) return d;
    }
    return a - b;
  };
}

function listMode(m) {
  if (m.searchQuery !== null) return 'search';
  if (m.nearActive && m.position) return 'near';
  if (m.favoritesToggle) return 'favorites';
  if (m.listToggle) return 'view';
  return null;
}

function countStatus(found, none) {
  if (found.length === 0) return none;
  if (found.length > LIST_MAX) return LIST_MAX + ' premi\u00e8res sur ' + found.length + ' stations';
  return found.length === 1 ? '1 station' : found.length + ' stations';
}

function searchList(m) {
  const { found, hidden } = searchMatches(m);
  found.sort(priceOrder(m));
  const none = hidden > 0 ? 'Aucune station trouv\u00e9e avec les filtres actuels.' : 'Aucune station trouv\u00e9e.';
  return { indexes: found.slice(0, LIST_MAX), title: 'R\u00e9sultats', status: countStatus(found, none), fit: true };
}

function viewList(m) {
  const bounds = m.map.getBounds();
  const found = [];
  m.visible.forEach((i) => {
    if (bounds.contains([m.stations[i].lat, m.stations[i].lng])) found.push(i);
  });
  found.sort(priceOrder(m));
  return {
    indexes: found.slice(0, LIST_MAX),
    title: 'Stations de la vue',
    status: countStatus(found, 'Aucune station dans cette vue.'),
  };
}

// Every favourite the filters show, by price; those no longer in the feed
// after them, each with its remove button.
function favoritesList(m) {
  const at = new Map();
  m.stations.forEach((st, i) => {
    if (!at.has(st.address)) at.set(st.address, i);
  });
  const found = [];
  const gone = [];
  let hidden = 0;
  favorites().forEach((address) => {
    const i = at.get(address);
    if (i === undefined) gone.push(address);
    else if (m.visible.has(i)) found.push(i);
    else hidden++;
  });
  found.sort(priceOrder(m));
  gone.sort();
  const all = found.length + gone.length + hidden;
  let status = all === 1 ? '1 favori' : all + ' favoris';
  if (all === 0) {
    status = 'Aucun favori\u00a0: touchez l\u2019\u00e9toile d\u2019une station, dans sa bulle sur la carte ou sur sa page,' +
      ' pour la retrouver ici.';
  } else if (hidden > 0) {
    status += ' (' + hidden + (hidden === 1 ? ' masqu\u00e9' : ' masqu\u00e9s') + ' par les filtres)';
  }
  return { indexes: found, gone: gone, title: 'Favoris', status: status, changes: true };
}

function changeHtml(m, st) {
  const delta = m.deltas[st.address];
  const change = delta ? changeOf(delta[m.fuel], delta.elapsedHours) : null;
  if (!change) return '';
  return '<span class="result-change" style="color:' + change.color + '">' + arrowSvg(change) +
    escapeHtml(change.text) + '</span>';
}

function goneRowHtml(address, first) {
  return '<li data-address="' + escapeHtml(address) + '" class="result-gone">' +
    '<span class="result-price">\u2014</span>' +
    '<span class="result-main"><span class="result-name">' + escapeHtml(address) + '</span>' +
    '<span class="result-address">plus dans le relev\u00e9</span></span>' +
    '<button type="button" class="fuel-btn fav-remove" data-address="' + escapeHtml(address) + '"' +
    (first ? '' : ' tabindex="-1"') + ' aria-label="Retirer des favoris\u00a0: ' + escapeHtml(address) + '">Retirer</button></li>';
}

// One row is a stop of the Tab key, the arrows move between them: the
// list costs two presses on the way to the map, whatever its length.
function rowHtml(m, i, first, withChange) {
  const st = m.stations[i];
  const d = distanceTo(m, i);
  return '<li data-address="' + escapeHtml(st.address) + '">' +
    '<button type="button" class="result-row" data-index="' + i + '"' + (first ? '' : ' tabindex="-1"') + '>' +
    '<span class="result-price">' + formatPrice(priceOf(st, m.fuel)) + '</span>' +
    '<span class="result-main"><span class="result-name">' + escapeHtml(st.name) + '</span> ' +
    brandBadgeHtml(st.brand == null ? '' : String(st.brand)) +
    '<span class="result-address">' + escapeHtml(st.address) + '</span>' + (withChange ? changeHtml(m, st) : '') +
    '</span>' +
    (d === null ? '' : '<span class="result-distance">' + d.toFixed(1) + ' km</span>') +
    '</button></li>';
}

export function refreshList(m) {
  const mode = listMode(m);
  const panel = byId('results-panel');
  const pageMap = byId('page-map');
  if (mode !== 'near' && !m.nearActive) setWiden(null);
  if (!panel) return;
  if (mode === null) {
    if (!panel.hidden) panel.hidden = true;
    if (pageMap && pageMap.classList.contains('sheet-open')) pageMap.classList.remove('sheet-open');
    setSheetFull(false);
    m.drawPins(null);
    const skip = byId('to-list');
    if (skip && !skip.hidden) skip.hidden = true;
    return;
  }
  // A list that appears on a phone takes the room of the folded filters.
  if (panel.hidden && isPhone()) m.setFiltersOpen(false);
  const t0 = performance.now();
  const list = mode === 'search' ? searchList(m) : mode === 'near' ? nearList(m, priceOrder(m))
    : mode === 'favorites' ? favoritesList(m) : viewList(m);
  note('vorlane:match', t0);
  const t1 = performance.now();
  let html = '';
  for (let k = 0; k < list.indexes.length; k++) html += rowHtml(m, list.indexes[k], k === 0, list.changes);
  if (list.gone) list.gone.forEach((address, k) => { html += goneRowHtml(address, k + list.indexes.length === 0); });
  const ol = byId('results');
  // Keep keyboard focus on the list when its rows are redrawn: on the same
  // station's row while it is still listed.
  const hadFocus = ol && ol.contains(document.activeElement);
  const focusedRow = hadFocus && document.activeElement.closest ? document.activeElement.closest('.result-row') : null;
  const focusedIndex = focusedRow ? focusedRow.getAttribute('data-index') : null;
  if (ol) ol.innerHTML = html;
  if (hadFocus && ol.firstElementChild) {
    const same = focusedIndex === null ? null : ol.querySelector('.result-row[data-index="' + focusedIndex + '"]');
    (same || ol.querySelector(ROW_BUTTONS)).focus();
  }
  setText('results-title', list.title);
  setText('results-status', list.status);
  // Only real changes: a class on the page restyles every marker.
  if (panel.hidden) panel.hidden = false;
  const skip = byId('to-list');
  if (skip && skip.hidden) skip.hidden = false;
  if (pageMap && !pageMap.classList.contains('sheet-open')) pageMap.classList.add('sheet-open');
  m.drawPins(list.indexes);
  note('vorlane:rows', t1);
  if (list.fit) scheduleFit(m, list.indexes, mode);
}

// The map shows the listed stations (and the user, around a position) in
// the part of it that the panels leave clear. It follows a search once the
// typing pauses: moving it costs far more than the list.
function scheduleFit(m, indexes, mode) {
  m.page.cancel(m.fitTimer);
  m.fitTimer = null;
  const points = indexes.map((i) => [m.stations[i].lat, m.stations[i].lng]);
  if (mode === 'near') points.push([m.position.lat, m.position.lng]);
  if (points.length === 0) return;
  m.fitTimer = m.page.later(() => {
    m.fitTimer = null;
    // A pop-up opened meanwhile (a row chosen) keeps the map where it is.
    if (!m.page.alive() || listMode(m) !== mode || m.openIndex !== null) return;
    const t0 = performance.now();
    m.updatePopupPadding();
    // Room for the numbered pins, whose price stands to their right.
    const tl = [m.popupTopLeft[0] + PIN_ROOM, m.popupTopLeft[1] + PIN_ROOM];
    const br = [m.popupBottomRight[0] + PIN_ROOM + PIN_PRICE_ROOM, m.popupBottomRight[1] + PIN_ROOM];
    m.map.fitBounds(L.latLngBounds(points), {
      paddingTopLeft: tl, paddingBottomRight: br, maxZoom: mode === 'near' ? NEAR_MAX_ZOOM : 15,
    });
    note('vorlane:fit', t0);
  }, mode === 'search' ? FIT_DELAY : 0);
}

// The list of the view follows the map once it stops moving.
export function scheduleViewList(m) {
  if (listMode(m) !== 'view') return;
  m.page.cancel(m.viewListTimer);
  m.viewListTimer = m.page.later(() => {
    m.viewListTimer = null;
    if (m.page.alive() && listMode(m) === 'view') refreshList(m);
  }, VIEW_LIST_DELAY);
}

function showPressed(id, on) {
  const btn = byId(id);
  if (btn) {
    btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    btn.classList.toggle('active', on);
  }
}

// "Liste" and "Favoris" take turns: turning one on, or the list off, turns
// the favourites off.
export function setListToggle(m, on) {
  m.listToggle = on;
  m.favoritesToggle = false;
  showPressed('list-toggle', on);
  showPressed('favorites-toggle', false);
}

function setFavoritesToggle(m, on) {
  m.listToggle = false;
  m.favoritesToggle = on;
  showPressed('list-toggle', false);
  showPressed('favorites-toggle', on);
}

// Whichever list button was pressed: the near list and the search give way.
function listButton(m, set, on) {
  set(m, on);
  if (on) {
    m.nearActive = false;
    m.endSearch(false);
    if (isPhone()) m.setFiltersOpen(false);
  }
  refreshList(m);
}

export function bindLists(m) {
  const page = m.page;
  const listBtn = byId('list-toggle');
  if (listBtn) page.on(listBtn, 'click', () => listButton(m, setListToggle, !m.listToggle));
  const favBtn = byId('favorites-toggle');
  if (favBtn) page.on(favBtn, 'click', () => listButton(m, setFavoritesToggle, !m.favoritesToggle));
  const closeList = byId('results-close');
  if (closeList) {
    page.on(closeList, 'click', () => {
      setListToggle(m, false);
      m.nearActive = false;
      m.endSearch(false);
      refreshList(m);
    });
  }

  const skip = byId('to-list');
  if (skip) {
    page.on(skip, 'click', (e) => {
      // The address's fragment holds the view: the link only moves the focus.
      e.preventDefault();
      const target = document.querySelector('#results :is(' + ROW_BUTTONS + '):not([tabindex])') || byId('results-close');
      if (target) target.focus();
    });
  }

  const results = byId('results');
  if (!results) return;
  page.on(results, 'click', (e) => {
    const remove = e.target.closest ? e.target.closest('.fav-remove') : null;
    if (remove) {
      setFavorite(remove.getAttribute('data-address') || '', false);
      refreshList(m);
      return;
    }
    const row = e.target.closest ? e.target.closest('.result-row') : null;
    if (!row) return;
    // A click from Enter or Space has no pointer position.
    m.showStation(Number(row.getAttribute('data-index')), row, e.detail === 0);
  });
  page.on(results, 'keydown', (e) => {
    const rows = results.querySelectorAll(ROW_BUTTONS);
    const at = Array.prototype.indexOf.call(rows, document.activeElement);
    if (at < 0) return;
    let to = -1;
    if (e.key === 'ArrowDown') to = Math.min(at + 1, rows.length - 1);
    else if (e.key === 'ArrowUp') to = Math.max(at - 1, 0);
    else if (e.key === 'Home') to = 0;
    else if (e.key === 'End') to = rows.length - 1;
    if (to >= 0) {
      e.preventDefault();
      rows[to].focus();
    }
  });
  page.on(results, 'focusin', (e) => {
    const row = e.target.closest ? e.target.closest(ROW_BUTTONS) : null;
    if (!row || row.getAttribute('tabindex') === null) return;
    const stop = results.querySelector(':is(' + ROW_BUTTONS + '):not([tabindex])');
    if (stop) stop.setAttribute('tabindex', '-1');
    row.removeAttribute('tabindex');
  });
}
