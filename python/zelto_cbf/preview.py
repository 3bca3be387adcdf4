"""Greyscale previews of detector frames, and contact sheets of several.

A frame longer than the preview on either side shrinks by the smallest
integer factor that fits, each preview pixel showing the largest count of
its block, so that single-pixel spots survive. Masked pixels (negative
counts: module gaps, dead pixels) are black, and every count is lighter,
from LOWEST_GREY at the lowest count shown (its 1st percentile) to white at
the top of the scale:

    contrast="log"     the default: grey rises with the logarithm of the
                       counts above the lowest, up to the largest count, so
                       that single photons on a weak frame stay dim, spots
                       and rings stand out, and a bright frame's background
                       is grey under white spots
    contrast="linear"  grey rises with the counts, up to their 99.5th
                       percentile: a frame's background noise at full scale

``top`` (counts) sets the top of the scale instead: counts above it are white.
"""
from __future__ import absolute_import, division, print_function

import math

from .compat import numpy
from .png import write_png

# The darkest grey for a count, so that masked pixels (black) stand out.
LOWEST_GREY = 48
LOW_PERCENTILE, HIGH_PERCENTILE = 1.0, 99.5
# The log scale tops out here, not at the largest count: a few hot or
# overloaded pixels would leave the spots grey.
LOG_TOP_PERCENTILE = 99.99
CONTRASTS = ("log", "linear")
# Black between the tiles of a contact sheet.
TILE_GAP = 4


def shrink_factor(width, height, max_side):
    return max(1, (max(width, height) + max_side - 1) // max_side)


def preview_levels(frame, width, height, max_side=1024, contrast="log", top=None):
    """(width, height, rows) of the preview: rows are bytearrays of grey levels."""
    if contrast not in CONTRASTS:
        raise ValueError("contrast must be one of %s, got %r" % (", ".join(CONTRASTS), contrast))
    factor = shrink_factor(width, height, max_side)
    if numpy is not None and isinstance(frame, numpy.ndarray):
        return _numpy_levels(frame, factor, contrast, top)
    return _pure_levels(frame, width, height, factor, contrast, top)


def write_preview(path, frames, max_side=1024, contrast="log", top=None):
    """Writes a PNG of one frame, or a contact sheet of several; returns its size.

    ``frames`` is a list of (frame, width, height): numpy arrays of shape
    (height, width) or flat sequences of width*height counts, row by row.
    """
    if len(frames) == 1:
        width, height, rows = preview_levels(frames[0][0], frames[0][1], frames[0][2],
                                             max_side, contrast, top)
    else:
        width, height, rows = contact_sheet(frames, max_side, contrast, top)
    write_png(path, width, height, rows)
    return width, height


def contact_sheet(frames, max_side, contrast="log", top=None):
    """(width, height, rows) of the frames' previews in a grid, row by row."""
    side = tile_side(len(frames), max_side)
    return sheet_of_tiles([preview_levels(frame, width, height, side, contrast, top)
                           for frame, width, height in frames])


def _columns(count):
    return int(math.ceil(math.sqrt(count)))


def tile_side(count, max_side):
    """The longest side of each of ``count`` tiles on a sheet of ``max_side``."""
    columns = _columns(count)
    return max(16, (max_side - TILE_GAP * (columns - 1)) // columns)


def sheet_of_tiles(tiles):
    """(width, height, rows) of previews, as preview_levels gives them, in a grid."""
    columns = _columns(len(tiles))
    tile_width = max(t[0] for t in tiles)
    tile_height = max(t[1] for t in tiles)
    grid_rows = (len(tiles) + columns - 1) // columns
    width = columns * tile_width + (columns - 1) * TILE_GAP
    height = grid_rows * tile_height + (grid_rows - 1) * TILE_GAP
    sheet = [bytearray(width) for _ in range(height)]
    for index, (w, h, rows) in enumerate(tiles):
        top = (index // columns) * (tile_height + TILE_GAP)
        left = (index % columns) * (tile_width + TILE_GAP)
        for y, row in enumerate(rows):
            sheet[top + y][left:left + w] = row
    return width, height, sheet


def _numpy_levels(frame, factor, contrast, top):
    height, width = frame.shape
    maxima = frame
    if factor > 1:
        maxima = numpy.maximum.reduceat(frame, numpy.arange(0, height, factor), axis=0)
        maxima = numpy.maximum.reduceat(maxima, numpy.arange(0, width, factor), axis=1)
    maxima = maxima.astype(numpy.float64)
    shown = maxima >= 0
    values = maxima[shown]
    if values.size:
        low, middle, high = numpy.percentile(values, [LOW_PERCENTILE, 50, LOG_TOP_PERCENTILE
                                                      if contrast == "log" else HIGH_PERCENTILE])
    else:
        low, middle, high = 0.0, 0.0, 1.0
    low, span, knee = _scale(low, middle, high if top is None else top)
    above = numpy.clip(maxima - low, 0.0, span)
    if contrast == "log":
        share = numpy.log1p(above / knee) / math.log1p(span / knee)
    else:
        share = above / span
    levels = LOWEST_GREY + (255 - LOWEST_GREY) * share
    levels = numpy.where(shown, levels + 0.5, 0).astype(numpy.uint8)
    return (levels.shape[1], levels.shape[0],
            [bytearray(row.tobytes()) for row in levels])


def _scale(low, middle, top):
    """(lowest count, counts from it to the top, the log scale's knee).

    The log scale is linear up to the knee, the background's height above
    the lowest count, and logarithmic above: the background's noise is a
    narrow band of dark greys, whether a pixel holds 1 count or 9000.
    """
    low, middle = float(low), float(middle)
    return low, max(float(top) - low, 1.0), max(middle - low, 1.0)


def _pure_levels(frame, width, height, factor, contrast, top):
    rows = [_block_maxima([frame[y * width:(y + 1) * width]
                           for y in range(start, min(start + factor, height))], factor)
            for start in range(0, height, factor)]
    ordered = sorted(value for row in rows for value in row if value >= 0)
    if ordered:
        low, middle, high = [_percentile(ordered, percent) for percent in (
            LOW_PERCENTILE, 50, LOG_TOP_PERCENTILE if contrast == "log" else HIGH_PERCENTILE)]
    else:
        low, middle, high = 0.0, 0.0, 1.0
    low, span, knee = _scale(low, middle, high if top is None else top)
    log_span = math.log1p(span / knee)
    levels = []
    for row in rows:
        line = bytearray(len(row))
        for i, value in enumerate(row):
            if value >= 0:
                # As the numpy path computes it, so that both give the same levels.
                above = min(max(value - low, 0.0), span)
                share = (math.log1p(above / knee) / log_span if contrast == "log"
                         else above / span)
                line[i] = int(LOWEST_GREY + (255 - LOWEST_GREY) * share + 0.5)
        levels.append(line)
    return len(levels[0]), len(levels), levels


def _percentile(ordered, percent):
    """numpy.percentile's linear interpolation between the two nearest values."""
    position = percent / 100 * (len(ordered) - 1)
    below = int(math.floor(position))
    above = min(below + 1, len(ordered) - 1)
    return float(ordered[below] + (position - below) * (ordered[above] - ordered[below]))


def _block_maxima(rows, factor):
    column_maxima = list(map(max, *rows)) if len(rows) > 1 else list(rows[0])
    return [max(column_maxima[x:x + factor]) for x in range(0, len(column_maxima), factor)]
