// One browser and one service per test file, and fresh pages on them.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage } from './browser.mjs';
import { startService } from './service.mjs';

// Starts both side by side in before() (serviceOptions may be a function,
// called then) and stops whichever started in after(). The returned object
// holds `browser` and `service` once before() has run.
export function browserAndService(serviceOptions) {
  const env = { browser: null, service: null };
  before(async () => {
    const options = typeof serviceOptions === 'function' ? serviceOptions() : serviceOptions;
    const [b, svc] = await Promise.allSettled([launchBrowser(), startService(options)]);
    env.browser = b.value;
    env.service = svc.value;
    if (b.status === 'rejected') throw b.reason;
    if (svc.status === 'rejected') throw svc.reason;
  });
  after(async () => {
    await env.browser?.close();
    await env.service?.stop();
  });
  return env;
}

// Runs body on a fresh page of the service (openPage's options); fails on
// any page error, console error or request that left the machine.
export async function withSession(env, options, body) {
  const session = await openPage(env.browser, env.service.baseURL, options);
  try {
    await body(session.page, session);
    assert.deepEqual(session.problems(), []);
  } finally {
    await session.close();
  }
}
