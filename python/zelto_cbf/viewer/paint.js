// A frame's counts as RGBA pixels, through a table of colours: one lookup
// a pixel.

// Ranges ending below this many counts get a table indexed by the count
// itself; wider ones one of this size over the range.
const TABLE_SIZE = 1 << 16;

// Fills `pixels` (an Int32Array over an ImageData, one word a pixel: int32,
// not uint32, so that the engine keeps every colour a small integer) from
// `values`: masked counts (negative, or `maximum`) in `maskColour`, the rest
// by `shadeOf` (count -> 0..1, clamped to the range) into the 256 colours
// of `colours`.
export function paintFrame(pixels, values, maximum, low, high, shadeOf, colours, maskRGBA) {
  const colourOf = (v) => colours[Math.round(255 * shadeOf(v))] | 0;
  const maskColour = maskRGBA | 0;
  if (high < TABLE_SIZE && Number.isInteger(high)) {
    // table[v] for every count 0..high; above it the top colour.
    const size = high + 1;
    const table = new Int32Array(size);
    for (let v = 0; v < size; v++) table[v] = colourOf(v);
    if (maximum < size) table[maximum] = maskColour;
    const top = colourOf(high);
    for (let i = 0; i < values.length; i++) {
      const v = values[i];
      pixels[i] = v < 0 ? maskColour : v < size ? table[v] : v === maximum ? maskColour : top;
    }
    return;
  }
  const span = Math.max(high - low, 1);
  const last = TABLE_SIZE - 1;
  const step = last / span;
  const table = new Int32Array(TABLE_SIZE);
  for (let k = 0; k < TABLE_SIZE; k++) table[k] = colourOf(low + k / step);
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
