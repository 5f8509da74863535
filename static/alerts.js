// Price alerts in the browser: "Me prévenir" (on the station page and in
// each map pop-up) opens a small form, subscribes this browser to Web Push
// through the service worker and stores the alert; "Mes alertes" lists this
// browser's alerts with a delete button each. Loaded once by the page
// shell; its listeners sit on the document, so pages swapped in and out
// leave nothing behind. The token that lists and deletes this browser's
// alerts is kept in localStorage.
import { escapeHtml, readDataBlock } from './app.js';
import { registerWorker } from './offline.js';

const TOKEN_KEY = 'vorlane-alerts-token';
const FUELS = [
  { key: 'regular', label: 'R\u00e9gulier' },
  { key: 'super', label: 'Super' },
  { key: 'diesel', label: 'Diesel' },
];
const TEXT = {
  unsupported: 'Ce navigateur ne peut pas recevoir d\u2019alertes de prix.',
  refused: 'Les notifications sont bloqu\u00e9es pour ce site\u00a0: autorisez-les pour recevoir une alerte.',
  failed: 'L\u2019alerte n\u2019a pas pu \u00eatre cr\u00e9\u00e9e. R\u00e9essayez plus tard.',
  none: 'Aucune alerte pour ce navigateur.',
};

function fuelLabel(key) {
  const f = FUELS.find((x) => x.key === key);
  return f ? f.label : key;
}

function pushSupported() {
  return 'serviceWorker' in navigator && 'PushManager' in window && 'Notification' in window;
}

function token() {
  try {
    return localStorage.getItem(TOKEN_KEY) || '';
  } catch (e) {
    return '';
  }
}

function setToken(value) {
  try {
    if (value) localStorage.setItem(TOKEN_KEY, value);
    else localStorage.removeItem(TOKEN_KEY);
  } catch (e) {
    // Private browsing without storage: the alert still works, its list does not.
  }
}

function keyBytes(base64url) {
  const b64 = base64url.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((base64url.length + 3) % 4);
  const raw = atob(b64);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

function jsonHeaders() {
  const h = { 'Content-Type': 'application/json' };
  const t = token();
  if (t) h.Authorization = 'Bearer ' + t;
  return h;
}

async function subscription() {
  const registration = await registerWorker();
  await navigator.serviceWorker.ready;
  const existing = await registration.pushManager.getSubscription();
  if (existing) return existing;
  const res = await fetch('/api/push/key');
  if (!res.ok) throw new Error('no key');
  const key = (await res.json()).publicKey;
  return registration.pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: keyBytes(key) });
}

// The dialog is made once, on first use.
function dialog(id, html) {
  let d = document.getElementById(id);
  if (d) return d;
  d = document.createElement('dialog');
  d.id = id;
  d.className = 'alert-dialog';
  d.innerHTML = html;
  document.body.appendChild(d);
  d.querySelector('[data-close]').addEventListener('click', () => d.close());
  return d;
}

function formDialog() {
  const d = dialog('alert-dialog',
    '<form id="alert-form" novalidate>' +
    '<h3 id="alert-title">Me pr\u00e9venir</h3>' +
    '<p id="alert-station" class="alert-station"></p>' +
    '<label for="alert-fuel">Carburant</label>' +
    '<select id="alert-fuel"></select>' +
    '<label for="alert-below">Quand le prix est \u00e0 ou sous (\u00a2/L)</label>' +
    '<input id="alert-below" type="number" min="50" max="400" step="0.1" inputmode="decimal" required>' +
    '<p id="alert-message" class="alert-message" role="status" aria-live="polite"></p>' +
    '<div class="alert-actions"><button type="submit" id="alert-save">Cr\u00e9er l\u2019alerte</button>' +
    '<button type="button" class="outline" data-close>Fermer</button></div>' +
    '</form>');
  d.setAttribute('aria-labelledby', 'alert-title');
  if (!d.vqWired) {
    d.vqWired = true;
    d.querySelector('#alert-fuel').addEventListener('change', () => suggestPrice(d));
    d.querySelector('#alert-form').addEventListener('submit', (e) => {
      e.preventDefault();
      createAlert(d);
    });
  }
  return d;
}

function suggestPrice(d) {
  const fuel = d.querySelector('#alert-fuel').value;
  const price = d.vqPrices ? d.vqPrices[fuel] : 0;
  // One cent under today's price.
  d.querySelector('#alert-below').value = price > 0 ? Math.max(50, price - 1).toFixed(1) : '';
}

function say(d, text, ok) {
  const m = d.querySelector('#alert-message');
  m.textContent = text;
  m.classList.toggle('alert-ok', !!ok);
}

// What the button knows of its station: the pop-up writes it on the button,
// the station page has its data block.
function stationOf(button) {
  const address = button.getAttribute('data-address') || '';
  const prices = {};
  let name = button.getAttribute('data-name') || '';
  FUELS.forEach((f) => {
    const v = Number(button.getAttribute('data-' + f.key));
    if (v > 0) prices[f.key] = v;
  });
  if (Object.keys(prices).length === 0) {
    const data = readDataBlock('station-data');
    const st = data && data.station;
    if (st && st.address === address) {
      name = name || st.name || '';
      FUELS.forEach((f) => {
        if (st[f.key] > 0) prices[f.key] = st[f.key];
      });
    }
  }
  return { address, name, prices };
}

function openForm(button) {
  const d = formDialog();
  const st = stationOf(button);
  d.vqAddress = st.address;
  d.vqPrices = st.prices;
  d.querySelector('#alert-station').textContent = st.name ? st.name + ', ' + st.address : st.address;
  const select = d.querySelector('#alert-fuel');
  const fuels = FUELS.filter((f) => st.prices[f.key] > 0);
  select.innerHTML = (fuels.length ? fuels : FUELS).map((f) =>
    '<option value="' + f.key + '">' + f.label + '</option>').join('');
  suggestPrice(d);
  say(d, '');
  const supported = pushSupported();
  d.querySelector('#alert-save').disabled = !supported;
  if (!supported) say(d, TEXT.unsupported);
  d.vqOpener = button;
  if (!d.open) d.showModal();
}

async function createAlert(d) {
  const below = Number(d.querySelector('#alert-below').value);
  if (!(below >= 50 && below <= 400)) {
    say(d, 'Indiquez un prix entre 50 et 400 \u00a2/L.');
    return;
  }
  if (!pushSupported()) {
    say(d, TEXT.unsupported);
    return;
  }
  const save = d.querySelector('#alert-save');
  save.disabled = true;
  try {
    const permission = await Notification.requestPermission();
    if (permission !== 'granted') {
      say(d, TEXT.refused);
      return;
    }
    let sub;
    try {
      sub = await subscription();
    } catch (e) {
      say(d, TEXT.unsupported);
      return;
    }
    const fuel = d.querySelector('#alert-fuel').value;
    const res = await fetch('/api/alerts', {
      method: 'POST',
      headers: jsonHeaders(),
      body: JSON.stringify({ subscription: sub.toJSON(), alert: { address: d.vqAddress, fuel, below } }),
    });
    if (res.status === 201) {
      const made = await res.json();
      setToken(made.token);
      say(d, 'Alerte cr\u00e9\u00e9e\u00a0: ' + fuelLabel(fuel) + ' \u00e0 ' + below.toFixed(1) +
        '\u00a0\u00a2/L ou moins.', true);
      return;
    }
    const text = (await res.text()).trim();
    say(d, text && res.status < 500 ? 'Refus\u00e9\u00a0: ' + text : TEXT.failed);
  } catch (e) {
    say(d, TEXT.failed);
  } finally {
    save.disabled = !pushSupported();
  }
}

function listDialog() {
  return dialog('alerts-list-dialog',
    '<h3 id="alerts-list-title">Mes alertes</h3>' +
    '<ul id="alerts-list" class="alerts-list"></ul>' +
    '<p id="alerts-list-message" class="alert-message" role="status" aria-live="polite"></p>' +
    '<div class="alert-actions"><button type="button" class="outline" data-close>Fermer</button></div>');
}

function alertItemHtml(a) {
  const price = typeof a.price === 'number' ? ' (aujourd\u2019hui ' + a.price.toFixed(1) + ')' : '';
  return '<li data-id="' + escapeHtml(a.id) + '"><span>' + escapeHtml(a.name ? a.name + ', ' + a.address : a.address) +
    '<br><small>' + escapeHtml(fuelLabel(a.fuel)) + ' \u00e0 ' + escapeHtml(Number(a.below).toFixed(1)) +
    '\u00a0\u00a2/L ou moins' + escapeHtml(price) + '</small></span>' +
    '<button type="button" class="outline small alert-delete" aria-label="Supprimer l\u2019alerte ' +
    escapeHtml(fuelLabel(a.fuel) + ', ' + a.address) + '">Supprimer</button></li>';
}

async function showList() {
  const d = listDialog();
  d.setAttribute('aria-labelledby', 'alerts-list-title');
  const list = d.querySelector('#alerts-list');
  const message = d.querySelector('#alerts-list-message');
  list.innerHTML = '';
  message.textContent = '';
  if (!d.open) d.showModal();
  const t = token();
  if (!t) {
    message.textContent = TEXT.none;
    return;
  }
  try {
    const res = await fetch('/api/alerts', { headers: { Authorization: 'Bearer ' + t } });
    if (res.status === 404) {
      setToken('');  // its alerts are all gone
      message.textContent = TEXT.none;
      return;
    }
    if (!res.ok) throw new Error(String(res.status));
    const alerts = (await res.json()).alerts || [];
    list.innerHTML = alerts.map(alertItemHtml).join('');
    if (alerts.length === 0) message.textContent = TEXT.none;
  } catch (e) {
    message.textContent = 'La liste n\u2019a pas pu \u00eatre lue. R\u00e9essayez plus tard.';
  }
}

async function deleteAlert(button) {
  const item = button.closest('li');
  const id = item && item.getAttribute('data-id');
  if (!id) return;
  button.disabled = true;
  const res = await fetch('/api/alerts/' + encodeURIComponent(id), { method: 'DELETE', headers: jsonHeaders() })
    .catch(() => null);
  const message = document.getElementById('alerts-list-message');
  if (res && (res.status === 204 || res.status === 404)) {
    const list = item.parentElement;
    item.remove();
    if (list && list.children.length === 0 && message) message.textContent = TEXT.none;
    return;
  }
  button.disabled = false;
  if (message) message.textContent = 'L\u2019alerte n\u2019a pas pu \u00eatre supprim\u00e9e.';
}

document.addEventListener('click', (e) => {
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return;
  const open = target.closest('.alert-open');
  if (open) {
    e.preventDefault();
    openForm(open);
    return;
  }
  if (target.closest('#nav-alerts')) {
    e.preventDefault();
    showList();
    return;
  }
  const del = target.closest('.alert-delete');
  if (del) deleteAlert(del);
});
