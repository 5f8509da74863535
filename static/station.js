// The station page: the station's card, drawn from its data block
// "station-data" by the same rules as the map's pop-up, and its price
// chart: every recorded generation over 48 hours, or the daily
// low-to-high band with the day's last price over 90 days or a year.
import {
  definePage, escapeHtml, formatDay, formatLocalTime, localDayBefore, pointValue, readDataBlock, FUEL_LINES,
} from './app.js';
import { arrowSvg, brandBadgeHtml, directionsUrl, stationCard } from './card.js';
import { bindStars, starHtml } from './favorites.js';

const CANVAS_ID = 'station-chart-canvas';
const FUELS = ['regular', 'super', 'diesel'];
const RANGES = { '48h': 0, '90d': 90, '1y': 365 };
const DENSE_AFTER = 60;

function fuelHtml(f) {
  let html = '<article class="card station-fuel" data-fuel="' + f.key + '"><header><p>' + escapeHtml(f.label) +
    '</p></header><p class="stat-value">' + f.price.value +
    (f.price.unit ? '<span class="station-unit">' + f.price.unit + '</span>' : '') + '</p>';
  if (f.change) {
    html += '<p class="station-change" style="color:' + f.change.color + '">' + arrowSvg(f.change) +
      escapeHtml(f.change.text) + '</p>';
  }
  if (f.unchanged) html += '<p class="stat-sub station-unchanged">' + escapeHtml(f.unchanged) + '</p>';
  if (f.rank) {
    html += '<p class="stat-sub station-rank">' + escapeHtml(f.rank) + '</p>' +
      '<p class="stat-sub station-average">' + escapeHtml(f.average) + '</p>';
  }
  return html + '</article>';
}

// The card under the page's heading (the station's name); that of a
// station gone from the live list is its address alone.
function cardHtml(data, address, nowMs) {
  const st = data.station;
  let html;
  if (st) {
    const prices = Array.isArray(data.prices) ? data.prices : [];
    const card = stationCard(st, data.delta, {
      lastChange: data.lastChange,
      rank: data.rank,
      firstKeptAt: prices.length > 0 ? prices[0].generatedAt : null,
      now: nowMs,
    });
    html = '<p class="station-line">' + brandBadgeHtml(card.brand) + '</p>';
    address = card.address;
    html += addressHtml(address) + '<div class="stat-cards">' + card.fuels.map(fuelHtml).join('') + '</div>';
  } else {
    html = '<p class="station-line"></p>' + addressHtml(address) +
      '<p class="stat-sub">Cette station ne figure pas dans la derni\u00e8re mise \u00e0 jour.</p>' +
      '<div class="stat-cards"></div>';
  }
  return html;
}

function addressHtml(address) {
  return '<p class="station-line"><a id="station-address" href="' + escapeHtml(directionsUrl(address)) +
    '" target="_blank" rel="noopener">' + escapeHtml(address) + '</a></p>';
}

// The first local day of the last `days` days.
function firstDay(days) {
  return localDayBefore(Date.now(), days - 1);
}

function generations(data) {
  const rows = Array.isArray(data.prices) ? data.prices : [];
  const radius = rows.length > DENSE_AFTER ? 0 : 3;
  return {
    labels: rows.map((r) => formatLocalTime(r.generatedAt, false)),
    titles: rows.map((r) => formatLocalTime(r.generatedAt)),
    datasets: FUELS.map((fuel) => {
      const look = FUEL_LINES[fuel];
      return {
        label: look.label,
        data: rows.map((r) => pointValue(r[fuel])),
        borderColor: look.line,
        backgroundColor: look.fill,
        tension: 0.3,
        fill: false,
        spanGaps: false,
        pointRadius: radius,
      };
    }),
  };
}

// Per fuel: the day's low, its high filled down to the low (the band),
// and the day's last price as the line.
function days(data, count) {
  const from = firstDay(count);
  const rows = (Array.isArray(data.daily) ? data.daily : []).filter((r) => r.day >= from);
  const radius = rows.length > DENSE_AFTER ? 0 : 3;
  const datasets = [];
  FUELS.forEach((fuel) => {
    const look = FUEL_LINES[fuel];
    const series = (suffix) => rows.map((r) => pointValue(r[fuel + suffix]));
    datasets.push({ label: look.label + ' min', part: 'band', data: series('Min'), borderWidth: 0,
      pointRadius: 0, backgroundColor: look.band, fill: false, spanGaps: false });
    datasets.push({ label: look.label + ' max', part: 'band', data: series('Max'), borderWidth: 0,
      pointRadius: 0, backgroundColor: look.band, fill: '-1', spanGaps: false });
    datasets.push({ label: look.label, part: 'line', data: series('Last'), borderColor: look.line,
      backgroundColor: look.fill, tension: 0.3, fill: false, spanGaps: false, pointRadius: radius });
  });
  return { labels: rows.map((r) => formatDay(r.day)), datasets: datasets };
}

// The band's two edges carry no entry of their own.
function notBand(item, legendData) {
  return legendData.datasets[item.datasetIndex].part !== 'band';
}

definePage('station', (root, page) => {
  const block = readDataBlock('station-data');
  if (block === undefined) return;  // no such station
  page.expose('__stationData', block);
  const data = block && typeof block === 'object' ? block : {};
  const cardEl = document.getElementById('station-card');
  const address = cardEl ? cardEl.getAttribute('data-address') || '' : '';
  if (cardEl) cardEl.innerHTML = cardHtml(data, address, Date.now());
  // The star beside "Me prévenir", for a station gone from the feed too.
  const actions = root.querySelector('.station-alert');
  if (actions && address) {
    actions.insertAdjacentHTML('beforeend', ' ' + starHtml(address));
    bindStars(page, root);
  }

  let range = '48h';
  let chart = null;

  function draw() {
    const canvas = document.getElementById(CANVAS_ID);
    if (!canvas) return;
    page.dropChart(chart);
    chart = null;
    const shown = RANGES[range] ? days(data, RANGES[range]) : generations(data);
    const empty = document.getElementById('station-chart-empty');
    const none = shown.labels.length === 0;
    (canvas.closest('.chart-box') || canvas).hidden = none;
    if (empty) empty.hidden = !none;
    if (none) return;
    // The chart box sets the height (tall enough on a phone); animating
    // many points costs a frame's work many times over.
    const dense = shown.labels.length > DENSE_AFTER;
    chart = page.chart(canvas, shown, { maintainAspectRatio: false, animation: dense ? false : undefined,
      legendFilter: notBand });
  }

  const buttons = root.querySelectorAll('#station-ranges .range-btn');
  Array.prototype.forEach.call(buttons, (btn) => {
    page.on(btn, 'click', () => {
      const chosen = btn.getAttribute('data-range');
      if (!Object.prototype.hasOwnProperty.call(RANGES, chosen) || chosen === range) return;
      range = chosen;
      Array.prototype.forEach.call(buttons, (b) => {
        b.classList.toggle('active', b.getAttribute('data-range') === range);
      });
      draw();
    });
  });
  page.onSchemeChange(() => {
    if (chart) draw();
  });
  draw();
});
