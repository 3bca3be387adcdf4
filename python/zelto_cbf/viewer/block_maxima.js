// A frame shown smaller than 1:1 is first reduced to the largest count of
// each block of `factor` x `factor` pixels, as zelto-cbf preview reduces
// it, so that a single-pixel spot stays in sight: each block then covers at
// least one screen pixel, which the browser's nearest-pixel scaling never
// skips. A block shows masked where its largest count is: a negative one
// only when all its pixels are negative, the element type's maximum
// whenever one of them holds it.

// The factor for a view `scale` (screen pixels a frame pixel).
export function blockFactor(scale) {
  return scale < 1 ? Math.ceil(1 / scale - 1e-9) : 1;
}

// {values, columns, rows} of the blocks' maxima, into `into` (a typed
// array of the values' kind, reused when it is the size needed). Each band
// of `factor` rows is reduced down its columns first, then across.
export function blockMaxima(values, columns, rows, factor, into) {
  const outColumns = Math.ceil(columns / factor);
  const outRows = Math.ceil(rows / factor);
  const out = into && into.length === outColumns * outRows && into.constructor === values.constructor
    ? into : new values.constructor(outColumns * outRows);
  const band = new values.constructor(columns);
  for (let by = 0; by < outRows; by++) {
    const first = by * factor;
    const last = Math.min(first + factor, rows);
    band.set(values.subarray(first * columns, (first + 1) * columns));
    for (let y = first + 1; y < last; y++) {
      const row = y * columns;
      for (let x = 0; x < columns; x++) {
        const v = values[row + x];
        if (v > band[x]) band[x] = v;
      }
    }
    const at = by * outColumns;
    for (let block = 0; block < outColumns; block++) {
      const start = block * factor;
      const end = Math.min(start + factor, columns);
      let most = band[start];
      for (let x = start + 1; x < end; x++) if (band[x] > most) most = band[x];
      out[at + block] = most;
    }
  }
  return { values: out, columns: outColumns, rows: outRows };
}
