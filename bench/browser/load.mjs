// How long the map page takes to become usable in a real browser, on a
// full-size station list: from navigation to the end of DOMContentLoaded
// (the page data read and the map client run, both before that event) and
// to the first station marker drawn. With two build folders the two are
// measured alternately on the same feed, for a before/after figure.
//
//   node bench/browser/load.mjs BUILD_DIR [OTHER_BUILD_DIR]
//
// Needs vorlane and vorlane-genfeed in each build folder and
// tests/browser/node_modules. A report, not a test.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { launchBrowser, openPage } from '../../tests/browser/lib/browser.mjs';
import { startVorlane } from '../lib/vorlane.mjs';

const builds = process.argv.slice(2);
if (builds.length === 0) {
  console.error('usage: node bench/browser/load.mjs BUILD_DIR [OTHER_BUILD_DIR]');
  process.exit(2);
}
const STATIONS = Number(process.env.BROWSER_STATIONS || 2400);
const ROUNDS = Number(process.env.BROWSER_ROUNDS || 15);


const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

async function startService(buildDir, feed, tmp) {
  const dir = fs.mkdtempSync(path.join(tmp, 'svc-'));
  return startVorlane(path.join(buildDir, 'vorlane'), { VORLANE_DB: path.join(dir, 'vorlane.db'), VORLANE_FEED_URL: `file://${feed}` });
}

async function loadOnce(browser, baseURL) {
  const session = await openPage(browser, baseURL);
  try {
    const { page } = session;
    await page.goto('/map');
    await page.locator('.leaflet-marker-icon').first().waitFor();
    const t = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      return { dcl: nav.domContentLoadedEventEnd, marker: performance.now() };
    });
    const problems = session.problems();
    if (problems.length) throw new Error(problems.join('\n'));
    return t;
  } finally {
    await session.close();
  }
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vorlane-load-'));
const feed = path.join(tmp, 'feed.json.gz');
execFileSync(path.join(builds[0], 'vorlane-genfeed'), ['--stations', String(STATIONS), feed]);
const services = [];
const browser = await launchBrowser();
try {
  for (const b of builds) services.push(await startService(b, feed, tmp));
  const got = builds.map(() => ({ dcl: [], marker: [] }));
  for (const s of services) await loadOnce(browser, s.baseURL); // warm both
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < services.length; i++) {
      const t = await loadOnce(browser, services[i].baseURL);
      got[i].dcl.push(t.dcl);
      got[i].marker.push(t.marker);
    }
  }
  console.log(`map page, ${STATIONS} stations, ${ROUNDS} loads each (medians, ms)`);
  console.log('build'.padEnd(40) + 'DOMContentLoaded'.padStart(18) + 'first marker'.padStart(14));
  builds.forEach((b, i) => {
    console.log(b.padEnd(40) + median(got[i].dcl).toFixed(1).padStart(18) + median(got[i].marker).toFixed(1).padStart(14));
  });
} finally {
  await browser.close();
  for (const s of services) s.proc.kill();
  fs.rmSync(tmp, { recursive: true, force: true });
}
