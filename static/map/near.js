// "Autour de moi": the user's position on the map and the cheapest
// stations within the chosen radius.
import { priceOf } from '../app.js';
import { byId, hasOption, isPhone, setText } from './dom.js';
import { namedIcon } from './markers.js';

const RADII = [5, 10, 25, 50];
const NEAR_COUNT = 10;
const EARTH_RADIUS_KM = 6371.0088;

function distanceKm(lat1, lng1, lat2, lng2) {
  const rad = Math.PI / 180;
  const dLat = (lat2 - lat1) * rad;
  const dLng = (lng2 - lng1) * rad;
  const a = Math.sin(dLat / 2) * Math.sin(dLat / 2) +
    Math.cos(lat1 * rad) * Math.cos(lat2 * rad) * Math.sin(dLng / 2) * Math.sin(dLng / 2);
  return 2 * EARTH_RADIUS_KM * Math.asin(Math.min(1, Math.sqrt(a)));
}

// Kilometres from the user to station i, or null while no position is known.
export function distanceTo(m, i) {
  const p = m.position;
  return p ? distanceKm(p.lat, p.lng, m.stations[i].lat, m.stations[i].lng) : null;
}

function radiusKm() {
  const select = byId('near-radius');
  const r = select ? Number(select.value) : 10;
  return RADII.indexOf(r) >= 0 ? r : 10;
}

function setNearStatus(text) {
  setText('near-status', text);
}

// The button offering the next radius after `radius`, hidden for null or the largest.
export function setWiden(radius) {
  const btn = byId('near-widen');
  if (!btn) return;
  let next = null;
  if (radius !== null) {
    for (let i = 0; i < RADII.length; i++) {
      if (RADII[i] > radius) { next = RADII[i]; break; }
    }
  }
  if (btn.hidden !== (next === null)) btn.hidden = next === null;
  if (next !== null) {
    btn.textContent = '\u00c9largir \u00e0 ' + next + ' km';
    btn.setAttribute('data-radius', String(next));
  }
}

// The shown stations with a price within the radius, sorted by `byPrice`.
export function nearList(m, byPrice) {
  const radius = radiusKm();
  const found = [];
  m.visible.forEach((i) => {
    if (priceOf(m.stations[i], m.fuel) > 0 && distanceTo(m, i) <= radius) found.push(i);
  });
  found.sort(byPrice);
  if (found.length === 0) {
    setNearStatus('Aucune station \u00e0 moins de ' + radius + ' km.');
    setWiden(radius);
  } else {
    setNearStatus('');
    setWiden(null);
  }
  return {
    indexes: found.slice(0, NEAR_COUNT),
    title: 'Les moins ch\u00e8res \u00e0 moins de ' + radius + ' km',
    status: found.length === 0 ? 'Aucune station \u00e0 moins de ' + radius + ' km.' : '',
    fit: true,
  };
}

// The user's position and its dot on the map.
export function markPosition(m, lat, lng) {
  m.position = { lat: lat, lng: lng };
  if (m.here) {
    m.here.setLatLng([lat, lng]);
  } else {
    m.here = L.marker([lat, lng], {
      icon: namedIcon({
        html: '<span class="here-dot" aria-hidden="true"></span>',
        className: 'here-icon',
        iconSize: [22, 22],
        iconAnchor: [11, 11],
        name: 'Vous \u00eates ici',
        role: 'img',
      }),
      keyboard: false,
      interactive: false,
      zIndexOffset: 1000,
    }).addTo(m.map);
  }
}

function showPosition(m, lat, lng) {
  markPosition(m, lat, lng);
  m.nearActive = true;
  m.setListToggle(false);
  m.endSearch(false);
  if (isPhone()) m.setFiltersOpen(false);
  // The list fits the map to the position and its stations.
  m.refreshList();
}

function locate(m) {
  const geo = navigator.geolocation;
  if (!geo || typeof geo.getCurrentPosition !== 'function') {
    setNearStatus('Position introuvable.');
    return;
  }
  setNearStatus('Recherche de votre position\u2026');
  geo.getCurrentPosition((pos) => {
    if (!m.page.alive()) return;
    const c = pos && pos.coords;
    if (!c || !isFinite(c.latitude) || !isFinite(c.longitude)) {
      setNearStatus('Position introuvable.');
      return;
    }
    setNearStatus('');
    showPosition(m, c.latitude, c.longitude);
  }, (err) => {
    if (!m.page.alive()) return;
    const code = err && err.code;
    setNearStatus(code === 1 ? 'Position refus\u00e9e : cherchez une ville ou un code postal.'
      : code === 3 ? 'D\u00e9lai d\u00e9pass\u00e9.' : 'Position introuvable.');
  }, { enableHighAccuracy: false, timeout: 10000, maximumAge: 60000 });
}

export function bindNear(m) {
  const page = m.page;
  const nearMe = byId('near-me');
  if (nearMe) page.on(nearMe, 'click', () => locate(m));
  const radius = byId('near-radius');
  if (radius) page.on(radius, 'change', () => m.refreshList());
  const widen = byId('near-widen');
  if (widen) {
    page.on(widen, 'click', () => {
      const next = widen.getAttribute('data-radius');
      if (radius && hasOption(radius, next)) {
        radius.value = next;
        m.refreshList();
        if (widen.hidden) radius.focus();
      }
    });
  }
}
