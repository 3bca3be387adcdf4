// Colour maps: 256 colours each, as little-endian RGBA words for an
// ImageData's Uint32Array view.

export const COLOUR_MAPS = ["grey", "inverted grey", "perceptual"];

// A perceptual ramp, dark blue-violet through teal and green to yellow, its
// lightness rising evenly: colours at nine even steps, blended between.
const PERCEPTUAL_STEPS = [
  [68, 1, 84], [71, 44, 122], [59, 81, 139], [44, 113, 142], [33, 144, 141],
  [39, 173, 129], [92, 200, 99], [170, 220, 50], [253, 231, 37],
];

export function rgba(r, g, b) {
  return ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0;
}

export function hexColour(text) {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text);
  if (!match) throw new Error(`"${text}" is not a colour #rrggbb`);
  return rgba(parseInt(match[1], 16), parseInt(match[2], 16), parseInt(match[3], 16));
}

function perceptual(t) {
  const at = t * (PERCEPTUAL_STEPS.length - 1);
  const i = Math.min(Math.floor(at), PERCEPTUAL_STEPS.length - 2);
  const f = at - i;
  const [a, b] = [PERCEPTUAL_STEPS[i], PERCEPTUAL_STEPS[i + 1]];
  return a.map((c, k) => Math.round(c + (b[k] - c) * f));
}

export function palette(name) {
  const colours = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    if (name === "grey") colours[i] = rgba(i, i, i);
    else if (name === "inverted grey") colours[i] = rgba(255 - i, 255 - i, 255 - i);
    else if (name === "perceptual") colours[i] = rgba(...perceptual(i / 255));
    else throw new Error(`no colour map "${name}"`);
  }
  return colours;
}
