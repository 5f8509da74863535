// Fuel-price map: markers, clusters, filter panel, legend and pop-ups.
// Runs once per insertion of the map page content; all data comes from
// window.__stations and window.__deltas.
(function () {
  'use strict';

  if (typeof L === 'undefined' || typeof L.markerClusterGroup !== 'function') return;
  if (!document.getElementById('map')) return;

  var FUELS = {
    regular: { label: 'Régulier' },
    super: { label: 'Super' },
    diesel: { label: 'Diesel' }
  };

  // Same colours, same order as the legend gradient of the page.
  var STOPS = [
    [22, 163, 74],
    [101, 163, 13],
    [202, 138, 4],
    [234, 88, 12],
    [220, 38, 38]
  ];
  var NO_PRICE_COLOR = '#9ca3af';

  var BRAND_COLORS = {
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
    'ind\u00e9pendant': '#334155'
  };
  var FALLBACK_PALETTE = [
    '#b45309', '#0369a1', '#065f46', '#7c3aed', '#be185d', '#0f766e',
    '#b91c1c', '#1d4ed8', '#15803d', '#a21caf', '#c2410c', '#0e7490'
  ];

  // Cluster icon geometry by child count; text y is S/2 + 0.38 × F.
  var CLUSTER_SIZES = [
    { below: 10, size: 44, font: 11, textY: 26.18 },
    { below: 50, size: 52, font: 10, textY: 29.8 },
    { below: Infinity, size: 60, font: 9, textY: 33.42 }
  ];

  var TILE_URL = 'https://{s}.tile.openstreetmap.org/{z}/{x}/{y}.png';
  var ATTRIBUTION = '\u00a9 <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a>' +
    ' | Donn\u00e9es: <a href="https://www.regie-energie.qc.ca/">R\u00e9gie de l\'\u00e9nergie du Qu\u00e9bec</a>';
  var DIRECTIONS_URL = 'https://www.google.com/maps/dir/?api=1&destination=';

  // State of this run.
  var currentFuel = 'regular';
  var currentRegion = '';
  var clusterMode = 'avg';
  var allStations = Array.isArray(window.__stations) ? window.__stations : [];
  var allMarkers = [];
  var visibleSet = new Set();
  var minPrice = 0;
  var maxPrice = 300;
  var sliderTimer = null;
  var stationDeltas = (window.__deltas && typeof window.__deltas === 'object') ? window.__deltas : {};

  var map;
  var clusterLayer;

  function byId(id) {
    return document.getElementById(id);
  }

  function setText(id, text) {
    var el = byId(id);
    if (el) el.textContent = text;
  }

  function escapeHtml(value) {
    return String(value == null ? '' : value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  function priceOf(station, fuel) {
    var p = station ? station[fuel] : 0;
    return typeof p === 'number' && p > 0 ? p : 0;
  }

  function inRegion(station) {
    return !currentRegion || station.region === currentRegion;
  }

  function roundHalfUp(x) {
    return Math.floor(x + 0.5);
  }

  function priceColor(price, min, max) {
    var width = max - min;
    // Every price in scope equal: no position to speak of, take the first stop.
    if (!(width > 0)) return 'rgb(' + STOPS[0].join(',') + ')';
    var t = (price - min) / width;
    if (!(t > 0)) t = 0;
    if (t > 1) t = 1;
    var s = t * 4;
    var i = Math.min(Math.floor(s), 3);
    var f = s - i;
    var a = STOPS[i];
    var b = STOPS[i + 1];
    var rgb = [];
    for (var c = 0; c < 3; c++) rgb.push(roundHalfUp(a[c] + (b[c] - a[c]) * f));
    return 'rgb(' + rgb.join(',') + ')';
  }

  function circleSvg(fill, label) {
    return '<svg class="pin-icon" xmlns="http://www.w3.org/2000/svg" width="36" height="36" viewBox="0 0 36 36">' +
      '<circle cx="18" cy="18" r="17" fill="' + fill + '" stroke="#fff" stroke-width="2"/>' +
      '<text x="18" y="22" text-anchor="middle" fill="#fff" font-size="10" font-weight="700" font-family="sans-serif">' +
      escapeHtml(label) + '</text></svg>';
  }

  function clusterIcon(cluster) {
    var n = cluster.getChildCount();
    var children = cluster.getAllChildMarkers();
    var prices = [];
    for (var i = 0; i < children.length; i++) {
      var fp = children[i].fuelPrices;
      var p = fp ? fp[currentFuel] : 0;
      if (typeof p === 'number' && p > 0) prices.push(p);
    }

    var color = NO_PRICE_COLOR;
    var label = String(n);
    if (prices.length > 0) {
      var shown;
      if (clusterMode === 'min') {
        shown = Math.min.apply(null, prices);
      } else if (clusterMode === 'max') {
        shown = Math.max.apply(null, prices);
      } else {
        var sum = 0;
        for (var j = 0; j < prices.length; j++) sum += prices[j];
        shown = sum / prices.length;
      }
      color = priceColor(shown, minPrice, maxPrice);
      label = shown.toFixed(1);
    }

    var dims = CLUSTER_SIZES[0];
    for (var k = 0; k < CLUSTER_SIZES.length; k++) {
      if (n < CLUSTER_SIZES[k].below) { dims = CLUSTER_SIZES[k]; break; }
    }
    var S = dims.size;
    var half = S / 2;
    var html = '<svg class="pin-icon" xmlns="http://www.w3.org/2000/svg" width="' + S + '" height="' + S +
      '" viewBox="0 0 ' + S + ' ' + S + '">' +
      '<circle cx="' + half + '" cy="' + half + '" r="' + (half - 2) + '" fill="' + color +
      '" stroke="#fff" stroke-width="2.5"/>' +
      '<text x="' + half + '" y="' + dims.textY + '" text-anchor="middle" fill="#fff" font-size="' + dims.font +
      '" font-weight="700" font-family="sans-serif">' + label + '</text></svg>';
    return L.divIcon({ html: html, className: '', iconSize: [S, S], iconAnchor: [half, half] });
  }

  // Brand badge.

  function brandColor(brand) {
    var key = String(brand).trim().toLowerCase();
    if (Object.prototype.hasOwnProperty.call(BRAND_COLORS, key)) return BRAND_COLORS[key];
    var h = 0;
    for (var i = 0; i < key.length; i++) h = (h * 31 + key.charCodeAt(i)) & 0xFFFF;
    return FALLBACK_PALETTE[h % FALLBACK_PALETTE.length];
  }

  function luminance(hex) {
    var lin = function (offset) {
      var c = parseInt(hex.substr(offset, 2), 16) / 255;
      return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(1) + 0.7152 * lin(3) + 0.0722 * lin(5);
  }

  function contrastFg(hex) {
    var l = luminance(hex);
    var white = 1.05 / (l + 0.05);
    var black = (l + 0.05) / 0.05;
    return white > black ? '#ffffff' : '#000000';
  }

  function brandBadgeHtml(brand) {
    if (!brand) return '';
    var bg = brandColor(brand);
    return '<span class="badge" style="--primary:' + bg + ';--primary-foreground:' + contrastFg(bg) + '">' +
      escapeHtml(brand) + '</span>';
  }

  // Price change of one fuel.

  function priceDeltaHtml(pct, elapsedHours) {
    if (typeof pct !== 'number' || !isFinite(pct) || Math.abs(pct) < 0.05) return '';
    var rise = pct > 0;
    var color = rise ? '#dc2626' : '#16a34a';
    var points = rise ? '2,8 5,2 8,8' : '2,2 5,8 8,2';
    // max-width:none: a style kit's "svg { max-width: 100% }" would leave the
    // arrow out of the pop-up's width measure and wrap the line.
    var arrow = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10" fill="none"' +
      ' stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" style="max-width:none">' +
      '<polyline points="' + points + '"/></svg>';
    var when = '';
    if (typeof elapsedHours === 'number' && isFinite(elapsedHours)) {
      when = elapsedHours < 1 ? ' (&lt; 1h)' : ' (' + Math.min(roundHalfUp(elapsedHours), 24) + 'h)';
    }
    return ' <span style="color:' + color + ';font-size:11px;white-space:nowrap;">' + arrow +
      (rise ? '+' : '') + pct.toFixed(2) + '%' + when + '</span>';
  }

  // Pop-up.

  function encodeDestination(text) {
    try {
      return encodeURIComponent(text);
    } catch (e) {
      // A lone surrogate cannot be encoded; show the replacement character instead.
      return encodeURIComponent(text.replace(/[\ud800-\udfff]/g, '\ufffd'));
    }
  }

  function deltaOf(address) {
    if (typeof address !== 'string' || !Object.prototype.hasOwnProperty.call(stationDeltas, address)) return null;
    var d = stationDeltas[address];
    return d && typeof d === 'object' ? d : null;
  }

  function priceLine(label, price, delta, fuel) {
    return '<br><strong>' + label + ':</strong> ' + price.toFixed(1) + '\u00a2/L' +
      (delta ? priceDeltaHtml(delta[fuel], delta.elapsedHours) : '');
  }

  function popupHtml(st) {
    var address = st.address == null ? '' : String(st.address);
    var delta = deltaOf(st.address);
    var href = DIRECTIONS_URL + encodeDestination(address + ', Qu\u00e9bec');
    var html = '<strong>' + escapeHtml(st.name) + '</strong><br>' +
      brandBadgeHtml(st.brand == null ? '' : String(st.brand)) + '<br>' +
      '<a href="' + escapeHtml(href) + '" target="_blank" rel="noopener">' + escapeHtml(address) + '</a><br>' +
      priceLine('R\u00e9gulier', priceOf(st, 'regular'), delta, 'regular');
    if (priceOf(st, 'super') > 0) html += priceLine('Super', st.super, delta, 'super');
    if (priceOf(st, 'diesel') > 0) html += priceLine('Diesel', st.diesel, delta, 'diesel');
    return html;
  }

  // Markers and filter.

  function rebuildMarkers(fitMap) {
    // A filter still pending from the slider belongs to the old markers and range.
    if (sliderTimer !== null) {
      clearTimeout(sliderTimer);
      sliderTimer = null;
    }
    clusterLayer.clearLayers();
    visibleSet = new Set();

    var lo = Infinity;
    var hi = -Infinity;
    for (var i = 0; i < allStations.length; i++) {
      if (!inRegion(allStations[i])) continue;
      var sp = priceOf(allStations[i], currentFuel);
      if (sp > 0) {
        if (sp < lo) lo = sp;
        if (sp > hi) hi = sp;
      }
    }
    if (lo === Infinity) {
      minPrice = 0;
      maxPrice = 300;
    } else {
      minPrice = lo;
      maxPrice = hi;
    }

    var sliderMin = Math.floor(minPrice);
    var sliderMax = Math.ceil(maxPrice);
    var slider = byId('price-slider');
    if (slider) {
      slider.min = String(sliderMin);
      slider.max = String(sliderMax);
      slider.value = String(sliderMax);
    }
    setText('slider-min', sliderMin + '\u00a2');
    setText('slider-max', sliderMax + '\u00a2');
    setText('slider-label', sliderMax + '\u00a2/L');

    setText('legend-title', 'Prix ' + FUELS[currentFuel].label.toLowerCase() + ' (\u00a2/L)');
    setText('min-price', minPrice.toFixed(1) + '\u00a2');
    setText('max-price', maxPrice.toFixed(1) + '\u00a2');

    var markers = [];
    for (var k = 0; k < allStations.length; k++) {
      var st = allStations[k];
      var p = priceOf(st, currentFuel);
      var fill = p > 0 ? priceColor(p, minPrice, maxPrice) : NO_PRICE_COLOR;
      var label = p > 0 ? p.toFixed(1) : '\u2014';
      var marker = L.marker([st.lat, st.lng], {
        icon: L.divIcon({
          html: circleSvg(fill, label),
          className: '',
          iconSize: [36, 36],
          iconAnchor: [18, 18],
          popupAnchor: [0, -20]
        })
      });
      marker.fuelPrices = {
        regular: priceOf(st, 'regular'),
        super: priceOf(st, 'super'),
        diesel: priceOf(st, 'diesel')
      };
      marker.bindPopup(popupHtml(st));
      markers.push(marker);
    }
    allMarkers = markers;

    applyPriceFilter(slider ? Number(slider.value) : sliderMax, fitMap);
  }

  function applyPriceFilter(priceMax, fitMap) {
    var toAdd = [];
    var toRemove = [];
    for (var i = 0; i < allStations.length; i++) {
      var p = priceOf(allStations[i], currentFuel);
      var visible = inRegion(allStations[i]) && (p <= 0 || p <= priceMax);
      if (visible && !visibleSet.has(i)) {
        toAdd.push(allMarkers[i]);
        visibleSet.add(i);
      } else if (!visible && visibleSet.has(i)) {
        toRemove.push(allMarkers[i]);
        visibleSet.delete(i);
      }
    }
    if (toRemove.length > 0) clusterLayer.removeLayers(toRemove);
    if (toAdd.length > 0) clusterLayer.addLayers(toAdd);

    setText('visible-count', visibleSet.size + ' / ' + allStations.length + ' stations');

    if (fitMap && currentRegion) {
      var points = [];
      for (var k = 0; k < allStations.length; k++) {
        if (allStations[k].region === currentRegion) points.push([allStations[k].lat, allStations[k].lng]);
      }
      if (points.length > 0) map.fitBounds(L.latLngBounds(points), { padding: [40, 40], maxZoom: 13 });
    }
  }

  // Controls.

  function setActive(buttons, attr, value) {
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].classList.toggle('active', buttons[i].getAttribute(attr) === value);
    }
  }

  function bindControls() {
    var regionSelect = byId('region-select');
    if (regionSelect) {
      regionSelect.addEventListener('change', function () {
        currentRegion = regionSelect.value;
        rebuildMarkers(true);
      });
    }

    var slider = byId('price-slider');
    if (slider) {
      slider.addEventListener('input', function () {
        var v = Number(slider.value);
        setText('slider-label', v.toFixed(1) + '\u00a2/L');
        if (sliderTimer !== null) clearTimeout(sliderTimer);
        sliderTimer = setTimeout(function () {
          sliderTimer = null;
          applyPriceFilter(v, false);
        }, 80);
      });
    }

    var clusterButtons = document.querySelectorAll('.cluster-btn');
    Array.prototype.forEach.call(clusterButtons, function (btn) {
      btn.addEventListener('click', function () {
        var mode = btn.getAttribute('data-mode');
        if (mode === clusterMode) return;
        clusterMode = mode;
        setActive(clusterButtons, 'data-mode', mode);
        if (allStations.length > 0) clusterLayer.refreshClusters();
      });
    });

    var fuelButtons = document.querySelectorAll('.fuel-btn[data-fuel]');
    Array.prototype.forEach.call(fuelButtons, function (btn) {
      btn.addEventListener('click', function () {
        var fuel = btn.getAttribute('data-fuel');
        if (fuel === currentFuel || !Object.prototype.hasOwnProperty.call(FUELS, fuel)) return;
        currentFuel = fuel;
        setActive(fuelButtons, 'data-fuel', fuel);
        rebuildMarkers(false);
      });
    });
  }

  // Start.

  map = L.map('map', { zoomControl: false }).setView([46.8, -71.2], 7);
  L.control.zoom({ position: 'topright' }).addTo(map);
  L.tileLayer(TILE_URL, { maxZoom: 18, attribution: ATTRIBUTION }).addTo(map);
  clusterLayer = L.markerClusterGroup({
    maxClusterRadius: 50,
    spiderfyOnMaxZoom: true,
    showCoverageOnHover: false,
    zoomToBoundsOnClick: true,
    disableClusteringAtZoom: 14,
    iconCreateFunction: clusterIcon
  });

  var loading = byId('loading');
  if (loading) loading.style.display = 'none';
  setText('map-stats', allStations.length + ' stations');

  rebuildMarkers(false);
  map.addLayer(clusterLayer);
  bindControls();

  window.__mapInvalidate = function () {
    setTimeout(function () {
      map.invalidateSize();
    }, 50);
  };
})();
