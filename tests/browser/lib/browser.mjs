// Debian's chromium driven by playwright-core, with every request of the
// page kept on this machine: CDN files come from the npm packages pinned in
// package.json (so the pages' integrity hashes are checked for real), map
// tiles are a generated PNG, and anything else from outside is refused.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { tilePng } from './png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const NODE_MODULES = path.resolve(here, '..', 'node_modules');
const TILE = tilePng();

const CONTENT_TYPES = {
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.map': 'application/json',
  '.json': 'application/json',
};

function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      const found = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
      if (found) return found;
    } catch {
      // not on PATH
    }
  }
  return '/usr/bin/chromium';
}

function launchOptions() {
  return {
    executablePath: findChromium(),
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  };
}

export async function launchBrowser() {
  return chromium.launch(launchOptions());
}

const installedVersions = new Map();
function installedVersion(pkg) {
  if (!installedVersions.has(pkg)) {
    const file = path.join(NODE_MODULES, pkg, 'package.json');
    installedVersions.set(pkg, fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')).version : null);
  }
  return installedVersions.get(pkg);
}

// https://cdn.jsdelivr.net/npm/<package>@<version>/<file> → the same file of
// the installed package, or the reason it cannot be served.
export function cdnFile(url) {
  const m = /^\/npm\/((?:@[^/@]+\/)?[^/@]+)@([^/]+)\/(.+)$/.exec(url.pathname);
  if (!m) return { error: `not a package file address: ${url.href}` };
  const [, pkg, version, file] = m;
  const have = installedVersion(pkg);
  if (have === null) return { error: `package ${pkg} is not a dev-dependency of the browser tests` };
  if (have !== version) return { error: `page loads ${pkg}@${version}, the tests pin ${pkg}@${have}` };
  const root = path.join(NODE_MODULES, pkg);
  const full = path.resolve(root, decodeURIComponent(file));
  if (!full.startsWith(root + path.sep) || !fs.existsSync(full) || !fs.statSync(full).isFile()) {
    return { error: `no file ${file} in ${pkg}@${version}` };
  }
  return {
    body: fs.readFileSync(full),
    contentType: CONTENT_TYPES[path.extname(full)] || 'application/octet-stream',
  };
}

// A fresh context and page on the service at baseURL.
//   blockStyleKit: refuse the style kit's stylesheet (pages without Oat)
//   colorScheme:   'light' or 'dark'
//   viewport, hasTouch: the window's size; a touch screen
//   offline:       refuse every request outside the service, CDN and tiles
//                  included; `outside` lists them (tiles are no problem)
//   timezoneId:    the browser's own zone (Québec's unless told)
//   serviceWorkers: 'block' keeps the service worker out, so that
//                  page.route() sees every request of the page
//   persistent:    a browser of its own on a profile in a temporary folder
//                  (`browser` unused), as a person's is: not incognito, so
//                  that the page can be installed
// The returned `problems()` lists everything that should not have happened:
// uncaught page errors, console errors, requests that could not be served
// locally, and anything the page's Content-Security-Policy refused.
export async function openPage(browser, baseURL, options = {}) {
  const {
    blockStyleKit = false, colorScheme = 'light', viewport = { width: 1280, height: 800 }, hasTouch = false,
    offline = false,
    timezoneId = 'America/Toronto',
    persistent = false,
    serviceWorkers = 'allow',
  } = options;
  const contextOptions = { baseURL, viewport, hasTouch, colorScheme, locale: 'fr-CA', timezoneId, serviceWorkers };
  const profile = persistent ? fs.mkdtempSync(path.join(os.tmpdir(), 'vorlane-profile-')) : null;
  const context = persistent ? await chromium.launchPersistentContext(profile, { ...launchOptions(), ...contextOptions })
    : await browser.newContext(contextOptions);
  const pageErrors = [];
  const consoleErrors = [];
  const refused = [];
  const blocked = new Set();
  const tileZooms = [];
  const outside = [];
  const origin = new URL(baseURL).origin;

  await context.route((url) => url.origin !== origin, async (route) => {
    const url = new URL(route.request().url());
    if (offline) {
      outside.push(url.href);
      blocked.add(url.href);
      return route.abort('internetdisconnected');
    }
    if (url.hostname === 'cdn.jsdelivr.net') {
      if (blockStyleKit && url.pathname.endsWith('/oat.min.css')) {
        blocked.add(url.href);
        return route.abort('blockedbyclient');
      }
      const file = cdnFile(url);
      if (file.error) {
        refused.push(file.error);
        return route.abort('addressunreachable');
      }
      return route.fulfill({
        status: 200,
        body: file.body,
        headers: { 'content-type': file.contentType, 'access-control-allow-origin': '*' },
      });
    }
    if (/(^|\.)tile\.openstreetmap\.org$/.test(url.hostname)) {
      const z = /^\/(\d+)\/\d+\/\d+\.png$/.exec(url.pathname);
      if (z) tileZooms.push(Number(z[1]));
      return route.fulfill({
        status: 200,
        body: TILE,
        headers: { 'content-type': 'image/png', 'access-control-allow-origin': '*' },
      });
    }
    refused.push(`external request ${route.request().method()} ${url.href}`);
    return route.abort('addressunreachable');
  });

  // The style kit served by the service itself (its name carries a tag of its bytes).
  const styleKit = /\/oat\.min\.([\w-]+\.)?css$/;
  if (blockStyleKit) {
    await context.route((url) => url.origin === origin && url.pathname.startsWith('/vendor/') && styleKit.test(url.pathname),
      (route) => {
        blocked.add(route.request().url());
        return route.abort('blockedbyclient');
      });
  }

  // Whatever the page's policy refuses, on any page and after any swap.
  const violations = [];
  await context.exposeBinding('__reportPolicyViolation', (source, text) => violations.push(text));
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__reportPolicyViolation(`${e.effectiveDirective} refused ${e.blockedURI || '(inline)'}` +
        ` at ${e.sourceFile || location.pathname}:${e.lineNumber} ${e.sample || ''}`.trim());
    }, true);
  });

  const page = (persistent && context.pages()[0]) || await context.newPage();
  // A broken page should fail its test quickly, not after the 30 s default.
  page.setDefaultTimeout(15000);
  page.on('pageerror', (err) => pageErrors.push(String(err && err.stack ? err.stack : err)));
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const where = msg.location() ? msg.location().url : '';
    if (blocked.has(where) || /\/favicon\.ico$/.test(where)) return;
    if (blockStyleKit && /oat\.min\.([\w-]+\.)?css/.test(msg.text())) return;
    consoleErrors.push(`${msg.text()} (${where})`);
  });

  return {
    context,
    page,
    tileZooms,
    outside,
    problems() {
      return [
        ...pageErrors.map((e) => `page error: ${e}`),
        ...consoleErrors.map((e) => `console error: ${e}`),
        ...refused.map((e) => `refused: ${e}`),
        ...violations.map((e) => `policy violation: ${e}`),
      ];
    },
    async close() {
      await context.close();
      if (profile) fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs body(page, session) on a fresh page of openPage and fails when
// anything went wrong on the page meanwhile (see problems()).
export async function withSession(browser, baseURL, options, body) {
  const session = await openPage(browser, baseURL, options);
  try {
    await body(session.page, session);
    assert.deepEqual(session.problems(), []);
  } finally {
    await session.close();
  }
}
