"""Greyscale previews of detector frames.

A frame is resampled so that the preview's longer side is ``max_side``
pixels: each preview pixel shows the largest count of the block of frame
pixels it covers (blocks differ by one pixel where the sides do not divide),
so that single-pixel spots survive; a frame smaller than that is enlarged,
each pixel repeated. Masked pixels (negative counts: module gaps, dead
pixels) are black, and every count is lighter:

    contrast="log"     the default. The background, from the lowest count
                       (its 1st percentile) to its top (the 99th
                       percentile, and at least a count above the median),
                       is a band of dark greys from LOWEST_GREY to
                       BACKGROUND_GREY; above it grey rises with the
                       logarithm of the counts over the background's top,
                       in steps of the background's spread (its top less
                       the median), to white at the median of the spots:
                       the pixels more than SPOT_SPREADS spreads above the
                       background's top. On a fine-sliced frame (most
                       pixels 0 or 1 count) single photons stay dim and
                       every spot is bright; white lies above the 99th
                       percentile, so at most 1% of the pixels are white.
    contrast="linear"  grey rises with the counts, from the 1st to the 99.5th
                       percentile: a frame's background noise at full scale

``top`` (counts) sets the top of the scale instead: counts above it are
white. Percentiles are taken as the value at rank p/100 x (n - 1) of the n
unmasked pixels, counted from the lowest, so that both paths (numpy, and
plain Python for flat sequences) give the same greys.
"""
from __future__ import absolute_import, division, print_function

import bisect
import math

from .compat import numpy
from .png import write_png

# The darkest grey for a count, so that masked pixels (black) stand out.
LOWEST_GREY = 48
# The grey of the background's top: a single photon is no lighter.
BACKGROUND_GREY = 64
LOW_PERCENTILE, HIGH_PERCENTILE = 1.0, 99.5
BACKGROUND_PERCENTILE = 99.0
# Spots: pixels this many background spreads above the background's top.
# White from this percentile of them up.
SPOT_SPREADS = 2.0
SPOT_TOP_PERCENTILE = 50.0
CONTRASTS = ("log", "linear")


def preview_size(width, height, max_side):
    """(width, height) of the preview of a width x height frame: the longer side max_side."""
    if width >= height:
        return max_side, max(1, (height * max_side + width // 2) // width)
    return max(1, (width * max_side + height // 2) // height), max_side


def preview_levels(frame, width, height, max_side=1024, contrast="log", top=None):
    """(width, height, rows) of the preview, its longer side ``max_side``: rows are
    bytearrays of grey levels."""
    out_width, out_height = preview_size(width, height, max_side)
    return fitted_levels(frame, width, height, out_width, out_height, contrast, top)


def fitted_levels(frame, width, height, out_width, out_height, contrast="log", top=None):
    """(out_width, out_height, rows): the frame resampled to that size and shaded."""
    if contrast not in CONTRASTS:
        raise ValueError("contrast must be one of %s, got %r" % (", ".join(CONTRASTS), contrast))
    columns = _block_starts(width, out_width)
    rows = _block_starts(height, out_height)
    # The scale comes from the blocks, each once: a pixel repeated to
    # enlarge a frame counts as one.
    if numpy is not None and isinstance(frame, numpy.ndarray):
        levels = _numpy_levels(frame, _distinct(rows), _distinct(columns), contrast, top)
    else:
        levels = _pure_levels(frame, width, height, _distinct(rows), _distinct(columns),
                              contrast, top)
    return out_width, out_height, [bytearray(levels[y][x] for x in _repeats(columns))
                                   for y in _repeats(rows)]


def write_preview(path, frames, max_side=1024, contrast="log", top=None, names=None):
    """Writes a PNG of one frame, or a contact sheet of several; returns its size.

    ``frames`` is a list of (frame, width, height): numpy arrays of shape
    (height, width) or flat sequences of width*height counts, row by row.
    ``names`` label the frames of a sheet (default: their numbers, from 1).
    """
    if len(frames) == 1:
        width, height, rows = preview_levels(frames[0][0], frames[0][1], frames[0][2],
                                             max_side, contrast, top)
    else:
        from .contact_sheet import contact_sheet
        width, height, rows = contact_sheet(frames, max_side, contrast, top, names)
    write_png(path, width, height, rows)
    return width, height


def _block_starts(extent, out):
    """The first frame pixel of each of ``out`` blocks across ``extent`` pixels.

    Blocks run to the next start; where the preview is larger than the
    frame, starts repeat and each preview pixel shows one frame pixel.
    """
    return [index * extent // out for index in range(out)]


def _distinct(starts):
    return sorted(set(starts))


def _repeats(starts):
    """The index of each start among the distinct starts."""
    distinct = {}
    for start in starts:
        distinct.setdefault(start, len(distinct))
    return [distinct[start] for start in starts]


def _scale(ordered_at, count, above_at, contrast, top):
    """The Scale of counts whose sorted values ``ordered_at(rank)`` gives.

    ``above_at(background)`` gives (count, value_at(rank)) of the values
    above ``background``, sorted likewise.
    """
    if not count:
        return Scale(contrast, 0.0, 0.5, 1.0, 1.0)

    def percentile(percent, size=count, value_at=ordered_at):
        return float(value_at(int(percent / 100 * (size - 1))))

    low = percentile(LOW_PERCENTILE)
    if contrast == "linear":
        high = percentile(HIGH_PERCENTILE) if top is None else float(top)
        return Scale(contrast, low, low, max(high, low + 1.0), 1.0)
    middle = percentile(50)
    background = max(percentile(BACKGROUND_PERCENTILE), middle + 1.0)
    spread = background - middle
    if top is None:
        above, value_at = above_at(background + SPOT_SPREADS * spread)
        top = (percentile(SPOT_TOP_PERCENTILE, above, value_at) if above
               else background + SPOT_SPREADS * spread)
    top = max(float(top), low + 1.0)
    if top <= background:
        # A top the user set inside the background: the band takes half the scale.
        background = (low + top) / 2
        spread = max(background - low, 0.5)
    return Scale(contrast, low, background, top, spread)


class Scale(object):
    """Grey levels of counts: see the module's docstring."""

    def __init__(self, contrast, low, background, top, spread):
        self.log = contrast == "log"
        self.low, self.background, self.top = low, background, top
        self.spread = spread
        self.log_span = math.log1p((top - background) / spread) if self.log else 0.0

    def grey(self, value):
        """The level of a count of at least 0, as _numpy_levels computes it."""
        if not self.log:
            share = min(max(value - self.low, 0.0), self.top - self.low) / (self.top - self.low)
            return int(LOWEST_GREY + (255 - LOWEST_GREY) * share + 0.5)
        if value <= self.background:
            share = max(value - self.low, 0.0) / (self.background - self.low)
            return int(LOWEST_GREY + (BACKGROUND_GREY - LOWEST_GREY) * share + 0.5)
        above = min(value, self.top) - self.background
        share = math.log1p(above / self.spread) / self.log_span
        return int(BACKGROUND_GREY + (255 - BACKGROUND_GREY) * share + 0.5)

    def greys(self, values):
        """grey() of a float64 array of counts of at least 0, as a float64 array."""
        if not self.log:
            share = numpy.clip(values - self.low, 0.0, self.top - self.low) / (self.top - self.low)
            return LOWEST_GREY + (255 - LOWEST_GREY) * share + 0.5
        band = numpy.maximum(values - self.low, 0.0) / (self.background - self.low)
        above = numpy.maximum(numpy.minimum(values, self.top) - self.background, 0.0)
        share = numpy.log1p(above / self.spread) / self.log_span
        return numpy.where(values <= self.background,
                           LOWEST_GREY + (BACKGROUND_GREY - LOWEST_GREY) * band + 0.5,
                           BACKGROUND_GREY + (255 - BACKGROUND_GREY) * share + 0.5)


def _numpy_levels(frame, rows, columns, contrast, top):
    maxima = numpy.maximum.reduceat(frame, rows, axis=0)
    maxima = numpy.maximum.reduceat(maxima, columns, axis=1).astype(numpy.float64)
    shown = maxima >= 0
    values = numpy.sort(maxima[shown])

    def above_at(background):
        start = int(numpy.searchsorted(values, background, side="right"))
        return values.size - start, lambda rank: values[start + rank]

    scale = _scale(values.__getitem__, values.size, above_at, contrast, top)
    levels = numpy.where(shown, scale.greys(numpy.where(shown, maxima, 0.0)), 0)
    return [bytearray(row.tobytes()) for row in levels.astype(numpy.uint8)]


def _pure_levels(frame, width, height, rows, columns, contrast, top):
    bounds = list(zip(rows, rows[1:] + [height]))
    maxima = [_block_maxima([frame[y * width:(y + 1) * width]
                             for y in range(start, max(stop, start + 1))], columns, width)
              for start, stop in bounds]
    ordered = sorted(value for row in maxima for value in row if value >= 0)

    def above_at(background):
        start = bisect.bisect_right(ordered, background)
        return len(ordered) - start, lambda rank: ordered[start + rank]

    scale = _scale(ordered.__getitem__, len(ordered), above_at, contrast, top)
    return [bytearray(scale.grey(float(value)) if value >= 0 else 0 for value in row)
            for row in maxima]


def _block_maxima(rows, columns, width):
    column_maxima = list(map(max, *rows)) if len(rows) > 1 else list(rows[0])
    return [max(column_maxima[start:max(stop, start + 1)])
            for start, stop in zip(columns, columns[1:] + [width])]
