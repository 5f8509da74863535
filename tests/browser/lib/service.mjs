// The real service under test: a local feed server with a gzip GeoJSON
// document, a seeded temporary database, and build/vorlane on a free port.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import net from 'node:net';
import zlib from 'node:zlib';
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(here, '..', '..', '..');

export const SCHEMA = `
CREATE TABLE IF NOT EXISTS snapshots (
  generated_at TEXT PRIMARY KEY, fetched_at TEXT NOT NULL,
  regular_avg REAL, regular_min REAL, regular_max REAL,
  super_avg REAL, diesel_avg REAL, station_count INTEGER);
CREATE TABLE IF NOT EXISTS region_snapshots (
  generated_at TEXT NOT NULL, region TEXT NOT NULL,
  regular_avg REAL, regular_min REAL, regular_max REAL,
  super_avg REAL, diesel_avg REAL, station_count INTEGER,
  PRIMARY KEY (generated_at, region));
CREATE TABLE IF NOT EXISTS station_prices (
  address TEXT NOT NULL, generated_at TEXT NOT NULL,
  regular REAL, super REAL, diesel REAL,
  PRIMARY KEY (address, generated_at));
CREATE INDEX IF NOT EXISTS idx_station_prices_generated_at ON station_prices (generated_at);
`;

// RFC 3339 in UTC to the second, like the service's own times.
export function rfc3339(ms) {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

export function sqlText(s) {
  return `'${String(s).replace(/'/g, "''")}'`;
}

// One station as the feed lists it. Prices of 0 are left out of the feed.
export function feature(s) {
  const prices = [];
  const add = (grade, p) => {
    if (p > 0) prices.push({ GasType: grade, Price: String(p), IsAvailable: true });
  };
  add('R\u00e9gulier', s.regular);
  add('Super', s.super);
  add('Diesel', s.diesel);
  return {
    type: 'Feature',
    geometry: { type: 'Point', coordinates: [s.lng, s.lat] },
    properties: {
      Name: s.name,
      brand: s.brand,
      Address: s.address,
      PostalCode: s.postalCode || 'G1A 1A1',
      Region: s.region,
      Prices: prices,
    },
  };
}

export function feedGzip(stations, generatedAt) {
  const doc = { type: 'FeatureCollection', features: stations.map(feature) };
  if (generatedAt) doc.metadata = { generated_at: generatedAt, total_stations: stations.length };
  return zlib.gzipSync(Buffer.from(JSON.stringify(doc), 'utf8'));
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function startFeedServer(body) {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      if (body === null || !req.url.startsWith('/stations.geojson.gz')) {
        res.writeHead(404, { 'content-type': 'text/plain' });
        res.end('not found\n');
        return;
      }
      res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': body.length });
      res.end(body);
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

export function sqlite(dbPath, sql) {
  return execFileSync('sqlite3', ['-batch', '-cmd', '.timeout 5000', dbPath], { input: sql, encoding: 'utf8' });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, check, timeoutMs, logs) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      if (await check()) return;
    } catch (err) {
      last = err;
    }
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}${last ? ` (${last.message})` : ''}\nservice log:\n${logs()}`);
}

// Starts the service.
//   stations:    the feed's station list, or null for a feed that answers 404
//   generatedAt: the feed's generation timestamp ('' for a feed without one)
//   seedSql:     statements run on the schema before the service starts
//   env:         more environment variables for the service
//   port:        the port to listen on (a free one unless told), so that a
//                second service can stand in for a first at the same address
// With a timestamp, the call returns once that generation is recorded, so
// the price changes of the map page are complete.
export async function startService({ stations = null, generatedAt = '', seedSql = '', env = {}, port: wanted = 0 } = {}) {
  const bin = process.env.VORLANE_BIN || path.join(REPO, 'build', 'vorlane');
  if (!fs.existsSync(bin)) throw new Error(`service binary not found at ${bin} (build it, or set VORLANE_BIN)`);

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorlane-browser-'));
  const dbPath = path.join(dir, 'vorlane.db');
  sqlite(dbPath, SCHEMA + seedSql);

  const feed = await startFeedServer(stations ? feedGzip(stations, generatedAt) : null);
  const port = wanted || await freePort();
  let log = '';
  const child = spawn(bin, [], {
    env: {
      ...process.env,
      PORT: String(port),
      VORLANE_DB: dbPath,
      VORLANE_FEED_URL: `http://127.0.0.1:${feed.address().port}/stations.geojson.gz`,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  let exited = null;
  child.on('exit', (code, signal) => { exited = { code, signal }; });

  const baseURL = `http://127.0.0.1:${port}`;
  const logs = () => log + (exited ? `\n[exited ${JSON.stringify(exited)}]` : '');
  const stop = async () => {
    if (!exited) {
      child.kill('SIGTERM');
      await Promise.race([new Promise((r) => child.once('exit', r)), sleep(3000)]);
      if (!exited) child.kill('SIGKILL');
    }
    await new Promise((r) => feed.close(r));
    fs.rmSync(dir, { recursive: true, force: true });
  };

  try {
    await waitFor('the service to answer /map', async () => {
      if (exited) throw new Error('service exited');
      const res = await fetch(`${baseURL}/map`);
      return res.status === 200;
    }, 15000, logs);
    if (stations && stations.length > 0) {
      await waitFor('the first poll', async () => (await fetch(`${baseURL}/api/stations`)).status === 200, 15000, logs);
    }
    if (stations && generatedAt) {
      const addresses = new Set(stations.map((s) => s.address)).size;
      await waitFor('the generation to be recorded', async () => {
        const n = Number(sqlite(dbPath, `SELECT count(*) FROM station_prices WHERE generated_at = ${sqlText(generatedAt)};`).trim());
        return n >= addresses;
      }, 15000, logs);
    }
  } catch (err) {
    await stop();
    throw err;
  }

  return { baseURL, dbPath, logs, stop };
}
