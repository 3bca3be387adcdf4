// The display range of a frame and the shade of a count within it.
//
// The automatic range follows zelto-cbf preview's rule (preview.py) on the
// frame's pixels, masked pixels left out (negative counts and the element
// type's maximum): percentiles are the value at rank p/100 x (n - 1) of the
// n unmasked pixels, from the lowest.
//   linear        the 1st to the 99.5th percentile
//   log, sqrt     the 1st percentile to the median of the spots: the pixels
//                 more than two background spreads above the background's top
//                 (its 99th percentile, at least a count above the median),
//                 the spread being that top less the median
// Within the range a count's shade t (0..1) is
//   linear (v - low) / (high - low),  sqrt its square root,
//   log    log(1 + v - low) / log(1 + high - low).

export const SCALES = ["linear", "log", "sqrt"];

const LOW_PERCENTILE = 1.0;
const HIGH_PERCENTILE = 99.5;
const BACKGROUND_PERCENTILE = 99.0;
const SPOT_SPREADS = 2.0;
const SPOT_TOP_PERCENTILE = 50.0;

// Counts below this are tallied one by one; the few above are sorted.
const TALLIED = 1 << 16;

const MAXIMA = {
  "signed 8-bit integer": 0x7f,
  "unsigned 8-bit integer": 0xff,
  "signed 16-bit integer": 0x7fff,
  "unsigned 16-bit integer": 0xffff,
  "signed 32-bit integer": 0x7fffffff,
  "unsigned 32-bit integer": 0xffffffff,
};

// The count that marks a pixel masked besides the negative ones.
export function maskedMaximum(elementType) {
  const maximum = MAXIMA[elementType];
  if (maximum === undefined) throw new Error(`no element type "${elementType}"`);
  return maximum;
}

// The unmasked counts of a frame, ranked: {shown, masked, valueAt(rank),
// atMost(value)}, in one pass over the values.
export function rankCounts(values, maximum) {
  const tally = new Uint32Array(TALLIED);
  let large = [];
  let masked = 0;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (v < TALLIED && v >= 0) {
      tally[v]++;
    } else if (v < 0 || v === maximum) {
      masked++;
    } else {
      large.push(v);
    }
  }
  if (maximum < TALLIED) {
    masked += tally[maximum];
    tally[maximum] = 0;
  }
  large = Float64Array.from(large).sort();
  const below = new Float64Array(TALLIED + 1);  // below[v]: tallied counts under v
  for (let v = 0; v < TALLIED; v++) below[v + 1] = below[v] + tally[v];
  const tallied = below[TALLIED];
  const shown = tallied + large.length;

  function valueAt(rank) {
    if (rank >= tallied) return large[rank - tallied];
    let lo = 0, hi = TALLIED;  // the v with below[v] <= rank < below[v + 1]
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (below[mid] <= rank) lo = mid; else hi = mid;
    }
    return lo;
  }
  function atMost(value) {
    if (value < TALLIED) return value < 0 ? 0 : below[Math.floor(value) + 1];
    let lo = 0, hi = large.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (large[mid] <= value) lo = mid + 1; else hi = mid;
    }
    return tallied + lo;
  }
  return { shown, masked, valueAt, atMost };
}

// [low, high] of the frame under a scale, as the module's comment says.
export function automaticRange(ranks, scale) {
  const { shown, valueAt, atMost } = ranks;
  if (shown === 0) return [0, 1];
  const percentile = (percent, size = shown, first = 0) =>
    valueAt(first + Math.trunc(percent / 100 * (size - 1)));
  const low = percentile(LOW_PERCENTILE);
  if (scale === "linear") return [low, Math.max(percentile(HIGH_PERCENTILE), low + 1)];
  const middle = percentile(50);
  const background = Math.max(percentile(BACKGROUND_PERCENTILE), middle + 1);
  const spread = background - middle;
  const spotFloor = background + SPOT_SPREADS * spread;
  const first = atMost(spotFloor);
  const spots = shown - first;
  const top = spots ? percentile(SPOT_TOP_PERCENTILE, spots, first) : spotFloor;
  return [low, Math.max(top, low + 1)];
}

// The shade function of a scale over [low, high]: count -> 0..1.
export function shade(scale, low, high) {
  const span = Math.max(high - low, 1e-9);
  const clamp = (v) => Math.min(Math.max(v - low, 0), span);
  if (scale === "log") {
    const top = Math.log1p(span);
    return (v) => Math.log1p(clamp(v)) / top;
  }
  if (scale === "sqrt") return (v) => Math.sqrt(clamp(v) / span);
  if (scale === "linear") return (v) => clamp(v) / span;
  throw new Error(`no scale "${scale}"`);
}
