"""Contact sheets: previews of several frames in a grid, each labelled with its name.

The sheet's longer side is the size asked for. Tiles are boxes of one size,
the first frame's shape scaled to fill the grid; each frame's preview fits
its box (centred where its shape differs), with its name in white on the
strip below, its end kept where the whole does not fit.
"""
from __future__ import absolute_import, division, print_function

import collections
import math

from .glyphs import GLYPH_HEIGHT, draw_text, fitted, text_width
from .preview import fitted_levels

# Black between the tiles.
TILE_GAP = 4
# Label pixels a glyph pixel takes, by the tile's width: a scale for each
# this many pixels of it, up to the largest.
LABEL_WIDTH_A_SCALE, LARGEST_LABEL_SCALE = 200, 3

Layout = collections.namedtuple(
    "Layout", "columns rows tile_width tile_height label_height label_scale width height "
              "left top")


def grid_columns(count):
    return int(math.ceil(math.sqrt(count)))


def sheet_layout(count, frame_width, frame_height, size):
    """The Layout of ``count`` tiles of frames shaped as given, on a sheet whose longer
    side is ``size``; ValueError where no tile fits."""
    columns = grid_columns(count)
    rows = (count + columns - 1) // columns

    def extent(tile_width):
        scale = label_scale(tile_width)
        tile_height = max(1, (tile_width * frame_height + frame_width // 2) // frame_width)
        label = label_height(scale)
        return (columns * tile_width + (columns - 1) * TILE_GAP,
                rows * (tile_height + label) + (rows - 1) * TILE_GAP, tile_height, label, scale)

    # The widest tile whose sheet fits: the sheet grows with the tile's width.
    low, high = 0, size
    while low < high:
        middle = (low + high + 1) // 2
        if max(extent(middle)[:2]) <= size:
            low = middle
        else:
            high = middle - 1
    if low < 1:
        raise ValueError("a sheet of %d pixels cannot hold %d tiles and their labels: "
                         "give a larger size" % (size, count))
    width, height, tile_height, label, scale = extent(low)
    sheet_width, sheet_height = (size, height) if width >= height else (width, size)
    return Layout(columns, rows, low, tile_height, label, scale, sheet_width, sheet_height,
                  (sheet_width - width) // 2, (sheet_height - height) // 2)


def label_scale(tile_width):
    return max(1, min(LARGEST_LABEL_SCALE, tile_width // LABEL_WIDTH_A_SCALE))


def label_height(scale):
    return (GLYPH_HEIGHT + 4) * scale


def tile_levels(frame, width, height, layout, contrast="log", top=None):
    """(width, height, rows) of a frame's preview, fitted into the layout's box."""
    fit = min(layout.tile_width / width, layout.tile_height / height)
    out_width = min(layout.tile_width, max(1, int(round(width * fit))))
    out_height = min(layout.tile_height, max(1, int(round(height * fit))))
    return fitted_levels(frame, width, height, out_width, out_height, contrast, top)


def draw_sheet(layout, tiles, names):
    """(width, height, rows) of the sheet: ``tiles`` as tile_levels gives them."""
    sheet = [bytearray(layout.width) for _ in range(layout.height)]
    for index, ((width, height, rows), name) in enumerate(zip(tiles, names)):
        box_left = layout.left + (index % layout.columns) * (layout.tile_width + TILE_GAP)
        box_top = layout.top + (index // layout.columns) * (
            layout.tile_height + layout.label_height + TILE_GAP)
        left = box_left + (layout.tile_width - width) // 2
        top = box_top + (layout.tile_height - height) // 2
        for y, row in enumerate(rows):
            sheet[top + y][left:left + width] = row
        label = fitted(name, layout.tile_width, layout.label_scale)
        draw_text(sheet, box_left + (layout.tile_width - text_width(label, layout.label_scale))
                  // 2, box_top + layout.tile_height + 2 * layout.label_scale, label,
                  layout.label_scale)
    return layout.width, layout.height, sheet


def contact_sheet(frames, size, contrast="log", top=None, names=None):
    """(width, height, rows) of the frames' previews, (frame, width, height) each, labelled
    ``names`` (default: their numbers, from 1)."""
    layout = sheet_layout(len(frames), frames[0][1], frames[0][2], size)
    names = names or [str(index + 1) for index in range(len(frames))]
    return draw_sheet(layout, [tile_levels(frame, width, height, layout, contrast, top)
                               for frame, width, height in frames], names)
