// Stations around Montréal for the search, the position and the list: each
// placed at a chosen distance and bearing from HOME, so that the order by
// price and the distances are known.

export const HOME = { latitude: 45.5017, longitude: -73.5673 };
// 18 km north of the Québec station: nothing within 10 km.
export const FAR = { latitude: 46.97, longitude: -71.2 };

const R = 6371.0088;

// The point at distanceKm from the origin along bearingDeg.
function offset(origin, distanceKm, bearingDeg) {
  const rad = Math.PI / 180;
  const d = distanceKm / R;
  const b = bearingDeg * rad;
  const lat1 = origin.latitude * rad;
  const lng1 = origin.longitude * rad;
  const lat2 = Math.asin(Math.sin(lat1) * Math.cos(d) + Math.cos(lat1) * Math.sin(d) * Math.cos(b));
  const lng2 = lng1 + Math.atan2(Math.sin(b) * Math.sin(d) * Math.cos(lat1), Math.cos(d) - Math.sin(lat1) * Math.sin(lat2));
  return { lat: lat2 / rad, lng: lng2 / rad };
}

export const MARKUP_STATION = 'Station <i>Laval</i> & fils';

function station(name, brand, address, region, postalCode, km, bearing, regular, diesel = 0, superP = 0, from = HOME) {
  return { name, brand, address, region, postalCode, ...offset(from, km, bearing), regular, super: superP, diesel };
}

export function finderStations() {
  const quebec = station('Crevier Qu\u00e9bec', 'Crevier', '500 boulevard Charest Est', 'Capitale-Nationale', 'G1K 3J3',
    18.2, 180, 163.9, 0, 0, FAR);
  const named = [
    station('D\u00e9panneur C\u00f4te-des-Neiges', 'Couche-Tard', '5100 chemin de la C\u00f4te-des-Neiges', 'Montr\u00e9al', 'H3T 1X8', 2.13, 290, 171.9, 181.9),
    station('Esso Saint-Denis', 'Esso', '1200 rue Saint-Denis', 'Montr\u00e9al', 'H2X 3J6', 1.02, 60, 169.9, 179.9, 185.9),
    station('Shell Plateau', 'Shell', '4000 rue Saint-Denis', 'Montr\u00e9al', 'H2W 2M2', 3.07, 20, 168.9),
    station('Ultramar Verdun', 'Ultramar', '3500 rue Wellington', 'Montr\u00e9al', 'H4G 1T9', 4.46, 220, 167.9, 178.5),
    station('Pioneer Saint-Laurent', 'Pioneer', '3000 boulevard Saint-Laurent', 'Montr\u00e9al', 'H2X 2T1', 1.52, 330, 172.5),
    station('Petro-Canada Longueuil', 'Petro-Canada', '800 chemin de Chambly', 'Mont\u00e9r\u00e9gie', 'J4H 3M3', 7.04, 110, 166.9, 177.9),
    station(MARKUP_STATION, 'Ind\u00e9pendant', '2000 boulevard Le Corbusier', 'Laval', 'H7S 2K1', 14.12, 320, 165.9),
    station('Sonic \u00cele-Perrot', 'Sonic', '100 boulevard Don-Quichotte', 'Mont\u00e9r\u00e9gie', 'J7V 7X4', 30.33, 250, 170.5),
    station('Irving Saint-J\u00e9r\u00f4me', 'Irving', '900 boulevard Monseigneur-Dubois', 'Laurentides', 'J7Y 3L8', 45.21, 330, 164.9),
    quebec,
  ];
  // Sixty stations within a kilometre, dearer than the named ones.
  const group = [];
  for (let k = 0; k < 60; k++) {
    group.push(station(`Groupe ${k + 1}`, 'Gilbert', `${k + 1} rue Sherbrooke Ouest`, 'Montr\u00e9al', 'H3A 0G4',
      0.31 + 0.011 * k, (k * 37) % 360, 175 + 0.1 * k));
  }
  return [...named, ...group];
}

// Great-circle distance in km, the reference the list is checked against.
export function haversineKm(a, b) {
  const rad = Math.PI / 180;
  const dLat = (b.lat - a.lat) * rad;
  const dLng = (b.lng - a.lng) * rad;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(a.lat * rad) * Math.cos(b.lat * rad) * Math.sin(dLng / 2) ** 2;
  return 2 * R * Math.asin(Math.sqrt(h));
}
