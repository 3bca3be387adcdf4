// The histogram of a frame's unmasked counts on a canvas, over a
// logarithmic axis of counts from the frame's lowest to its highest, with
// the display range marked; a drag across it sets the range.

const BINS = 256;

// {counts, valueOf(bin)}: bin b holds the counts in (valueOf(b), valueOf(b + 1)],
// the first also those at the lowest.
export function logHistogram(ranks, low, high, bins = BINS) {
  const perBin = Math.log1p(Math.max(high - low, 1)) / bins;
  const valueOf = (bin) => low + Math.expm1(bin * perBin);
  const counts = new Float64Array(bins);
  let before = 0;
  for (let b = 0; b < bins; b++) {
    const upTo = b === bins - 1 ? ranks.shown : ranks.atMost(valueOf(b + 1));
    counts[b] = upTo - before;
    before = upTo;
  }
  return { counts, valueOf, binOf: (value) => Math.log1p(Math.max(value - low, 0)) / perBin };
}

export function drawHistogram(canvas, histogram, rangeLow, rangeHigh) {
  const context = canvas.getContext("2d");
  const { width, height } = canvas;
  context.fillStyle = "#1b1d22";
  context.fillRect(0, 0, width, height);
  if (!histogram) return;
  const { counts, binOf } = histogram;
  const most = Math.log1p(Math.max(...counts));
  const barWidth = width / counts.length;
  context.fillStyle = "#9aa4b5";
  counts.forEach((count, b) => {
    const bar = most > 0 ? height * Math.log1p(count) / most : 0;
    context.fillRect(b * barWidth, height - bar, Math.ceil(barWidth), bar);
  });
  const x0 = binOf(rangeLow) * barWidth;
  const x1 = binOf(rangeHigh) * barWidth;
  context.fillStyle = "rgba(255, 200, 60, 0.25)";
  context.fillRect(x0, 0, Math.max(x1 - x0, 1), height);
  context.fillStyle = "#ffc83c";
  context.fillRect(x0, 0, 1, height);
  context.fillRect(x1, 0, 1, height);
}

// The count under a point across the histogram's canvas (clientX).
export function countAt(canvas, histogram, clientX) {
  const box = canvas.getBoundingClientRect();
  const share = Math.min(Math.max((clientX - box.left) / box.width, 0), 1);
  return Math.round(histogram.valueOf(share * histogram.counts.length));
}
