"""Seeded synthetic detector frames, for demonstrations and benchmarks.

    frame = make_frame(width=2463, height=2527, seed=1, kind="detector")

Returns a numpy int32 array of shape (height, width) when numpy imports, else
a flat array.array('i') of width*height values, row by row (the caller
passed the width and height). ``use_numpy=False`` forces the second form.

The frame is tiled with modules of 487 x 195 pixels, separated by gaps of 7
columns and 17 rows that hold -1 (about 8 % of a full-size frame), with a
few hundred dead pixels of -2 on the modules and a few hundred bright spots
of up to about 1e5 counts. The background is Poisson-distributed:

    kind="detector"     mean 5 counts at the beam centre, falling to 1
    kind="bright"       mean 9000 at the centre, falling to 8000: about a
                        third of the byte-offset records take three bytes
    kind="fine-sliced"  mean 0.05 at the centre, falling to 0.01, under
                        a tenth as many spots, of 10 to 1000 counts: a photon-counting frame
                        of a very short exposure, most pixels 0 or 1

The same seed gives the same frame on the same path. The spots and dead
pixels sit in the same places on both paths; the background differs, as
numpy's generator and the pure-Python one draw differently. Python 2's
random module places the features elsewhere than Python 3's. The pure-Python
path takes a few seconds for a full-size frame.
"""
from __future__ import absolute_import, division, print_function

import array
import bisect
import math
import random

try:
    import numpy
except ImportError:
    numpy = None

__all__ = ["make_frame", "gap_columns", "gap_rows", "MODULE_WIDTH",
           "MODULE_HEIGHT", "GAP_COLUMNS", "GAP_ROWS", "GAP", "DEAD"]

MODULE_WIDTH = 487
MODULE_HEIGHT = 195
GAP_COLUMNS = 7
GAP_ROWS = 17
GAP = -1
DEAD = -2

FULL_PIXELS = 2463 * 2527
SPOTS = {"detector": 400, "bright": 400, "fine-sliced": 40}  # on a full-size frame;
                                                             # scaled with the area
DEAD_PIXELS = 300    # likewise
# The spots' peaks, lowest and highest, and the background's mean at the
# beam centre and far from it.
PEAKS = {"detector": (1e2, 1e5), "bright": (1e2, 1e5), "fine-sliced": (1e1, 1e3)}
BACKGROUND = {"detector": (5.0, 1.0), "bright": (9000.0, 8000.0),
              "fine-sliced": (0.05, 0.01)}
# The pure-Python path draws from one Poisson table per mean level.
LEVELS = 64


def make_frame(width=2463, height=2527, seed=1, kind="detector", use_numpy=None):
    """Returns a synthetic frame; see the module docstring."""
    if kind not in BACKGROUND:
        raise ValueError("kind must be one of %s, got %r"
                         % (", ".join(sorted(BACKGROUND)), kind))
    if width < 1 or height < 1:
        raise ValueError("width and height must be positive, got %d x %d"
                         % (width, height))
    if use_numpy is None:
        use_numpy = numpy is not None
    if use_numpy and numpy is None:
        raise ImportError("use_numpy=True but numpy does not import")
    # Features come from their own generator so that both paths share them.
    features = random.Random(seed)
    spots = _spots(features, width, height, SPOTS[kind], PEAKS[kind])
    dead = _dead_pixels(features, width, height)
    make = _numpy_frame if use_numpy else _pure_frame
    return make(width, height, seed, BACKGROUND[kind], spots, dead)


def gap_columns(width):
    """The [start, stop) column ranges of the gaps between modules."""
    return _gaps(width, MODULE_WIDTH, GAP_COLUMNS)


def gap_rows(height):
    """The [start, stop) row ranges of the gaps between modules."""
    return _gaps(height, MODULE_HEIGHT, GAP_ROWS)


def _gaps(extent, module, gap):
    return [(start, min(start + gap, extent))
            for start in range(module, extent, module + gap)]


def _in_gap(position, gaps):
    return any(start <= position < stop for start, stop in gaps)


def _scaled(full_count, width, height):
    return max(2, int(round(full_count * width * height / FULL_PIXELS)))


def _spots(rng, width, height, count, peaks):
    """(x, y, peak, sigma) of each spot; peaks spread evenly in log."""
    spots = []
    for _ in range(_scaled(count, width, height)):
        peak = math.exp(rng.uniform(math.log(peaks[0]), math.log(peaks[1])))
        spots.append((rng.randrange(width), rng.randrange(height), peak,
                      rng.uniform(0.6, 1.6)))
    return spots


def _dead_pixels(rng, width, height):
    columns, rows = gap_columns(width), gap_rows(height)
    dead = []
    # Bounded: a frame that is nearly all gap has few places to put them.
    for _ in range(20 * _scaled(DEAD_PIXELS, width, height)):
        if len(dead) == _scaled(DEAD_PIXELS, width, height):
            break
        x, y = rng.randrange(width), rng.randrange(height)
        if not _in_gap(x, columns) and not _in_gap(y, rows):
            dead.append((x, y))
    return dead


def _spot_pixels(spot, width, height):
    """(x, y, counts) of the pixels a spot adds to, within 3 sigma."""
    cx, cy, peak, sigma = spot
    reach = int(math.ceil(3 * sigma))
    for y in range(max(0, cy - reach), min(height, cy + reach + 1)):
        for x in range(max(0, cx - reach), min(width, cx + reach + 1)):
            counts = int(peak * math.exp(-((x - cx) ** 2 + (y - cy) ** 2)
                                         / (2 * sigma * sigma)))
            if counts:
                yield x, y, counts


def _falloff_scale(width, height):
    """Beam centre and the distance over which the background falls off."""
    return width * 0.52, height * 0.48, 0.35 * max(width, height)


def _numpy_frame(width, height, seed, background, spots, dead):
    centre_mean, far_mean = background
    cx, cy, scale = _falloff_scale(width, height)
    y, x = numpy.ogrid[0:height, 0:width]
    falloff = numpy.exp(-((x - cx) ** 2 + (y - cy) ** 2) / scale ** 2)
    mean = far_mean + (centre_mean - far_mean) * falloff
    frame = numpy.random.default_rng(seed).poisson(mean).astype(numpy.int32)
    for spot in spots:
        for px, py, counts in _spot_pixels(spot, width, height):
            frame[py, px] += counts
    for start, stop in gap_columns(width):
        frame[:, start:stop] = GAP
    for start, stop in gap_rows(height):
        frame[start:stop, :] = GAP
    for px, py in dead:
        frame[py, px] = DEAD
    return frame


def _pure_frame(width, height, seed, background, spots, dead):
    centre_mean, far_mean = background
    cx, cy, scale = _falloff_scale(width, height)
    tables = [_poisson_table(far_mean + (centre_mean - far_mean) * level / (LEVELS - 1))
              for level in range(LEVELS)]
    rng = random.Random(seed)
    uniform = rng.random
    # The falloff is a product of a column and a row factor.
    column_levels = [(LEVELS - 1) * math.exp(-(x - cx) ** 2 / scale ** 2)
                     for x in range(width)]
    frame = array.array("i")
    for y in range(height):
        row_factor = math.exp(-(y - cy) ** 2 / scale ** 2)
        row_tables = [tables[int(level * row_factor + 0.5)] for level in column_levels]
        frame.extend([low + bisect.bisect_right(cdf, uniform())
                      for low, cdf in row_tables])
    for spot in spots:
        for px, py, counts in _spot_pixels(spot, width, height):
            frame[py * width + px] += counts
    gap_row = array.array("i", [GAP]) * width
    for start, stop in gap_columns(width):
        gap = array.array("i", [GAP]) * (stop - start)
        for y in range(height):
            frame[y * width + start:y * width + stop] = gap
    for start, stop in gap_rows(height):
        for y in range(start, stop):
            frame[y * width:(y + 1) * width] = gap_row
    for px, py in dead:
        frame[py * width + px] = DEAD
    return frame


def _poisson_table(mean):
    """(lowest value, cumulative probabilities) of Poisson(mean) over +-8 sigma.

    bisect_right(cdf, u) for a uniform u then counts the values below the
    draw, so lowest value + that count is the draw itself.
    """
    spread = 8 * math.sqrt(mean) + 8
    low, high = max(0, int(mean - spread)), int(mean + spread) + 1
    cdf, total = [], 0.0
    for k in range(low, high):
        total += math.exp(k * math.log(mean) - mean - math.lgamma(k + 1))
        cdf.append(total)
    # Cut at the top of the table; whatever mass lies beyond it is lost to it.
    return low, cdf[:-1]
