// Draws the app's icons: static/icons/icon.svg, and its PNGs rendered by
// the test browser (192 and 512 px, and a maskable 512 px whose mark stays
// inside the 80 % circle that launchers may cut it to). Run it again after a
// change of the mark and commit what it writes.
//   node tools/icons.mjs [output directory, default ../../static/icons]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] || path.join(here, '..', '..', '..', 'static', 'icons'));
fs.mkdirSync(out, { recursive: true });

const BLUE = '#095797';
// A white map pin holding a blue fuel drop, on a 512 grid centred at 256.
const MARK = `<path fill="#fff" d="M256 432C206 364 130 306 130 212a126 126 0 0 1 252 0c0 94-76 152-126 220z"/>` +
  `<path fill="${BLUE}" d="M256 124c-14 20-62 80-62 118a62 62 0 0 0 124 0c0-38-48-98-62-118z"/>`;

function svg(maskable) {
  // The maskable one fills its square; the other is a rounded tile.
  const ground = maskable ? `<rect width="512" height="512" fill="${BLUE}"/>`
    : `<rect width="512" height="512" rx="112" fill="${BLUE}"/>`;
  const mark = maskable ? `<g transform="translate(256 256) scale(0.8) translate(-256 -266)">${MARK}</g>`
    : `<g transform="translate(0 -10)">${MARK}</g>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">${ground}${mark}</svg>\n`;
}

fs.writeFileSync(path.join(out, 'icon.svg'), svg(false));
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  for (const [name, size, maskable] of [['icon-192.png', 192, false], ['icon-512.png', 512, false],
    ['icon-maskable-512.png', 512, true]]) {
    await page.setViewportSize({ width: size, height: size });
    const src = 'data:image/svg+xml;base64,' + Buffer.from(svg(maskable)).toString('base64');
    await page.setContent(`<body style="margin:0;background:transparent"><img src="${src}" width="${size}" ` +
      `height="${size}" style="display:block"></body>`);
    await page.locator('img').evaluate((img) => img.decode());
    await page.screenshot({ path: path.join(out, name), omitBackground: true });
  }
} finally {
  await browser.close();
}
console.log(`icons written to ${out}`);
