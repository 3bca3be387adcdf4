"""Greyscale previews of detector frames, and contact sheets of several.

A frame longer than the preview on either side shrinks by the smallest
integer factor that fits, each preview pixel showing the largest count of
its block, so that single-pixel spots survive. Levels are a contrast
stretch between two percentiles of the counts shown, so that a mostly dark
frame shows its background and rings and its spots come out white; masked
pixels (negative counts: module gaps, dead pixels) are black.
"""
from __future__ import absolute_import, division, print_function

import math

from .compat import numpy
from .png import write_png

# The darkest grey for a count, so that masked pixels (black) stand out.
LOWEST_GREY = 48
LOW_PERCENTILE, HIGH_PERCENTILE = 1.0, 99.5
# Black between the tiles of a contact sheet.
TILE_GAP = 4


def shrink_factor(width, height, max_side):
    return max(1, (max(width, height) + max_side - 1) // max_side)


def preview_levels(frame, width, height, max_side=1024):
    """(width, height, rows) of the preview: rows are bytearrays of grey levels."""
    factor = shrink_factor(width, height, max_side)
    if numpy is not None and isinstance(frame, numpy.ndarray):
        return _numpy_levels(frame, factor)
    return _pure_levels(frame, width, height, factor)


def write_preview(path, frames, max_side=1024):
    """Writes a PNG of one frame, or a contact sheet of several; returns its size.

    ``frames`` is a list of (frame, width, height): numpy arrays of shape
    (height, width) or flat sequences of width*height counts, row by row.
    """
    if len(frames) == 1:
        width, height, rows = preview_levels(frames[0][0], frames[0][1], frames[0][2],
                                             max_side)
    else:
        width, height, rows = contact_sheet(frames, max_side)
    write_png(path, width, height, rows)
    return width, height


def contact_sheet(frames, max_side):
    """(width, height, rows) of the frames' previews in a grid, row by row."""
    side = tile_side(len(frames), max_side)
    return sheet_of_tiles([preview_levels(frame, width, height, side)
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


def _numpy_levels(frame, factor):
    height, width = frame.shape
    maxima = frame
    if factor > 1:
        maxima = numpy.maximum.reduceat(frame, numpy.arange(0, height, factor), axis=0)
        maxima = numpy.maximum.reduceat(maxima, numpy.arange(0, width, factor), axis=1)
    maxima = maxima.astype(numpy.float64)
    shown = maxima >= 0
    low, high = _numpy_stretch(maxima[shown])
    levels = LOWEST_GREY + (255 - LOWEST_GREY) * numpy.clip(
        (maxima - low) / (high - low), 0.0, 1.0)
    levels = numpy.where(shown, levels + 0.5, 0).astype(numpy.uint8)
    return (levels.shape[1], levels.shape[0],
            [bytearray(row.tobytes()) for row in levels])


def _numpy_stretch(values):
    if not values.size:
        return 0.0, 1.0
    low, high = numpy.percentile(values, [LOW_PERCENTILE, HIGH_PERCENTILE])
    return float(low), float(max(high, low + 1))


def _pure_levels(frame, width, height, factor):
    rows = [_block_maxima([frame[y * width:(y + 1) * width]
                           for y in range(start, min(start + factor, height))], factor)
            for start in range(0, height, factor)]
    low, high = _pure_stretch(sorted(value for row in rows for value in row if value >= 0))
    levels = []
    for row in rows:
        line = bytearray(len(row))
        for i, value in enumerate(row):
            if value >= 0:
                # As the numpy path computes it, so that both give the same levels.
                share = min(max((value - low) / (high - low), 0.0), 1.0)
                line[i] = int(LOWEST_GREY + (255 - LOWEST_GREY) * share + 0.5)
        levels.append(line)
    return len(levels[0]), len(levels), levels


def _pure_stretch(ordered):
    if not ordered:
        return 0.0, 1.0
    low, high = _percentile(ordered, LOW_PERCENTILE), _percentile(ordered, HIGH_PERCENTILE)
    return low, max(high, low + 1)


def _percentile(ordered, percent):
    """numpy.percentile's linear interpolation between the two nearest values."""
    position = percent / 100 * (len(ordered) - 1)
    below = int(math.floor(position))
    above = min(below + 1, len(ordered) - 1)
    return float(ordered[below] + (position - below) * (ordered[above] - ordered[below]))


def _block_maxima(rows, factor):
    column_maxima = list(map(max, *rows)) if len(rows) > 1 else list(rows[0])
    return [max(column_maxima[x:x + factor]) for x in range(0, len(column_maxima), factor)]
