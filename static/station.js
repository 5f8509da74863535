// Price-history chart of one station: every recorded generation over 48
// hours, or the daily low-to-high band with the day's last price over 90
// days or a year. Runs once per insertion of the station page content; all
// data comes from window.__stationData, which it first sets from the
// page's data block "station-data".
(function () {
  'use strict';

  // The page's data arrives as a JSON block, not as a script, so that the
  // page's script policy holds the same few hashes on every page. Parsed
  // once per block: every run that reads it gets the same value.
  function readDataBlock(id) {
    var el = document.getElementById(id);
    if (!el) return undefined;
    if (!('vqValue' in el)) {
      try {
        el.vqValue = JSON.parse(el.textContent);
      } catch (e) {
        el.vqValue = null;
      }
    }
    return el.vqValue;
  }

  var block = readDataBlock('station-data');
  if (block !== undefined) window.__stationData = block;
  // However it came (pop-up link, back or forward), no top-bar link is current here.
  if (window.__onPageSwap) window.__onPageSwap('station');

  var CANVAS_ID = 'station-chart-canvas';
  var FUELS = [
    { label: 'R\u00e9gulier', key: 'regular', line: '#3b82f6', fill: 'rgba(59,130,246,0.1)', band: 'rgba(59,130,246,0.18)' },
    { label: 'Super', key: 'super', line: '#f59e0b', fill: 'rgba(245,158,11,0.1)', band: 'rgba(245,158,11,0.18)' },
    { label: 'Diesel', key: 'diesel', line: '#22c55e', fill: 'rgba(34,197,94,0.1)', band: 'rgba(34,197,94,0.18)' }
  ];
  var RANGES = { '48h': 0, '90d': 90, '1y': 365 };
  var FALLBACK = {
    light: { text: '#18181b', grid: '#e4e4e7', card: '#ffffff' },
    dark: { text: '#e4e4e7', grid: '#3f3f46', card: '#18181b' }
  };
  var DENSE_AFTER = 60;
  var DARK_QUERY = '(prefers-color-scheme: dark)';
  var ET_OFFSET_MS = -4 * 3600 * 1000;

  var data = window.__stationData && typeof window.__stationData === 'object' ? window.__stationData : {};
  var range = '48h';
  var chart = null;

  function isDark() {
    return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
  }

  // The style kit declares its colours as light-dark(…), which a canvas
  // cannot use: let the browser resolve each one through a probe's colour.
  function readThemeColors() {
    var fb = isDark() ? FALLBACK.dark : FALLBACK.light;
    var root = document.documentElement;
    var rootStyle = getComputedStyle(root);
    var probe = document.createElement('span');
    probe.style.display = 'none';
    root.appendChild(probe);

    function resolve(prop, fallback) {
      if (rootStyle.getPropertyValue(prop).trim() === '') return fallback;
      probe.style.color = 'var(' + prop + ')';
      var value = getComputedStyle(probe).color;
      return value ? value : fallback;
    }

    var text = resolve('--foreground', fb.text);
    var colors = {
      text: text,
      grid: resolve('--border', fb.grid),
      card: resolve('--card', fb.card),
      cardText: resolve('--card-foreground', text)
    };
    root.removeChild(probe);
    return colors;
  }

  function value(v) {
    return typeof v === 'number' && v > 0 ? Math.round(v * 100) / 100 : null;
  }

  function timeLabel(generatedAt) {
    return new Date(generatedAt).toLocaleString('fr-CA', {
      month: 'short',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit'
    });
  }

  // A calendar day of the display zone, shown as a day, whatever the browser's zone.
  function dayLabel(day) {
    return new Date(day + 'T12:00:00Z').toLocaleDateString('fr-CA', {
      month: 'short',
      day: 'numeric',
      year: 'numeric',
      timeZone: 'UTC'
    });
  }

  // The first day of the last `days` days, in the display zone (UTC-4).
  function firstDay(days) {
    return new Date(Date.now() + ET_OFFSET_MS - (days - 1) * 86400000).toISOString().slice(0, 10);
  }

  function generations() {
    var rows = Array.isArray(data.prices) ? data.prices : [];
    var radius = rows.length > DENSE_AFTER ? 0 : 3;
    return {
      labels: rows.map(function (r) { return timeLabel(r.generatedAt); }),
      datasets: FUELS.map(function (f) {
        return {
          label: f.label,
          data: rows.map(function (r) { return value(r[f.key]); }),
          borderColor: f.line,
          backgroundColor: f.fill,
          tension: 0.3,
          fill: false,
          spanGaps: false,
          pointRadius: radius
        };
      })
    };
  }

  // Per fuel: the day's low, its high filled down to the low (the band),
  // and the day's last price as the line.
  function days(count) {
    var from = firstDay(count);
    var rows = (Array.isArray(data.daily) ? data.daily : []).filter(function (r) { return r.day >= from; });
    var radius = rows.length > DENSE_AFTER ? 0 : 3;
    var datasets = [];
    FUELS.forEach(function (f) {
      var series = function (suffix) { return rows.map(function (r) { return value(r[f.key + suffix]); }); };
      datasets.push({ label: f.label + ' min', part: 'band', data: series('Min'), borderWidth: 0,
        pointRadius: 0, backgroundColor: f.band, fill: false, spanGaps: false });
      datasets.push({ label: f.label + ' max', part: 'band', data: series('Max'), borderWidth: 0,
        pointRadius: 0, backgroundColor: f.band, fill: '-1', spanGaps: false });
      datasets.push({ label: f.label, part: 'line', data: series('Last'), borderColor: f.line,
        backgroundColor: f.fill, tension: 0.3, fill: false, spanGaps: false, pointRadius: radius });
    });
    return { labels: rows.map(function (r) { return dayLabel(r.day); }), datasets: datasets };
  }

  function destroyQuietly(c) {
    try {
      c.destroy();
    } catch (e) {
      // A chart whose canvas went away with earlier content: nothing left to free.
    }
  }

  function draw() {
    var canvas = document.getElementById(CANVAS_ID);
    if (!canvas || typeof Chart === 'undefined') return;
    if (chart) {
      destroyQuietly(chart);
      chart = null;
    }
    var other = Chart.getChart(canvas);
    if (other) destroyQuietly(other);

    var shown = RANGES[range] ? days(RANGES[range]) : generations();
    var empty = document.getElementById('station-chart-empty');
    var none = shown.labels.length === 0;
    canvas.hidden = none;
    if (empty) empty.hidden = !none;
    if (none) return;

    var colors = readThemeColors();
    chart = new Chart(canvas, {
      type: 'line',
      data: shown,
      options: {
        responsive: true,
        maintainAspectRatio: true,
        interaction: { mode: 'index', intersect: false },
        plugins: {
          legend: {
            position: 'top',
            labels: {
              color: colors.text,
              // The band's two edges carry no entry of their own.
              filter: function (item, legendData) {
                return legendData.datasets[item.datasetIndex].part !== 'band';
              }
            }
          },
          tooltip: {
            backgroundColor: colors.card,
            titleColor: colors.cardText,
            bodyColor: colors.cardText,
            borderColor: colors.grid,
            borderWidth: 1,
            callbacks: {
              label: function (ctx) {
                var v = ctx.parsed ? ctx.parsed.y : null;
                var text = typeof v === 'number' && isFinite(v) ? v.toFixed(1) + '\u00a2/L' : '\u2014';
                return ctx.dataset.label + ': ' + text;
              }
            }
          }
        },
        scales: {
          x: {
            ticks: { maxTicksLimit: 10, maxRotation: 30, color: colors.text },
            grid: { color: colors.grid }
          },
          y: {
            title: { display: true, text: '\u00a2/L', color: colors.text },
            ticks: {
              color: colors.text,
              callback: function (v) { return v + '\u00a2'; }
            },
            grid: { color: colors.grid }
          }
        }
      }
    });
  }

  function ownsCanvas() {
    if (!chart || typeof Chart === 'undefined') return false;
    var canvas = document.getElementById(CANVAS_ID);
    return !!canvas && Chart.getChart(canvas) === chart;
  }

  var buttons = document.querySelectorAll('#station-ranges .range-btn');
  Array.prototype.forEach.call(buttons, function (btn) {
    btn.addEventListener('click', function () {
      var chosen = btn.getAttribute('data-range');
      if (!Object.prototype.hasOwnProperty.call(RANGES, chosen) || chosen === range) return;
      range = chosen;
      Array.prototype.forEach.call(buttons, function (b) {
        b.classList.toggle('active', b.getAttribute('data-range') === range);
      });
      draw();
    });
  });

  if (typeof window.matchMedia === 'function') {
    var query = window.matchMedia(DARK_QUERY);
    var onSchemeChange = function () {
      if (ownsCanvas()) draw();
    };
    if (typeof query.addEventListener === 'function') query.addEventListener('change', onSchemeChange);
    else if (typeof query.addListener === 'function') query.addListener(onSchemeChange);
  }

  draw();
})();
