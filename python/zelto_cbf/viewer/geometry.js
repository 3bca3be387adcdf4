// The resolution of a pixel from the header's geometry:
//   d = wavelength / (2 sin(theta)),  2 theta = atan(r / distance),
// r the pixel's distance from the beam on the detector, in metres, with
// Beam_xy in pixels (the same coordinates as the pixel's x and y),
// Detector_distance and Pixel_size in metres and Wavelength in angstroms.

const KEYS = ["Beam_xy", "Detector_distance", "Wavelength", "Pixel_size"];

function numbers(entry, pair) {
  const value = entry.value;
  if (Array.isArray(value)) return pair && value.length === 2 ? value : null;
  if (typeof value !== "number") return null;
  return pair ? [value, value] : value;
}

// {beamX, beamY, distance, wavelength, pixelX, pixelY}, or {missing: text}
// saying which key is absent or unusable.
export function geometryOf(header) {
  for (const key of KEYS) {
    if (!header || !(key in header)) return { missing: `the header has no ${key}` };
  }
  const beam = numbers(header.Beam_xy, true);
  const pixel = numbers(header.Pixel_size, true);
  const distance = numbers(header.Detector_distance, false);
  const wavelength = numbers(header.Wavelength, false);
  const unusable = (key) => ({ missing: `the header's ${key} is not usable` });
  if (!beam) return unusable("Beam_xy");
  if (!pixel || !(pixel[0] > 0 && pixel[1] > 0)) return unusable("Pixel_size");
  if (!(distance > 0)) return unusable("Detector_distance");
  if (!(wavelength > 0)) return unusable("Wavelength");
  return { beamX: beam[0], beamY: beam[1], distance, wavelength, pixelX: pixel[0], pixelY: pixel[1] };
}

// d in angstroms at pixel (x, y); Infinity at the beam.
export function resolutionAt(geometry, x, y) {
  const r = Math.hypot((x - geometry.beamX) * geometry.pixelX, (y - geometry.beamY) * geometry.pixelY);
  const twoTheta = Math.atan(r / geometry.distance);
  return geometry.wavelength / (2 * Math.sin(twoTheta / 2));
}

// The ring of spacing d (angstroms): its radii in pixels across and down,
// or null where d is below half the wavelength (no such ring).
export function ringRadii(geometry, d) {
  const sine = geometry.wavelength / (2 * d);
  if (!(d > 0) || sine >= 1) return null;
  const twoTheta = 2 * Math.asin(sine);
  if (twoTheta >= Math.PI / 2) return null;
  const r = geometry.distance * Math.tan(twoTheta);
  return [r / geometry.pixelX, r / geometry.pixelY];
}

// The spacings of a text of numbers ("3.5, 2.0 1.5"); an Error names a word
// that is not a positive number.
export function spacingsOf(text) {
  const words = text.split(/[\s,;]+/).filter((w) => w !== "");
  return words.map((word) => {
    const d = Number(word);
    if (!(d > 0)) throw new Error(`ring spacing "${word}" is not a positive number of angstroms`);
    return d;
  });
}
