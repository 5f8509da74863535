// Reading the map page as the map client drew it.

// Every marker and cluster icon on the map (not the pins drawn over them
// for a list or the cheapest), once the clustering has stopped moving (two
// equal readings in a row).
export async function readIcons(page) {
  const read = () => page.$$eval('.leaflet-marker-pane .leaflet-marker-icon', (els) => els.map((el) => {
    const svg = el.querySelector('svg');
    const circle = svg && svg.querySelector('circle');
    const text = svg && svg.querySelector('text');
    const box = el.getBoundingClientRect();
    return {
      label: text ? text.textContent : null,
      fill: circle ? circle.getAttribute('fill') : null,
      svgClass: svg ? svg.getAttribute('class') : null,
      width: svg ? Number(svg.getAttribute('width')) : null,
      height: svg ? Number(svg.getAttribute('height')) : null,
      viewBox: svg ? svg.getAttribute('viewBox') : null,
      r: circle ? Number(circle.getAttribute('r')) : null,
      cx: circle ? Number(circle.getAttribute('cx')) : null,
      stroke: circle ? circle.getAttribute('stroke') : null,
      strokeWidth: circle ? circle.getAttribute('stroke-width') : null,
      textX: text ? Number(text.getAttribute('x')) : null,
      textY: text ? Number(text.getAttribute('y')) : null,
      fontSize: text ? text.getAttribute('font-size') : null,
      boxWidth: el.style.width,
      boxHeight: el.style.height,
      marginLeft: el.style.marginLeft,
      marginTop: el.style.marginTop,
      className: el.className,
      centerX: box.left + box.width / 2,
      centerY: box.top + box.height / 2,
    };
  }));
  let prev = JSON.stringify(await read());
  for (let i = 0; i < 40; i++) {
    await page.waitForTimeout(120);
    const now = await read();
    const json = JSON.stringify(now);
    if (json === prev) return now;
    prev = json;
  }
  throw new Error('map icons never settled');
}

// The one icon with that label (and that width, when given).
export function iconByLabel(icons, label, width) {
  const found = icons.filter((i) => i.label === label && (width === undefined || i.width === width));
  if (found.length !== 1) {
    throw new Error(`expected one icon labelled ${label}, found ${found.length}: ${icons.map((i) => i.label).join(' ')}`);
  }
  return found[0];
}

export async function texts(page, ids) {
  return page.evaluate((list) => {
    const out = {};
    for (const id of list) {
      const el = document.getElementById(id);
      out[id] = el ? el.textContent : null;
    }
    return out;
  }, ids);
}

export async function openMap(page, path = '/map') {
  await page.goto(path);
  await page.waitForFunction(() => {
    const el = document.getElementById('visible-count');
    return el && el.textContent !== '';
  });
}
