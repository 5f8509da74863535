// axe-core in the page under test: the serious and critical violations.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const SOURCE = fs.readFileSync(path.resolve(here, '..', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

export async function seriousViolations(page, where) {
  // Colours in the middle of a transition are neither the old nor the new ones.
  await page.evaluate(() => Promise.race([
    Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null))),
    new Promise((r) => setTimeout(r, 2000)),
  ]));
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(SOURCE); // not a page script: the page's policy has no say
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({
        id: v.id,
        impact: v.impact,
        nodes: v.nodes.slice(0, 4).map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1, 2).join('')}`),
        count: v.nodes.length,
      }));
  });
  return found.map((v) => ({ where, ...v }));
}

// Headings out of order on the page: not exactly one h1 first, or a level
// skipped on the way down (a dialog's headings are its own).
export function headingProblems(page, where) {
  return page.evaluate((place) => {
    const hs = [...document.querySelectorAll('h1, h2, h3, h4, h5, h6')].filter((h) => !h.closest('dialog'));
    const levels = hs.map((h) => Number(h.tagName[1]));
    const problems = [];
    if (levels[0] !== 1 || levels.filter((l) => l === 1).length !== 1) problems.push(`${place}: h1s ${levels.join(' ')}`);
    for (let i = 1; i < levels.length; i++) {
      if (levels[i] > levels[i - 1] + 1) problems.push(`${place}: h${levels[i - 1]} then h${levels[i]} "${hs[i].textContent}"`);
    }
    return problems;
  }, where);
}

// WCAG contrast of two "#rrggbb" or "rgb(r, g, b)" colours.
export function contrast(a, b) {
  const lum = (color) => {
    const m = /^rgb\((\d+),\s*(\d+),\s*(\d+)/.exec(color);
    const ch = m ? m.slice(1, 4).map(Number) : [1, 3, 5].map((i) => parseInt(color.substr(i, 2), 16));
    const lin = ch.map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
