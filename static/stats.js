// Price-history chart of the statistics content fragment.
// Runs once per insertion of the statistics page shell; data comes from
// window.__statsData, which it sets from the fragment's data block
// "stats-data" when the fragment arrives, before it draws.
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

  // A fragment without data leaves the global as an earlier one set it.
  function adoptFragmentData() {
    var block = readDataBlock('stats-data');
    if (block !== undefined) window.__statsData = block;
  }

  var CANVAS_ID = 'stats-chart-canvas';
  var SERIES = [
    { label: 'R\u00e9gulier', key: 'regularAvg', line: '#3b82f6', fill: 'rgba(59,130,246,0.1)' },
    { label: 'Super', key: 'superAvg', line: '#f59e0b', fill: 'rgba(245,158,11,0.1)' },
    { label: 'Diesel', key: 'dieselAvg', line: '#22c55e', fill: 'rgba(34,197,94,0.1)' }
  ];
  var FALLBACK = {
    light: { text: '#18181b', grid: '#e4e4e7', card: '#ffffff' },
    dark: { text: '#e4e4e7', grid: '#3f3f46', card: '#18181b' }
  };
  var DENSE_AFTER = 60;
  var DARK_QUERY = '(prefers-color-scheme: dark)';
  // Periods longer than this name the day and the year; shorter ones the time of day.
  var LONG_PERIOD_MS = 30 * 24 * 3600 * 1000;
  var SHORT_LABEL = { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' };
  var LONG_LABEL = { day: 'numeric', month: 'short', year: 'numeric' };

  var statsChart = null;
  var drawnData = null; // the array statsChart was drawn from

  function isDark() {
    return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
  }

  // The style kit declares its colours as light-dark(…), which a canvas
  // cannot use: let the browser resolve each one through a probe's colour.
  function readThemeColors() {
    var fb = isDark() ? FALLBACK.dark : FALLBACK.light;
    var root = document.documentElement;
    var rootStyle = getComputedStyle(root);
    // A child of the root element inherits exactly the root's properties.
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

  function pointValue(v) {
    return typeof v === 'number' && v > 0 ? Math.round(v * 100) / 100 : null;
  }

  // One formatter for every label of a chart: building one per point cost
  // seconds on long series.
  function labelFormatter(data) {
    var first = Date.parse(data[0] && data[0].generatedAt);
    var last = Date.parse(data[data.length - 1] && data[data.length - 1].generatedAt);
    var long = last - first > LONG_PERIOD_MS;
    var format = new Intl.DateTimeFormat('fr-CA', long ? LONG_LABEL : SHORT_LABEL);
    return function (generatedAt) {
      var d = new Date(generatedAt);
      return isNaN(d.getTime()) ? String(d) : format.format(d);
    };
  }

  function destroyQuietly(chart) {
    try {
      chart.destroy();
    } catch (e) {
      // A chart whose canvas went away with an earlier fragment: nothing left to free.
    }
  }

  // The swap and the settling of a fragment both ask for a chart; it
  // is drawn once. While htmx settles a swap (the inserted elements carry its
  // "added" class) the drawing waits: settling puts the canvas's style, width
  // and height back to the fragment's, which would undo the chart's sizing.
  // Parsing the fragment and building the chart are then two tasks, not one.
  function drawFragment() {
    var canvas = document.getElementById(CANVAS_ID);
    if (canvas && canvas.closest('.htmx-added')) return;
    if (ownsCanvas() && drawnData === window.__statsData) return;
    initChart();
  }

  function initChart() {
    var data = window.__statsData;
    var canvas = document.getElementById(CANVAS_ID);
    if (!Array.isArray(data) || data.length === 0 || !canvas || typeof Chart === 'undefined') return;

    if (statsChart) {
      destroyQuietly(statsChart);
      statsChart = null;
    }
    // Another run of this script (an earlier visit) may hold this canvas.
    var other = Chart.getChart(canvas);
    if (other) destroyQuietly(other);

    var colors = readThemeColors();
    var dense = data.length > DENSE_AFTER;
    var radius = dense ? 0 : 3;
    var timeLabel = labelFormatter(data);
    var labels = data.map(function (s) { return timeLabel(s ? s.generatedAt : undefined); });
    var datasets = SERIES.map(function (series) {
      return {
        label: series.label,
        data: data.map(function (s) { return pointValue(s ? s[series.key] : undefined); }),
        borderColor: series.line,
        backgroundColor: series.fill,
        tension: 0.3,
        fill: false,
        pointRadius: radius
      };
    });

    statsChart = new Chart(canvas, {
      type: 'line',
      data: { labels: labels, datasets: datasets },
      options: {
        responsive: true,
        // Animating thousands of points costs a frame's work many times over.
        animation: dense ? false : undefined,
        // The chart box sets the height (tall enough on a phone).
        maintainAspectRatio: false,
        interaction: { mode: 'index', intersect: false },
        plugins: {
          legend: { position: 'top', labels: { color: colors.text } },
          tooltip: {
            backgroundColor: colors.card,
            titleColor: colors.cardText,
            bodyColor: colors.cardText,
            borderColor: colors.grid,
            borderWidth: 1,
            callbacks: {
              label: function (ctx) {
                var v = ctx.parsed ? ctx.parsed.y : null;
                var shown = typeof v === 'number' && isFinite(v) ? v.toFixed(1) + '\u00a2/L' : '\u2014';
                return ctx.dataset.label + ': ' + shown;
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
              callback: function (value) { return value + '\u00a2'; }
            },
            grid: { color: colors.grid }
          }
        }
      }
    });
    drawnData = data;
  }

  // True while this run's chart is the one on the page's canvas.
  function ownsCanvas() {
    if (!statsChart || typeof Chart === 'undefined') return false;
    var canvas = document.getElementById(CANVAS_ID);
    return !!canvas && Chart.getChart(canvas) === statsChart;
  }

  // Let go of a chart that an earlier fragment's canvas took with it.
  function dropStaleChart() {
    if (statsChart && !ownsCanvas()) {
      destroyQuietly(statsChart);
      statsChart = null;
    }
  }

  window.__initStatsChart = drawFragment;

  if (typeof window.matchMedia === 'function') {
    var query = window.matchMedia(DARK_QUERY);
    var onSchemeChange = function () {
      if (ownsCanvas()) initChart();
    };
    if (typeof query.addEventListener === 'function') query.addEventListener('change', onSchemeChange);
    else if (typeof query.addListener === 'function') query.addListener(onSchemeChange);
  }

  // The fragment's data is taken as soon as it is in the page, and a first
  // drawing asked for (it waits for the settling, see drawFragment).
  document.body.addEventListener('htmx:afterSwap', function (evt) {
    var target = evt.detail && evt.detail.target;
    if (!target || target.id !== 'stats-content' || window.__initStatsChart !== drawFragment) return;
    adoptFragmentData();
    drawFragment();
  });

  // A period button keeps its days for the region selector's next request.
  document.body.addEventListener('click', function (evt) {
    var button = evt.target && evt.target.closest ? evt.target.closest('.range-btn') : null;
    var days = document.getElementById('stats-days');
    if (button && days && /^range-\d+$/.test(button.id)) days.value = button.id.slice('range-'.length);
  }, true);

  document.body.addEventListener('htmx:afterSettle', function (evt) {
    var target = evt.detail && evt.detail.target;
    if (!target || target.id !== 'stats-content' || window.__statsData == null) return;
    // A newer run has taken over the page: it draws, this one steps aside.
    if (window.__initStatsChart !== drawFragment) {
      dropStaleChart();
      return;
    }
    drawFragment();
  });

  // The fragment may have arrived before this script (partial navigation).
  adoptFragmentData();
  initChart();
})();
