// Lighthouse on the three pages, mobile and desktop, a few runs each; the
// driver of bench/lighthouse/run (which makes the feed and the history).
//
//   node bench/lighthouse/audit.mjs --bin VORLANE --db HISTORY.db --feed FEED.gz --tmp DIR
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { spawn, execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { tilePng } from '../../tests/browser/lib/png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const k of ['bin', 'db', 'feed', 'tmp']) {
  if (!args[k]) {
    console.error('usage: node bench/lighthouse/audit.mjs --bin VORLANE --db HISTORY.db --feed FEED.gz --tmp DIR');
    process.exit(2);
  }
}
const RUNS = Number(process.env.LH_RUNS || 2);
const DETAILS = process.env.LH_DETAILS === '1';
const JSON_DIR = process.env.LH_JSON_DIR || '';
const LIGHTHOUSE = path.join(here, 'node_modules', 'lighthouse', 'cli', 'index.js');
const CATEGORIES = ['performance', 'accessibility', 'best-practices', 'seo'];

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// The map's tiles: one plain PNG for every address.
function startTiles() {
  const png = tilePng();
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': png.length, 'Cache-Control': 'max-age=3600' });
    res.end(png);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function freePort() {
  const s = http.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

async function startService(tilePort) {
  const port = await freePort();
  const proc = spawn(args.bin, [], {
    env: {
      ...process.env,
      PORT: String(port),
      VORLANE_DB: args.db,
      VORLANE_FEED_URL: `file://${path.resolve(args.feed)}`,
      VORLANE_TILE_URL: `http://127.0.0.1:${tilePort}/{z}/{x}/{y}.png`,
    },
    stdio: 'ignore',
  });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 600; i++) {
    try {
      if ((await fetch(`${base}/api/stations`)).status === 200) return { proc, base };
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  proc.kill();
  throw new Error('the service did not start');
}

function lighthouse(url, preset, out) {
  const flags = [
    LIGHTHOUSE, url, '--output=json', `--output-path=${out}`, '--quiet',
    `--only-categories=${CATEGORIES.join(',')}`,
    '--chrome-flags=--headless=new --no-sandbox --disable-gpu --no-first-run --disable-background-networking',
  ];
  if (preset === 'desktop') flags.push('--preset=desktop');
  return new Promise((resolve, reject) => {
    execFile(process.execPath, flags, { maxBuffer: 64 << 20 }, (err, _stdout, stderr) => {
      if (err) reject(new Error(`lighthouse ${url} (${preset}): ${stderr || err.message}`));
      else resolve(JSON.parse(fs.readFileSync(out, 'utf8')));
    });
  });
}

function figures(report) {
  const a = report.audits;
  const f = {};
  for (const c of CATEGORIES) f[c] = Math.round((report.categories[c].score ?? 0) * 100);
  f.fcp = a['first-contentful-paint'].numericValue;
  f.lcp = a['largest-contentful-paint'].numericValue;
  f.tbt = a['total-blocking-time'].numericValue;
  f.cls = a['cumulative-layout-shift'].numericValue;
  f.bytes = a['total-byte-weight'].numericValue;
  // What cost points: audits of a category that did not pass.
  f.lost = [];
  for (const c of CATEGORIES) {
    for (const ref of report.categories[c].auditRefs) {
      const au = a[ref.id];
      if (ref.weight > 0 && au.score !== null && au.score < 1 && au.scoreDisplayMode !== 'informative')
        f.lost.push(`${c}:${ref.id}`);
    }
  }
  return f;
}

const tiles = await startTiles();
const svc = await startService(tiles.address().port);
try {
  const list = await (await fetch(`${svc.base}/api/stations`)).json();
  const address = list.stations[0].address;
  const pages = [
    ['/map', '/map'],
    ['/stats', '/stats'],
    ['/station', `/station?address=${encodeURIComponent(address)}`],
  ];
  if (JSON_DIR) fs.mkdirSync(JSON_DIR, { recursive: true });
  const rows = [];
  for (const preset of ['mobile', 'desktop']) {
    for (const [name, pathAndQuery] of pages) {
      const runs = [];
      for (let r = 0; r < RUNS; r++) {
        const out = path.join(JSON_DIR || args.tmp, `${name.slice(1)}-${preset}-${r + 1}.json`);
        runs.push(figures(await lighthouse(svc.base + pathAndQuery, preset, out)));
        process.stderr.write('.');
      }
      const row = { preset, name, runs };
      for (const k of [...CATEGORIES, 'fcp', 'lcp', 'tbt', 'cls', 'bytes']) row[k] = median(runs.map((x) => x[k]));
      rows.push(row);
    }
  }
  process.stderr.write('\n');

  const s = (ms) => (ms / 1000).toFixed(2) + ' s';
  const span = (v, f) => {
    const lo = Math.min(...v);
    const hi = Math.max(...v);
    return f(lo) === f(hi) ? f(lo) : `${f(lo)}–${f(hi)}`;
  };
  console.log(`Lighthouse ${JSON.parse(fs.readFileSync(path.join(here, 'node_modules', 'lighthouse', 'package.json'))).version}, ` +
    `${list.stations.length} stations, median of ${RUNS} runs (range of the runs after the time figures)`);
  console.log('| preset | page | performance | accessibility | best practices | SEO | FCP | LCP | TBT | CLS | bytes |');
  console.log('|---|---|---|---|---|---|---|---|---|---|---|');
  for (const r of rows) {
    console.log(`| ${r.preset} | ${r.name} | ${r.performance} | ${r.accessibility} | ${r['best-practices']} | ${r.seo} | ` +
      `${s(r.fcp)} (${span(r.runs.map((x) => x.fcp), s)}) | ${s(r.lcp)} (${span(r.runs.map((x) => x.lcp), s)}) | ` +
      `${Math.round(r.tbt)} ms (${span(r.runs.map((x) => x.tbt), (v) => Math.round(v) + ' ms')}) | ${r.cls.toFixed(3)} | ` +
      `${Math.round(r.bytes / 1024)} KiB |`);
  }
  if (DETAILS) {
    for (const r of rows) {
      const lost = [...new Set(r.runs.flatMap((x) => x.lost))];
      if (lost.length) console.log(`${r.preset} ${r.name}: ${lost.join(', ')}`);
    }
  }
} finally {
  svc.proc.kill();
  tiles.close();
}
