// Screenshots of the statistics page on a seeded history database, for a
// person to look at: desktop and phone, light and dark, and "Tout" drawn
// from the exact series beside the same chart from the page's summary.
//
//   node bench/browser/shots.mjs --base http://127.0.0.1:PORT --out DIR
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage } from '../../tests/browser/lib/browser.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []));
const base = args.base;
const out = path.resolve(args.out || '/tmp/shots');
fs.mkdirSync(out, { recursive: true });

async function chartReady(page, afterId = -1) {
  await page.waitForFunction((id) => {
    const canvas = document.getElementById('stats-chart-canvas');
    const chart = canvas && window.Chart && Chart.getChart(canvas);
    return chart && chart.id > id;
  }, afterId, { timeout: 300000 });
  await page.waitForTimeout(700);
  return page.evaluate(() => Chart.getChart(document.getElementById('stats-chart-canvas')).id);
}

const browser = await launchBrowser();
try {
  const views = [
    { name: 'desktop', viewport: { width: 1280, height: 800 } },
    { name: 'phone', viewport: { width: 390, height: 844 } },
  ];
  for (const v of views) {
    for (const scheme of ['light', 'dark']) {
      const s = await openPage(browser, base, { colorScheme: scheme, viewport: v.viewport });
      await s.page.goto('/stats');
      let id = await chartReady(s.page);
      await s.page.screenshot({ path: path.join(out, `stats-${v.name}-${scheme}.png`) });
      await s.page.click('.range-btn:has-text("Tout")');
      id = await chartReady(s.page, id);
      await s.page.screenshot({ path: path.join(out, `stats-${v.name}-${scheme}-tout.png`) });
      await s.page.locator('.table-wrap').scrollIntoViewIfNeeded();
      await s.page.screenshot({ path: path.join(out, `stats-${v.name}-${scheme}-table.png`) });
      // The page measured: the widest element against the viewport.
      const fit = await s.page.evaluate(() => {
        const page = document.getElementById('page-stats');
        const canvas = document.getElementById('stats-chart-canvas');
        const table = document.querySelector('.table-wrap');
        const cards = [...document.querySelectorAll('.stat-cards .card')].map((c) => Math.round(c.getBoundingClientRect().top));
        return {
          pageScrollWidth: page.scrollWidth, pageClientWidth: page.clientWidth,
          tableScrollWidth: table.scrollWidth, tableClientWidth: table.clientWidth,
          chartHeight: Math.round(canvas.getBoundingClientRect().height),
          cardRows: new Set(cards).size,
        };
      });
      console.log(v.name, scheme, JSON.stringify(fit));
      console.log(v.name, scheme, 'problems', JSON.stringify(s.problems()));
      await s.close();
    }
  }

  // "Tout" from the summary the page carries, then from every aggregate.
  const s = await openPage(browser, base, { viewport: { width: 1280, height: 800 } });
  s.page.setDefaultTimeout(300000);
  await s.page.goto('/stats');
  let id = await chartReady(s.page);
  await s.page.click('.range-btn:has-text("Tout")');
  id = await chartReady(s.page, id);
  const block = s.page.locator('.chart-wrap').first();
  await block.scrollIntoViewIfNeeded();
  const summarised = await block.screenshot();
  const t0 = Date.now();
  await s.page.evaluate(async () => {
    const all = await (await fetch('/api/stats?days=0')).json();
    window.__statsData = all.snapshots;
    window.__initStatsChart();
  });
  id = await chartReady(s.page, id);
  console.log(`exact chart: ${Date.now() - t0} ms including the 24 MB fetch`);
  const exact = await block.screenshot();
  await s.close();

  const pair = await openPage(browser, base, { viewport: { width: 2520, height: 560 } });
  const img = (b) => `data:image/png;base64,${b.toString('base64')}`;
  await pair.page.setContent(`<body style="margin:0;display:flex;gap:20px;font:16px sans-serif">
    <figure style="margin:0"><figcaption>Exact: every aggregate</figcaption><img src="${img(exact)}" width="1240"></figure>
    <figure style="margin:0"><figcaption>Summarised: ≤ 2,000 equal spans (what the page sends)</figcaption><img src="${img(summarised)}" width="1240"></figure>
  </body>`);
  await pair.page.waitForTimeout(300);
  await pair.page.screenshot({ path: path.join(out, 'stats-tout-exact-vs-summarised.png'), fullPage: true });
  await pair.close();
} finally {
  await browser.close();
}
