// The map page's data blocks, in the compact form the service writes (see
// the README's "Map page data"), back into what the parts read: the
// stations as /api/stations lists them, and the price changes by address.

function tableText(table, i) {
  return Array.isArray(table) && typeof table[i] === 'string' ? table[i] : '';
}

// {b, r, s} → [{name, brand, address, region, postalCode, lat, lng, regular, super, diesel}].
export function decodeStations(block) {
  if (!block || !Array.isArray(block.s)) return [];
  return block.s.filter(Array.isArray).map((row) => ({
    name: row[0],
    brand: tableText(block.b, row[1]),
    address: row[2],
    region: tableText(block.r, row[3]),
    postalCode: row[4],
    lat: row[5],
    lng: row[6],
    regular: row[7],
    super: row[8],
    diesel: row[9],
  }));
}

// [[station#, regular, super, diesel, hours]] → {address: {regular, super, diesel, elapsedHours}}.
export function decodeChanges(block, stations) {
  const out = {};
  if (!Array.isArray(block)) return out;
  for (const row of block) {
    if (!Array.isArray(row)) continue;
    const st = stations[row[0]];
    if (!st || typeof st.address !== 'string') continue;
    out[st.address] = { regular: row[1], super: row[2], diesel: row[3], elapsedHours: row[4] };
  }
  return out;
}
