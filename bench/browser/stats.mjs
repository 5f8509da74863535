// The statistics page in a real browser on a seeded history database:
// how long "Tout" takes from its answer to a drawn chart, the long tasks
// and the heap it costs, with and without a 4x slower CPU, and how quickly
// a hover shows the tooltip. A report, not a test.
//
//   node bench/browser/stats.mjs --bin build/vorlane --db HISTORY.db --feed FEED.geojson.gz
//        [--runs 3] [--shots DIR]
//
// The database is copied first (the service records the feed into it).
// Needs the browser test packages (tests/browser/node_modules).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { spawn } from 'node:child_process';
import { launchBrowser, openPage } from '../../tests/browser/lib/browser.mjs';
import { freePort } from '../../tests/browser/lib/service.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []));
const bin = path.resolve(args.bin || 'build/vorlane');
const runs = Number(args.runs || 3);
if (!args.db || !args.feed) {
  console.error('usage: node bench/browser/stats.mjs --bin BIN --db HISTORY.db --feed FEED.geojson.gz [--runs N] [--shots DIR]');
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN;
};

async function startService() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorlane-bench-browser-'));
  const db = path.join(dir, 'history.db');
  fs.copyFileSync(args.db, db);
  const port = await freePort();
  const child = spawn(bin, [], {
    env: { ...process.env, PORT: String(port), VORLANE_DB: db, VORLANE_FEED_URL: `file://${path.resolve(args.feed)}` },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const base = `http://127.0.0.1:${port}`;
  const end = Date.now() + 120000;
  // Ready once the first poll is published; its recording gets a few
  // seconds more so that its write does not land in a measurement.
  for (;;) {
    if (Date.now() > end) throw new Error(`service not ready:\n${log}`);
    try {
      if ((await fetch(`${base}/api/stations`)).status === 200) break;
    } catch {
      // not listening yet
    }
    await sleep(200);
  }
  await sleep(5000);
  return {
    base,
    async stop() {
      child.kill('SIGTERM');
      await Promise.race([new Promise((r) => child.once('exit', r)), sleep(3000)]);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Long tasks and the first drawn frame of every chart, kept in the page.
const PROBE = `
  window.__bench = { longTasks: [], frames: [] };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  document.addEventListener('DOMContentLoaded', () => {
    if (!window.Chart) return;
    // First frame on the canvas, and the last one before the page settles
    // (the end of the chart's animation, if any).
    Chart.register({ id: 'benchFrames',
      afterDraw(chart) {
        const now = performance.now();
        if (!chart.$benchSeen) { chart.$benchSeen = true; window.__bench.frames.push({ id: chart.id, at: now, done: now }); }
        else window.__bench.frames.find((x) => x.id === chart.id).done = now;
      } });
  });
`;

async function measureTout(browser, base, throttle) {
  const session = await openPage(browser, base, { viewport: { width: 1280, height: 800 } });
  const { page } = session;
  page.setDefaultTimeout(180000);
  await page.addInitScript(PROBE);
  const cdp = await page.context().newCDPSession(page);
  await page.goto('/stats');
  await page.waitForFunction(() => window.__bench.frames.length > 0);
  await page.waitForTimeout(500);
  if (throttle > 1) await cdp.send('Emulation.setCPUThrottlingRate', { rate: throttle });
  const startTasks = await page.evaluate(() => window.__bench.longTasks.length);
  const framesBefore = await page.evaluate(() => window.__bench.frames.length);

  const answer = page.waitForResponse((r) => r.url().includes('/stats/content') && r.url().includes('days=0'));
  await page.click('.range-btn:has-text("Tout")');
  const res = await answer;
  await page.waitForFunction((n) => window.__bench.frames.length > n, framesBefore);
  // Let the page settle, so long tasks after the first frame are counted too.
  await page.waitForTimeout(1500 * throttle);
  const r = await page.evaluate(([n, t0]) => {
    const entry = performance.getEntriesByType('resource').filter((e) => e.name.includes('days=0')).pop();
    const frame = window.__bench.frames[n];
    const tasks = window.__bench.longTasks.slice(t0);
    return {
      answerEnd: entry ? entry.responseEnd : NaN,
      transfer: entry ? entry.encodedBodySize : NaN,
      decoded: entry ? entry.decodedBodySize : NaN,
      drawnAt: frame ? frame.at : NaN,
      doneAt: frame ? frame.done : NaN,
      records: Array.isArray(window.__statsData) ? window.__statsData.length : 0,
      longTasks: tasks.map((t) => t.duration),
      charts: Object.keys(Chart.instances).length,
    };
  }, [framesBefore, startTasks]);
  const heap = await cdp.send('Runtime.getHeapUsage');

  // Hover: from the mouse move to a drawn tooltip.
  // The move's event time, then the first animation frame that finds the
  // tooltip shown (the frame that paints it).
  await page.evaluate(() => {
    window.__hover = null;
    const canvas = document.getElementById('stats-chart-canvas');
    const chart = Chart.getChart(canvas);
    canvas.addEventListener('mousemove', (e) => {
      if (window.__hover !== null) return;
      window.__hover = { moved: e.timeStamp };
      const check = () => {
        if (chart.tooltip.getActiveElements().length > 0 && chart.tooltip.opacity > 0) window.__hover.shown = performance.now();
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }, true);
  });
  await page.locator('#stats-chart-canvas').hover();
  await page.waitForFunction(() => window.__hover && window.__hover.shown, null, { timeout: 10000 }).catch(async (e) => { console.error("hover state", await page.evaluate(() => JSON.stringify({ h: window.__hover, a: Chart.getChart(document.getElementById("stats-chart-canvas")).tooltip.getActiveElements().length, o: Chart.getChart(document.getElementById("stats-chart-canvas")).tooltip.opacity }))); throw e; });
  const hover = await page.evaluate(() => window.__hover.shown - window.__hover.moved);
  await page.evaluate(() => {
    const chart = Chart.getChart(document.getElementById('stats-chart-canvas'));
    window.__tipTitle = chart.tooltip.title;
  });
  const title = await page.evaluate(() => window.__tipTitle);
  if (throttle > 1) await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  const problems = session.problems();
  if (args.shots && throttle === 1) await page.screenshot({ path: path.join(args.shots, `bench-tout-${path.basename(bin)}.png`) });
  await session.close();
  return {
    status: res.status(),
    drawMs: r.drawnAt - r.answerEnd,
    doneMs: r.doneAt - r.answerEnd,
    longest: r.longTasks.length ? Math.max(...r.longTasks) : 0,
    longTotal: r.longTasks.reduce((a, b) => a + b, 0),
    longCount: r.longTasks.length,
    records: r.records,
    transfer: r.transfer,
    decoded: r.decoded,
    heapMB: heap.usedSize / 1048576,
    hoverMs: hover,
    tipTitle: title,
    charts: r.charts,
    problems,
  };
}

const service = await startService();
const browser = await launchBrowser();
const rows = [];
try {
  // The answer's weight as a gzip client gets it, apart from the browser.
  const gz = await fetch(`${service.base}/stats/content?days=0`, { headers: { 'accept-encoding': 'gzip' } });
  const plain = Buffer.from(await gz.arrayBuffer());
  const gzipBytes = zlib.gzipSync(plain, { level: 6 }).length;
  console.log(`fragment "Tout": ${plain.length} B, about ${gzipBytes} B gzip`);
  for (const throttle of [1, 4]) {
    const results = [];
    for (let i = 0; i < runs; i++) results.push(await measureTout(browser, service.base, throttle));
    const m = (k) => median(results.map((x) => x[k]));
    const row = {
      cpu: throttle === 1 ? 'desktop' : `${throttle}x slower`,
      drawMs: m('drawMs'), doneMs: m('doneMs'), longest: m('longest'), longTotal: m('longTotal'), longCount: m('longCount'),
      records: m('records'), transferKB: m('transfer') / 1024, decodedKB: m('decoded') / 1024,
      heapMB: m('heapMB'), hoverMs: m('hoverMs'), charts: m('charts'),
      tipTitle: results[0].tipTitle, problems: [...new Set(results.flatMap((x) => x.problems))],
    };
    rows.push(row);
  }
} finally {
  await browser.close();
  await service.stop();
}

const fmt = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : '-');
console.log('\n| CPU | answer → first frame (ms) | answer → chart complete (ms) | longest task (ms) | long tasks (count, total ms) | records | transfer (KB) | heap (MB) | hover → tooltip (ms) | charts | console errors |');
console.log('|---|---|---|---|---|---|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.cpu} | ${fmt(r.drawMs)} | ${fmt(r.doneMs)} | ${fmt(r.longest)} | ${fmt(r.longCount)}, ${fmt(r.longTotal)} | ${fmt(r.records)} | ${fmt(r.transferKB)} | ${fmt(r.heapMB, 1)} | ${fmt(r.hoverMs)} | ${fmt(r.charts)} | ${r.problems.length ? r.problems.map((p) => p.slice(0, 120)).join('; ') : 'none'} |`);
}
console.log(`tooltip title: ${JSON.stringify(rows[0] && rows[0].tipTitle)}`);
