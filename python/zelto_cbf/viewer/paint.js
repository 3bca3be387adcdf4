// A frame's counts as RGBA pixels, through a table of colours over the
// display range: one lookup a pixel.

// The table holds one entry per count over ranges of up to this many
// counts, so that each count gets its own shade; wider ranges share them.
const TABLE_SIZE = 1 << 16;

// Fills `pixels` (a Uint32Array over an ImageData, one word a pixel) from
// `values`: masked counts (negative, or `maximum`) in `maskColour`, the rest
// by `shadeOf` (count -> 0..1) into the 256 colours of `colours`.
export function paintFrame(pixels, values, maximum, low, high, shadeOf, colours, maskColour) {
  const span = Math.max(high - low, 1);
  const size = Math.min(Math.ceil(span) + 1, TABLE_SIZE);
  const step = (size - 1) / span;
  const table = new Uint32Array(size);
  for (let k = 0; k < size; k++) {
    table[k] = colours[Math.round(255 * shadeOf(low + k / step))];
  }
  const last = size - 1;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (v < 0 || v === maximum) {
      pixels[i] = maskColour;
    } else {
      const k = (v - low) * step;
      pixels[i] = table[k <= 0 ? 0 : k >= last ? last : k | 0];
    }
  }
}
