// Formatters and colour arithmetic with no page behind them: shared by the
// page scripts (through app.js) and the station card, and loadable by a
// plain Node test.

export function escapeHtml(value) {
  return String(value == null ? '' : value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// A station's price of a fuel, 0 when it has none.
export function priceOf(station, fuel) {
  const p = station ? station[fuel] : 0;
  return typeof p === 'number' && p > 0 ? p : 0;
}

export function formatPrice(p) {
  return p > 0 ? p.toFixed(1) + '\u00a2' : '\u2014';
}

// A chart point: cents to two places, or a gap.
export function pointValue(v) {
  return typeof v === 'number' && v > 0 ? Math.round(v * 100) / 100 : null;
}

export function roundHalfUp(x) {
  return Math.floor(x + 0.5);
}

// "#rrggbb" or "rgb(r,g,b)" to channel bytes.
function channels(color) {
  const m = /^rgb\((\d+),\s*(\d+),\s*(\d+)\)$/.exec(color);
  if (m) return [Number(m[1]), Number(m[2]), Number(m[3])];
  return [parseInt(color.substr(1, 2), 16), parseInt(color.substr(3, 2), 16), parseInt(color.substr(5, 2), 16)];
}

function luminance(color) {
  const lin = (byte) => {
    const c = byte / 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  };
  const rgb = channels(color);
  return 0.2126 * lin(rgb[0]) + 0.7152 * lin(rgb[1]) + 0.0722 * lin(rgb[2]);
}

// White or black, whichever reads better on the colour: one of the two
// always reaches 4.5:1.
export function contrastFg(color) {
  const l = luminance(color);
  return 1.05 / (l + 0.05) > (l + 0.05) / 0.05 ? '#ffffff' : '#000000';
}

// Québec's wall clock, in French, by the same rules as the server's pages:
// "20 déc. 2026, 20 h 50", "1er déc. 2026, 08 h 05", whatever the browser's zone;
// "20 décembre 2026, 20 h 50" in the long form.
const MONTHS_SHORT = ['janv.', 'févr.', 'mars', 'avr.', 'mai', 'juin', 'juill.', 'août', 'sept.', 'oct.', 'nov.', 'déc.'];
const MONTHS_LONG = ['janvier', 'février', 'mars', 'avril', 'mai', 'juin', 'juillet', 'août', 'septembre', 'octobre',
  'novembre', 'décembre'];
let wallFormat = null;
// Local minus UTC (ms) by UTC hour: the zone changes only on the hour, and
// asking Intl once a point costs seconds on a year of points.
const offsets = new Map();

function offsetAt(ms) {
  const hour = Math.floor(ms / 3600000);
  let off = offsets.get(hour);
  if (off === undefined) {
    if (!wallFormat) {
      wallFormat = new Intl.DateTimeFormat('en-CA', {
        timeZone: 'America/Toronto', hourCycle: 'h23',
        year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric',
      });
    }
    const p = {};
    for (const part of wallFormat.formatToParts(hour * 3600000)) p[part.type] = Number(part.value);
    off = Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute) - hour * 3600000;
    offsets.set(hour, off);
  }
  return off;
}

// The local date and time of an instant (ms), or null when it is not one.
export function quebecParts(ms) {
  if (typeof ms !== 'number' || !isFinite(ms)) return null;
  const d = new Date(ms + offsetAt(ms));
  if (isNaN(d.getTime())) return null;
  return { year: d.getUTCFullYear(), month: d.getUTCMonth() + 1, day: d.getUTCDate(), hour: d.getUTCHours(),
    minute: d.getUTCMinutes() };
}

function dayMonth(day, month, months = MONTHS_SHORT) {
  return (day === 1 ? '1er' : String(day)) + ' ' + months[month - 1];
}

const two = (n) => (n < 10 ? '0' : '') + n;

// A kept RFC 3339 stamp as "20 déc. 2026, 20 h 50"; without the year when
// `withYear` is false; the text itself when it is not a time.
export function formatLocalTime(stamp, withYear = true) {
  const p = quebecParts(Date.parse(stamp));
  if (!p) return String(stamp);
  return dayMonth(p.day, p.month) + (withYear ? ' ' + p.year : '') + ', ' + two(p.hour) + ' h ' + two(p.minute);
}

// A kept RFC 3339 stamp as "20 décembre 2026, 20 h 50"; the text itself when
// it is not a time.
export function formatLocalTimeLong(stamp) {
  const p = quebecParts(Date.parse(stamp));
  if (!p) return String(stamp);
  return dayMonth(p.day, p.month, MONTHS_LONG) + ' ' + p.year + ', ' + two(p.hour) + ' h ' + two(p.minute);
}

// A kept stamp's local day: "20 déc. 2026".
export function formatLocalDate(stamp) {
  const p = quebecParts(Date.parse(stamp));
  return p ? dayMonth(p.day, p.month) + ' ' + p.year : String(stamp);
}

// A local calendar day "2026-12-20" as "20 déc. 2026".
export function formatDay(day) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  return m ? dayMonth(Number(m[3]), Number(m[2])) + ' ' + m[1] : String(day);
}

// The local calendar day `back` days before the instant (ms): "2026-12-20".
export function localDayBefore(ms, back) {
  const p = quebecParts(ms);
  const d = new Date(Date.UTC(p.year, p.month - 1, p.day - back));
  return d.toISOString().slice(0, 10);
}
