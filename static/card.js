// The station card: what a station charges and how its prices moved, in the
// texts and colours that the map's pop-ups and the station page both show
// (brand badge, price and change, last change, rank). No page behind it, so
// that Node tests load it; each caller lays the card out in its own markup.
import { contrastFg, escapeHtml, priceOf, roundHalfUp } from './format.js';

export const CARD_FUELS = [
  { key: 'regular', label: 'R\u00e9gulier' },
  { key: 'super', label: 'Super' },
  { key: 'diesel', label: 'Diesel' },
];

const BRAND_COLORS = {
  'ultramar': '#0057a8',
  'petro-canada': '#e4002b',
  'esso': '#003087',
  'shell': '#dd1d21',
  'pioneer': '#f47920',
  'couche-tard': '#c8102e',
  'circle k': '#c8102e',
  'crevier': '#e3000f',
  'irving': '#006747',
  'gilbert': '#00796b',
  'sonic': '#7b2d8b',
  'd\u00e9panneur': '#475569',
  'ind\u00e9pendant': '#334155',
};
const FALLBACK_PALETTE = [
  '#b45309', '#0369a1', '#065f46', '#7c3aed', '#be185d', '#0f766e',
  '#b91c1c', '#1d4ed8', '#15803d', '#a21caf', '#c2410c', '#0e7490',
];

// Small text needs 4.5:1 on the card in either scheme: the page's style
// sheet sets these per scheme (a fall is green a shade darker than the
// price scale's first stop on white); the fallbacks are the light ones.
const RISE_COLOR = 'var(--price-rise, #dc2626)';
const FALL_COLOR = 'var(--price-fall, #15803d)';
const DIRECTIONS_URL = 'https://www.google.com/maps/dir/?api=1&destination=';

// A known brand's colour, else one of the palette by a hash of its name.
export function brandColors(brand) {
  const key = String(brand).trim().toLowerCase();
  let background;
  if (Object.prototype.hasOwnProperty.call(BRAND_COLORS, key)) {
    background = BRAND_COLORS[key];
  } else {
    let h = 0;
    for (let i = 0; i < key.length; i++) h = (h * 31 + key.charCodeAt(i)) & 0xFFFF;
    background = FALLBACK_PALETTE[h % FALLBACK_PALETTE.length];
  }
  return { background: background, text: contrastFg(background) };
}

export function brandBadgeHtml(brand) {
  if (!brand) return '';
  const c = brandColors(brand);
  return '<span class="badge" style="--primary:' + c.background + ';--primary-foreground:' + c.text + '">' +
    escapeHtml(brand) + '</span>';
}

// encodeURIComponent, for any text of the feed.
export function encodeText(text) {
  try {
    return encodeURIComponent(text);
  } catch (e) {
    // A lone surrogate cannot be encoded; show the replacement character instead.
    return encodeURIComponent(text.replace(/[\ud800-\udfff]/g, '\ufffd'));
  }
}

export function directionsUrl(address) {
  return DIRECTIONS_URL + encodeText(String(address == null ? '' : address) + ', Qu\u00e9bec');
}

export function stationPageUrl(address) {
  return '/station?address=' + encodeText(String(address == null ? '' : address));
}

// "166.5" and its unit, or a dash alone for a fuel without a price.
export function priceText(p) {
  return p > 0 ? { value: p.toFixed(1), unit: '\u00a2/L' } : { value: '\u2014', unit: '' };
}

// A price change over the last hours, or null when missing or below 0.05 %
// either way.
export function changeOf(pct, elapsedHours) {
  if (typeof pct !== 'number' || !isFinite(pct) || Math.abs(pct) < 0.05) return null;
  const rise = pct > 0;
  let when = '';
  if (typeof elapsedHours === 'number' && isFinite(elapsedHours)) {
    when = elapsedHours < 1 ? ' (< 1h)' : ' (' + Math.min(roundHalfUp(elapsedHours), 24) + 'h)';
  }
  return { rise: rise, color: rise ? RISE_COLOR : FALL_COLOR, text: (rise ? '+' : '') + pct.toFixed(2) + '%' + when };
}

// The change's arrow. max-width:none: a style kit's "svg { max-width: 100% }"
// would leave it out of a pop-up's width measure and wrap the line.
export function arrowSvg(change) {
  const points = change.rise ? '2,8 5,2 8,8' : '2,2 5,8 8,2';
  return '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10" fill="none"' +
    ' stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" style="max-width:none"' +
    ' aria-hidden="true"><polyline points="' + points + '"/></svg>';
}

// "12 min", "3 h", "1 jour", "2 jours": the whole units of a span, in the
// largest unit that fits (at least one minute).
export function elapsedText(seconds) {
  if (seconds < 3600) return Math.max(1, Math.floor(seconds / 60)) + ' min';
  if (seconds < 86400) return Math.floor(seconds / 3600) + ' h';
  const days = Math.floor(seconds / 86400);
  return days + (days === 1 ? ' jour' : ' jours');
}

function secondsSince(stamp, nowMs) {
  const t = Date.parse(stamp);
  return isNaN(t) ? -1 : Math.max(0, Math.floor((nowMs - t) / 1000));
}

// Since the fuel's last change, or since the first kept price when it did
// not change within them; null when neither is known.
export function unchangedText(lastChangeAt, firstKeptAt, nowMs) {
  if (typeof lastChangeAt === 'string') {
    const ago = secondsSince(lastChangeAt, nowMs);
    return ago >= 0 ? 'Prix inchang\u00e9 depuis ' + elapsedText(ago) : null;
  }
  if (typeof firstKeptAt === 'string') {
    const kept = secondsSince(firstKeptAt, nowMs);
    return kept >= 0 ? 'Prix inchang\u00e9 depuis plus de ' + elapsedText(kept) : null;
  }
  return null;
}

// "3e sur 142 stations de la région Montréal, de la moins chère à la plus
// chère" ("1re" for the first); a region's only station says so.
export function rankText(rank) {
  const region = 'de la r\u00e9gion ' + rank.region;
  if (rank.of === 1) return 'Seule station ' + region + ' pour ce carburant';
  return rank.rank + (rank.rank === 1 ? 're' : 'e') + ' sur ' + rank.of + ' stations ' + region +
    ', de la moins ch\u00e8re \u00e0 la plus ch\u00e8re';
}

// Against the region's average, to a tenth of a cent.
export function averageText(price, regionAvg) {
  const d = price - regionAvg;
  const amount = Math.abs(d).toFixed(1);
  if (amount === '0.0') return '\u00e0 la moyenne de la r\u00e9gion';
  return amount + '\u00a2 ' + (d < 0 ? 'sous' : 'au-dessus de') + ' la moyenne de la r\u00e9gion';
}

// The card of a live station. `delta` is its change over the last 48 hours
// (or null); `history`, which only the station page has, adds per fuel the
// last change and the rank: {lastChange, rank, firstKeptAt, now}.
export function stationCard(station, delta, history) {
  const fuels = CARD_FUELS.filter((f) => f.key === 'regular' || priceOf(station, f.key) > 0).map((f) => {
    const price = priceOf(station, f.key);
    const fuel = {
      key: f.key,
      label: f.label,
      price: priceText(price),
      change: delta ? changeOf(delta[f.key], delta.elapsedHours) : null,
      unchanged: null,
      rank: null,
      average: null,
    };
    if (history) {
      const last = history.lastChange ? history.lastChange[f.key] : null;
      fuel.unchanged = unchangedText(last, history.firstKeptAt, history.now);
      const rank = history.rank ? history.rank[f.key] : null;
      if (rank) {
        fuel.rank = rankText(rank);
        fuel.average = averageText(price, rank.regionAvg);
      }
    }
    return fuel;
  });
  const brand = station.brand == null ? '' : String(station.brand);
  return {
    name: station.name == null ? '' : String(station.name),
    brand: brand,
    address: station.address == null ? '' : String(station.address),
    fuels: fuels,
  };
}
