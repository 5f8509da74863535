// Price-history chart of the statistics content fragment.
// Runs once per insertion of the statistics page shell; data comes from
// window.__statsData, set by the fragment before it calls __initStatsChart.
(function () {
  'use strict';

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

  var statsChart = null;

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

  function timeLabel(generatedAt) {
    return new Date(generatedAt).toLocaleString('fr-CA', {
      month: 'short',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit'
    });
  }

  function destroyQuietly(chart) {
    try {
      chart.destroy();
    } catch (e) {
      // A chart whose canvas went away with an earlier fragment: nothing left to free.
    }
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
    var radius = data.length > DENSE_AFTER ? 0 : 3;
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
        maintainAspectRatio: true,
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

  window.__initStatsChart = initChart;

  if (typeof window.matchMedia === 'function') {
    var query = window.matchMedia(DARK_QUERY);
    var onSchemeChange = function () {
      if (ownsCanvas()) initChart();
    };
    if (typeof query.addEventListener === 'function') query.addEventListener('change', onSchemeChange);
    else if (typeof query.addListener === 'function') query.addListener(onSchemeChange);
  }

  document.body.addEventListener('htmx:afterSwap', function (evt) {
    var target = evt.detail && evt.detail.target;
    if (!target || target.id !== 'stats-content' || window.__statsData == null) return;
    // A newer run has taken over the page: it draws, this one steps aside.
    if (window.__initStatsChart !== initChart) {
      dropStaleChart();
      return;
    }
    initChart();
  });

  // The fragment may have arrived before this script (partial navigation).
  initChart();
})();
