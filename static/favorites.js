// Favourite stations, kept in this browser only (localStorage) by station
// address, and their star buttons: in the map's pop-ups and on the station
// page. A stored value that does not read as a list of addresses counts as
// no favourite; the next change writes a good one over it.
import { escapeHtml } from './format.js';

const KEY = 'vorlane-favorites';
const ADD = 'Ajouter aux favoris';
const REMOVE = 'Retirer des favoris';

export function favorites() {
  let list;
  try {
    list = JSON.parse(localStorage.getItem(KEY) || '[]');
  } catch (e) {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return [...new Set(list.filter((a) => typeof a === 'string' && a !== ''))];
}

export function isFavorite(address) {
  return favorites().includes(address);
}

// Adds or removes one; false when the browser keeps nothing (storage off).
export function setFavorite(address, on) {
  const list = favorites().filter((a) => a !== address);
  if (on) list.push(address);
  try {
    localStorage.setItem(KEY, JSON.stringify(list));
    return true;
  } catch (e) {
    return false;
  }
}

const STAR = '<svg width="18" height="18" viewBox="0 0 24 24" stroke="currentColor" stroke-width="2"' +
  ' stroke-linejoin="round" aria-hidden="true"><polygon points="12 2 15.09 8.26 22 9.27 17 14.14 18.18 21.02' +
  ' 12 17.77 5.82 21.02 7 14.14 2 9.27 8.91 8.26 12 2"/></svg>';

function showState(button, on) {
  button.setAttribute('aria-pressed', on ? 'true' : 'false');
  button.setAttribute('aria-label', on ? REMOVE : ADD);
  button.title = on ? REMOVE : ADD;
}

// The star of one station, in its current state.
export function starHtml(address) {
  const on = isFavorite(address);
  const label = on ? REMOVE : ADD;
  return '<button type="button" class="fav-toggle" data-address="' + escapeHtml(address) + '" aria-pressed="' + on +
    '" aria-label="' + label + '" title="' + label + '">' + STAR + '</button>';
}

// Every star under root shows its station's state.
export function syncStars(root) {
  const list = favorites();
  root.querySelectorAll('.fav-toggle').forEach((b) => showState(b, list.includes(b.getAttribute('data-address'))));
}

// A click on any star under root toggles its station; a change made in
// another tab redraws them too. changed() follows every change.
export function bindStars(page, root, changed) {
  page.on(root, 'click', (e) => {
    const b = e.target.closest ? e.target.closest('.fav-toggle') : null;
    if (!b || !root.contains(b)) return;
    const address = b.getAttribute('data-address') || '';
    if (!address) return;
    setFavorite(address, !isFavorite(address));
    syncStars(root);
    if (changed) changed();
  });
  page.on(window, 'storage', (e) => {
    if (e.key !== KEY && e.key !== null) return;
    syncStars(root);
    if (changed) changed();
  });
}
