// The map's search and result list on a full-size station list, timed in
// the page itself. Run through bench/browser/run.
//
// Two sources of figures: the steps that the map notes with the browser's
// User Timing ("vorlane:match" for matching and sorting the stations,
// "vorlane:rows" for writing the list, "vorlane:fit" for moving the map to
// what was found), and each debounced task of the page (the search after a
// keystroke, the list after the view moved) wrapped where it is scheduled,
// timed whole and, "with layout", with the style and layout of the new
// rows forced right after it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { launchBrowser, openPage } from '../../tests/browser/lib/browser.mjs';
import { freePort } from '../../tests/browser/lib/service.mjs';

const buildDir = process.argv[2] || path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..', 'build');
const STATIONS = Number(process.env.BROWSER_STATIONS || 2400);
const ROUNDS = Number(process.env.BROWSER_ROUNDS || 5);
const SEARCH_DELAY = 80;
const VIEW_LIST_DELAY = 150;

// Words as people type them: places, brands, streets, postal codes and
// their first three characters, two words, nothing found.
const WORDS = [
  'montreal', 'Trois-Rivières', 'quebec', 'sherbrooke', 'laval', 'gatineau',
  'shell', 'petro canada', 'ultramar brossard', 'rue king', 'boulevard des forges', "l'eglise amos",
  'h2x', 'J4W 4X6', 'g1r0k6', 'saint', 'zzz',
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));


function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { n: v.length, median: at(0.5), p90: at(0.9), worst: v[v.length - 1] };
}

const ms = (x) => x.toFixed(3).padStart(8);

// Collects the page's own step timings and wraps its debounced tasks to
// time them whole.
const TIMER_PROBE = `(() => {
  window.__steps = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.name.startsWith('vorlane:')) window.__steps.push({ name: e.name.slice(8), ms: e.duration });
    }
  }).observe({ type: 'measure' });
  window.__timed = [];
  const schedule = window.setTimeout;
  window.setTimeout = function (fn, delay) {
    if (typeof fn !== 'function' || (delay !== ${SEARCH_DELAY} && delay !== ${VIEW_LIST_DELAY})) {
      return schedule.apply(this, arguments);
    }
    const rest = Array.prototype.slice.call(arguments, 2);
    return schedule.call(this, function () {
      const t0 = performance.now();
      try {
        return fn.apply(this, rest);
      } finally {
        const t1 = performance.now();
        void document.body.offsetHeight;
        const t2 = performance.now();
        window.__timed.push({ delay, script: t1 - t0, layout: t2 - t0,
          rows: document.querySelectorAll('#results > li').length });
      }
    }, delay);
  };
})();`;

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vorlane-browser-bench-'));
  const feed = path.join(tmp, 'feed.geojson.gz');
  execFileSync(path.join(buildDir, 'vorlane-genfeed'), ['--stations', String(STATIONS), feed]);
  const port = await freePort();
  const service = spawn(path.join(buildDir, 'vorlane'), [], {
    env: { ...process.env, PORT: String(port), VORLANE_DB: path.join(tmp, 'vorlane.db'), VORLANE_FEED_URL: `file://${feed}` },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  service.stderr.on('data', (d) => { log += d; });
  const baseURL = `http://127.0.0.1:${port}`;
  let browser;
  try {
    for (let i = 0; ; i++) {
      try {
        if ((await fetch(`${baseURL}/api/stations`)).status === 200) break;
      } catch {
        // not listening yet
      }
      if (i > 200) throw new Error(`the service did not start:\n${log}`);
      await sleep(50);
    }
    browser = await launchBrowser();
    const session = await openPage(browser, baseURL);
    const { page } = session;
    await page.addInitScript(TIMER_PROBE);
    await page.goto('/map');
    await page.waitForFunction(() => document.getElementById('visible-count')?.textContent !== '');
    const count = await page.evaluate(() => window.__stations.length);
    console.log(`${count} stations, ${ROUNDS} rounds, ${os.cpus().length} CPUs, load ${os.loadavg()[0].toFixed(1)}`);

    // Search: every keystroke of every word, each one left to run its task;
    // the map's fit follows once the word is typed.
    const perWord = new Map(WORDS.map((w) => [w, { match: [], rows: [], task: [], layout: [], fit: [], last: [], shown: 0 }]));
    for (let round = 0; round < ROUNDS; round++) {
      for (const word of WORDS) {
        await page.fill('#station-search', '');
        await page.press('#station-search', 'Escape');
        await sleep(400);
        await page.evaluate(() => { window.__timed = []; window.__steps = []; });
        for (const ch of word) {
          await page.type('#station-search', ch);
          await sleep(SEARCH_DELAY + 40);
        }
        await page.waitForFunction((n) => window.__timed.filter((t) => t.delay === 80).length >= n, word.length);
        await sleep(600);
        const { timed, steps } = await page.evaluate(() => ({ timed: window.__timed, steps: window.__steps }));
        const w = perWord.get(word);
        const tasks = timed.filter((t) => t.delay === SEARCH_DELAY);
        w.task.push(...tasks.map((t) => t.script));
        w.layout.push(...tasks.map((t) => t.layout));
        w.last.push(tasks[tasks.length - 1].script);
        w.shown = tasks[tasks.length - 1].rows;
        w.match.push(...steps.filter((e) => e.name === 'match').map((e) => e.ms));
        w.rows.push(...steps.filter((e) => e.name === 'rows').map((e) => e.ms));
        w.fit.push(...steps.filter((e) => e.name === 'fit').map((e) => e.ms));
      }
    }
    console.log('\nsearch, per keystroke (ms): matching, the whole task (matching, sorting, rows), with layout; the map fit per word');
    console.log(`${'word'.padEnd(22)} ${'keys'.padStart(4)} ${'rows'.padStart(4)}  ${'match med'.padStart(9)} ${'worst'.padStart(8)}  ${'task med'.padStart(8)} ${'worst'.padStart(8)}  ${'+layout'.padStart(8)}  ${'fit med'.padStart(8)}`);
    const gather = (key) => [...perWord.values()].flatMap((w) => w[key]);
    for (const [word, w] of perWord) {
      const m = stats(w.match);
      const t = stats(w.task);
      const l = stats(w.layout);
      const f = w.fit.length ? stats(w.fit).median : NaN;
      console.log(`${word.padEnd(22)} ${String(word.length).padStart(4)} ${String(w.shown).padStart(4)}  ${ms(m.median).padStart(9)} ${ms(m.worst)}  ${ms(t.median)} ${ms(t.worst)}  ${ms(l.median)}  ${Number.isNaN(f) ? '       -' : ms(f)}`);
    }
    const match = stats(gather('match'));
    const search = stats(gather('task'));
    const searchLayout = stats(gather('layout'));
    const word = stats(gather('last'));
    const fit = stats(gather('fit'));

    // The list of the view: toggled on, then the view zoomed in and out.
    await page.press('#station-search', 'Escape');
    await page.click('#list-toggle');
    await sleep(VIEW_LIST_DELAY + 100);
    await page.evaluate(() => { window.__timed = []; });
    const steps = ['in', 'in', 'in', 'out', 'out', 'out'];
    for (let round = 0; round < ROUNDS; round++) {
      for (const dir of steps) {
        await page.click(`#map .leaflet-control-zoom-${dir}`);
        await sleep(700);
      }
    }
    const views = (await page.evaluate(() => window.__timed)).filter((t) => t.delay === VIEW_LIST_DELAY);
    const view = stats(views.map((t) => t.script));
    const viewLayout = stats(views.map((t) => t.layout));

    // The stations around a position, on each change of radius.
    await page.click('#list-toggle');
    await session.context.grantPermissions(['geolocation']);
    await session.context.setGeolocation({ latitude: 45.5017, longitude: -73.5673 });
    await page.click('#near-me');
    await page.waitForSelector('#results .result-distance');
    const near = [];
    for (let round = 0; round < ROUNDS * 4; round++) {
      for (const r of ['5', '10', '25', '50']) {
        near.push(await page.evaluate((value) => {
          const select = document.getElementById('near-radius');
          select.value = value;
          const t0 = performance.now();
          select.dispatchEvent(new Event('change'));
          void document.body.offsetHeight;
          return performance.now() - t0;
        }, r));
      }
    }
    const nearStats = stats(near);

    console.log('\nsummary (ms)                          n   median      p90    worst');
    const line = (name, st) => console.log(`${name.padEnd(34)} ${String(st.n).padStart(4)} ${ms(st.median)} ${ms(st.p90)} ${ms(st.worst)}`);
    line('search: matching, per keystroke', match);
    line('search: list update, per keystroke', search);
    line('search: list update with layout', searchLayout);
    line('search: a whole typed word', word);
    line('search: map fit, per word', fit);
    line('list of the view, per move', view);
    line('list of the view with layout', viewLayout);
    line('around a position, per radius', nearStats);
    const problems = session.problems();
    if (problems.length) console.log(`\npage problems:\n${problems.join('\n')}`);
    await session.close();
  } finally {
    await browser?.close();
    service.kill('SIGTERM');
    await new Promise((r) => { service.once('exit', r); setTimeout(r, 3000); });
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err.stack || String(err));
  process.exit(1);
});
