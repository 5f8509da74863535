// The statistics chart client and the partial navigation of the page shell,
// on the real service, in a real browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserAndService, withSession } from './lib/harness.mjs';
import {
  mapStations, fleetSnapshots, regionSnapshots, snapshotsSql, REGION_SERIES, REGION_OLD_ONLY,
} from './lib/fixtures.mjs';

const NOW = Date.now();
const FLEET = fleetSnapshots(NOW);
const WEEK = FLEET.slice(2); // the 60 of the last 7 days
const REGIONS = regionSnapshots(NOW);

// A feed without a timestamp: the map has stations, nothing is recorded,
// so the history is exactly the seeded one.
const suite = browserAndService({
  stations: mapStations().slice(0, 20), generatedAt: '', seedSql: snapshotsSql(FLEET, REGIONS, NOW),
});
const withPage = (options, body) => withSession(suite, options, body);

// What the page's charts look like now.
function chartState(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('stats-chart-canvas');
    const chart = canvas ? Chart.getChart(canvas) : undefined;
    const all = Object.values(Chart.instances);
    const state = {
      canvases: document.querySelectorAll('#stats-chart-canvas').length,
      live: all.filter((c) => c.canvas && c.canvas.isConnected).length,
      instances: all.length,
      id: chart ? chart.id : null,
    };
    if (!chart) return state;
    const o = chart.options;
    return {
      ...state,
      type: chart.config.type,
      labels: chart.data.labels,
      datasets: chart.data.datasets.map((d) => ({
        label: d.label, data: d.data, borderColor: d.borderColor, backgroundColor: d.backgroundColor,
        tension: d.tension, fill: d.fill, pointRadius: d.pointRadius,
      })),
      colors: {
        legend: o.plugins.legend.labels.color,
        tooltipBackground: o.plugins.tooltip.backgroundColor,
        tooltipTitle: o.plugins.tooltip.titleColor,
        tooltipBody: o.plugins.tooltip.bodyColor,
        tooltipBorder: o.plugins.tooltip.borderColor,
        xTicks: o.scales.x.ticks.color,
        xGrid: o.scales.x.grid.color,
        yTicks: o.scales.y.ticks.color,
        yGrid: o.scales.y.grid.color,
        yTitle: o.scales.y.title.color,
      },
    };
  });
}

// Waits until the chart holds n points and both draws of the fragment
// (its inline call and the swap listener) are done.
async function chartWith(page, n) {
  await page.waitForFunction((count) => {
    const canvas = document.getElementById('stats-chart-canvas');
    const chart = canvas && window.Chart && Chart.getChart(canvas);
    return chart && chart.data.labels.length === count;
  }, n);
  await page.waitForTimeout(150);
  return chartState(page);
}

function themed(text, grid, card, cardText = text) {
  return {
    legend: text, tooltipBackground: card, tooltipTitle: cardText, tooltipBody: cardText, tooltipBorder: grid,
    xTicks: text, xGrid: grid, yTicks: text, yGrid: grid, yTitle: text,
  };
}

const OAT_LIGHT = themed('rgb(9, 9, 11)', 'rgb(212, 212, 216)', 'rgb(255, 255, 255)');
const OAT_DARK = themed('rgb(250, 250, 250)', 'rgb(82, 82, 91)', 'rgb(24, 24, 27)');
const PLAIN_LIGHT = themed('#18181b', '#e4e4e7', '#ffffff');
const PLAIN_DARK = themed('#e4e4e7', '#3f3f46', '#18181b');

test('the 7-day chart: series, rounding, gaps, labels, tooltip and options', async () => {
  await withPage({}, async (page) => {
    await page.goto('/stats');
    const state = await chartWith(page, 60);
    assert.equal(state.type, 'line');
    assert.deepEqual([state.instances, state.live, state.canvases], [1, 1, 1]);
    assert.deepEqual(state.datasets.map((d) => [d.label, d.borderColor, d.backgroundColor, d.tension, d.fill, d.pointRadius]), [
      ['R\u00e9gulier', '#3b82f6', 'rgba(59,130,246,0.1)', 0.3, false, 3],
      ['Super', '#f59e0b', 'rgba(245,158,11,0.1)', 0.3, false, 3],
      ['Diesel', '#22c55e', 'rgba(34,197,94,0.1)', 0.3, false, 3],
    ]);
    const round2 = (v) => (v > 0 ? Math.round(v * 100) / 100 : null);
    assert.deepEqual(state.datasets[0].data, WEEK.map((s) => round2(s.regularAvg)));
    assert.deepEqual(state.datasets[1].data, WEEK.map((s) => round2(s.superAvg)));
    assert.deepEqual(state.datasets[2].data, WEEK.map((s) => round2(s.dieselAvg)));
    assert.equal(state.datasets[0].data[10], 185.46);
    assert.deepEqual(state.datasets.map((d) => d.data[20]), [WEEK[20].regularAvg, null, WEEK[20].dieselAvg]);

    // Québec time without the year on the axis, with it in the tooltip.
    const titles = await page.evaluate(() => Chart.getChart(document.getElementById('stats-chart-canvas')).data.titles);
    assert.equal(titles.length, 60);
    assert.deepEqual(state.labels, titles.map((t) => t.replace(/ \d{4},/, ',')));
    assert.ok(titles.every((t) => /^(1er|[12]?\d|3[01]) \S+ \d{4}, \d\d h \d\d$/.test(t)), titles.join(' | '));
    assert.equal(new Set(state.labels).size, 60);

    const options = await page.evaluate(() => {
      const chart = Chart.getChart(document.getElementById('stats-chart-canvas'));
      const o = chart.options;
      return {
        responsive: o.responsive,
        maintainAspectRatio: o.maintainAspectRatio,
        interaction: [o.interaction.mode, o.interaction.intersect],
        legend: o.plugins.legend.position,
        borderWidth: o.plugins.tooltip.borderWidth,
        x: [o.scales.x.ticks.maxTicksLimit, o.scales.x.ticks.maxRotation],
        xTickCount: chart.scales.x.ticks.length,
        yTitle: [o.scales.y.title.display, o.scales.y.title.text],
        yTickLabels: chart.scales.y.ticks.map((t) => t.label),
        yTick: o.scales.y.ticks.callback.call(chart.scales.y, 182.5, 0, []),
      };
    });
    assert.equal(options.responsive, true);
    assert.equal(options.maintainAspectRatio, false);
    assert.deepEqual(options.interaction, ['index', false]);
    assert.equal(options.legend, 'top');
    assert.equal(options.borderWidth, 1);
    // Level labels: slanted ones are hard to read on a phone.
    assert.deepEqual(options.x, [10, 0]);
    assert.ok(options.xTickCount <= 10, `x ticks ${options.xTickCount}`);
    assert.deepEqual(options.yTitle, [true, '\u00a2/L']);
    assert.equal(options.yTick, '182.5\u00a2');
    assert.ok(options.yTickLabels.length > 1 && options.yTickLabels.every((l) => /^\d+(\.\d+)?\u00a2$/.test(l)),
      `y ticks ${options.yTickLabels}`);

    // Hovering the plot at point 10 selects the three series there.
    const at = await page.evaluate(() => {
      const canvas = document.getElementById('stats-chart-canvas');
      const chart = Chart.getChart(canvas);
      const box = canvas.getBoundingClientRect();
      const p = chart.getDatasetMeta(0).data[10];
      return { x: box.left + p.x, y: box.top + chart.chartArea.top + 5 };
    });
    await page.mouse.move(at.x, at.y);
    await page.waitForFunction(() => {
      const chart = Chart.getChart(document.getElementById('stats-chart-canvas'));
      return chart.tooltip.getActiveElements().length > 0;
    });
    const tooltip = await page.evaluate(() => {
      const chart = Chart.getChart(document.getElementById('stats-chart-canvas'));
      return { title: chart.tooltip.title, lines: chart.tooltip.body.flatMap((b) => b.lines) };
    });
    assert.deepEqual(tooltip.title, [titles[10]]);
    assert.deepEqual(tooltip.lines, [
      'R\u00e9gulier : 185.5\u00a2/L',
      `Super : ${WEEK[10].superAvg.toFixed(1)}\u00a2/L`,
      `Diesel : ${WEEK[10].dieselAvg.toFixed(1)}\u00a2/L`,
    ]);
    // The line of a missing value, as the tooltip would print it.
    const missing = await page.evaluate(() => {
      const chart = Chart.getChart(document.getElementById('stats-chart-canvas'));
      const label = chart.options.plugins.tooltip.callbacks.label;
      return label.call(chart.tooltip, { dataset: chart.data.datasets[1], parsed: { x: 20, y: null }, raw: null });
    });
    assert.equal(missing, 'Super : \u2014');
  });
});

test('theme colours in both schemes, with the style kit and without it', async () => {
  const cases = [
    { name: 'style kit', blockStyleKit: false, schemes: [['light', OAT_LIGHT], ['dark', OAT_DARK], ['light', OAT_LIGHT]] },
    { name: 'no style kit', blockStyleKit: true, schemes: [['dark', PLAIN_DARK], ['light', PLAIN_LIGHT]] },
  ];
  for (const c of cases) {
    const [first, ...rest] = c.schemes;
    await withPage({ blockStyleKit: c.blockStyleKit, colorScheme: first[0] }, async (page) => {
      await page.goto('/stats');
      let state = await chartWith(page, 60);
      assert.deepEqual(state.colors, first[1], `${c.name}, ${first[0]} at start`);
      for (const [scheme, colors] of rest) {
        const before = state.id;
        await page.emulateMedia({ colorScheme: scheme });
        await page.waitForFunction((id) => {
          const chart = Chart.getChart(document.getElementById('stats-chart-canvas'));
          return chart && chart.id !== id;
        }, before);
        state = await chartState(page);
        assert.deepEqual(state.colors, colors, `${c.name}, switched to ${scheme}`);
        assert.deepEqual([state.instances, state.live], [1, 1]);
      }
    });
  }
});

test('periods and regions replace the chart; a fragment without data draws none', async () => {
  await withPage({}, async (page) => {
    await page.goto('/stats');
    await chartWith(page, 60);
    const activePeriod = () => page.$$eval('.range-btn.active', (bs) => bs.map((b) => b.textContent));

    const steps = [
      { act: () => page.click('.range-btn:has-text("30 jours")'), points: 61, radius: 0, period: '30 jours' },
      { act: () => page.click('.range-btn:has-text("Tout")'), points: 62, radius: 0, period: 'Tout' },
      { act: () => page.click('.range-btn:has-text("7 jours")'), points: 60, radius: 3, period: '7 jours' },
      { act: () => page.selectOption('#stats-region-select', REGION_SERIES), points: 5, radius: 3, period: '7 jours' },
    ];
    for (const step of steps) {
      await step.act();
      const state = await chartWith(page, step.points);
      assert.deepEqual(state.datasets.map((d) => d.pointRadius), [step.radius, step.radius, step.radius], `${step.period}`);
      assert.deepEqual([state.instances, state.live, state.canvases], [1, 1, 1], `${step.period}`);
      assert.deepEqual(await activePeriod(), [step.period]);
    }
    const region = await chartState(page);
    assert.deepEqual(region.datasets[0].data, REGIONS.filter((s) => s.region === REGION_SERIES).map((s) => s.regularAvg));
    assert.deepEqual(region.datasets[2].data, [null, null, null, null, null]);

    // This region has nothing in the last 7 days: no canvas, no chart, even
    // though the previous fragment left its data behind.
    await page.selectOption('#stats-region-select', REGION_OLD_ONLY);
    await page.locator('#stats-content .no-data').waitFor();
    assert.equal(await page.$eval('#stats-content .no-data', (el) => el.textContent),
      'Pas encore assez de donn\u00e9es historiques.');
    await page.waitForTimeout(150);
    let state = await chartState(page);
    assert.deepEqual([state.canvases, state.live], [0, 0]);
    assert.equal(await page.evaluate(() => Array.isArray(window.__statsData)), true);

    // A scheme change with no canvas on the page draws nothing either.
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForTimeout(150);
    state = await chartState(page);
    assert.deepEqual([state.canvases, state.live], [0, 0]);

    await page.click('.range-btn:has-text("30 jours")');
    state = await chartWith(page, 1);
    assert.deepEqual([state.instances, state.live], [1, 1]);
    assert.deepEqual(state.colors, OAT_DARK);

    // The region selector asks for the period last chosen.
    await page.selectOption('#stats-region-select', '');
    await chartWith(page, 61);
    assert.deepEqual(await activePeriod(), ['30 jours']);
  });
});

async function navMarks(page) {
  return page.$$eval('#topnav nav a', (as) => as.map((a) => [a.id, a.getAttribute('aria-current')]));
}

test('partial navigation to the statistics page and back, with the current-page marks', async () => {
  await withPage({}, async (page) => {
    await page.goto('/map');
    await page.locator('.leaflet-marker-icon').first().waitFor();
    assert.deepEqual(await navMarks(page), [['nav-map', 'page'], ['nav-stats', null]]);

    await page.click('#nav-stats');
    await page.waitForURL('**/stats');
    await chartWith(page, 60);
    assert.deepEqual(await navMarks(page), [['nav-map', null], ['nav-stats', 'page']]);

    await page.click('#nav-map');
    await page.waitForURL('**/map');
    await page.locator('.leaflet-marker-icon').first().waitFor();
    assert.equal(await page.$eval('#loading', (el) => el.style.display), 'none');
    assert.deepEqual(await navMarks(page), [['nav-map', 'page'], ['nav-stats', null]]);

    // Second visit: the first visit's script run is still listening.
    await page.click('#nav-stats');
    await page.waitForURL('**/stats');
    let state = await chartWith(page, 60);
    assert.deepEqual([state.instances, state.live, state.canvases], [1, 1, 1]);
    await page.click('.range-btn:has-text("30 jours")');
    state = await chartWith(page, 61);
    assert.deepEqual([state.instances, state.live, state.canvases], [1, 1, 1]);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction((id) => Chart.getChart(document.getElementById('stats-chart-canvas')).id !== id, state.id);
    await page.waitForTimeout(150);
    state = await chartState(page);
    assert.deepEqual([state.instances, state.live], [1, 1]);
    assert.deepEqual(state.colors, OAT_DARK);

    // Browser back: the layout reloads the map fragment and marks "Carte".
    await page.goBack();
    await page.waitForURL('**/map');
    await page.locator('#page-map .leaflet-marker-icon').first().waitFor();
    assert.deepEqual(await navMarks(page), [['nav-map', 'page'], ['nav-stats', null]]);
    await page.goForward();
    await page.waitForURL('**/stats');
    await chartWith(page, 60);
    assert.deepEqual(await navMarks(page), [['nav-map', null], ['nav-stats', 'page']]);
  });
});

test('a fragment that arrives before the chart script still gets its chart', async () => {
  // The page's own requests, held back below, without the worker in between.
  await withPage({ serviceWorkers: 'block' }, async (page) => {
    const origin = new URL(suite.service.baseURL).origin;
    // Holds the n-th "/stats.js" back until the n-th content fragment has
    // been received.
    let fragments = 0;
    let scripts = 0;
    page.on('response', (res) => {
      if (new URL(res.url()).pathname === '/stats/content') fragments++;
    });
    await page.route((url) => url.origin === origin && url.pathname === '/stats.js', async (route) => {
      const n = ++scripts;
      while (fragments < n) await new Promise((r) => setTimeout(r, 20));
      await new Promise((r) => setTimeout(r, 200));
      await route.continue();
    });
    await page.goto('/map');
    // First visit: the script comes late; second visit: the script, a
    // module, is not fetched again and mounts the new content at once.
    for (const visit of [1, 2]) {
      const script = visit === 1 && page.waitForResponse((res) => new URL(res.url()).pathname === '/stats.js');
      await page.click('#nav-stats');
      await page.waitForURL('**/stats');
      await script;
      assert.equal(scripts, 1, `visit ${visit}`);
      const state = await chartWith(page, 60);
      assert.deepEqual([state.instances, state.live, state.canvases], [1, 1, 1], `visit ${visit}`);
      await page.click('#nav-map');
      await page.locator('#page-map .leaflet-marker-icon').first().waitFor();
    }
  });
});

// The server writes the table, the browser the chart: both in Québec time,
// whatever the browser's own zone.
test('the table and the chart name the same local times, in a browser far from Québec', async () => {
  await withPage({ timezoneId: 'Asia/Tokyo' }, async (page) => {
    await page.goto('/stats');
    await chartWith(page, 60);
    const { titles, labels } = await page.evaluate(() => {
      const chart = Chart.getChart(document.getElementById('stats-chart-canvas'));
      return { titles: chart.data.titles, labels: chart.data.labels };
    });
    const table = await page.$$eval('.table-wrap tbody tr', (trs) => trs.map((tr) => tr.firstElementChild.textContent));
    assert.equal(table.length, 10);
    assert.deepEqual(table, titles.slice(-10).reverse());
    assert.equal(labels[59], titles[59].replace(/ \d{4},/, ','));
  });
});
