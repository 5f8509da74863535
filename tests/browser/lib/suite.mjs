// One browser and one service for a test file: started side by side before
// its tests, stopped after them, and pages that fail their test on any page
// error, console error or request that left the machine.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage } from './browser.mjs';
import { startService } from './service.mjs';

export function browserAndService(serviceOptions) {
  const suite = { browser: null, service: null };
  before(async () => {
    // Whichever fails, the other is still kept for after().
    const [b, svc] = await Promise.allSettled([launchBrowser(), startService(serviceOptions)]);
    suite.browser = b.value;
    suite.service = svc.value;
    if (b.status === 'rejected') throw b.reason;
    if (svc.status === 'rejected') throw svc.reason;
  });
  after(async () => {
    await suite.browser?.close();
    await suite.service?.stop();
  });
  suite.withPage = async (options, body) => {
    const session = await openPage(suite.browser, suite.service.baseURL, options);
    try {
      await body(session.page, session);
      assert.deepEqual(session.problems(), []);
    } finally {
      await session.close();
    }
  };
  return suite;
}
