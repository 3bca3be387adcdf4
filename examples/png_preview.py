"""A greyscale PNG preview of a detector frame, with the standard library only.

    write_preview(path, frame, width, height, max_side=1024)

``frame`` is a numpy array of shape (height, width) or a flat sequence of
width*height integers, row by row. Frames longer than ``max_side`` on either
side shrink by the smallest integer factor that fits, each preview pixel
showing the largest count of its block, so that single-pixel spots survive.
Counts are shown on a log scale from dim grey (the lowest count shown) to
white (the largest), so that spots stand out on a bright background too;
gaps and dead pixels (negative values) are black.

encode_png(width, height, rows) is the PNG writer underneath: 8-bit grey,
one bytes-like object of ``width`` levels per row.
"""
from __future__ import absolute_import, division, print_function

import math
import struct
import zlib

__all__ = ["write_preview", "preview_levels", "shrink_factor", "encode_png"]

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# The darkest grey for a count, so that gaps (black) stand out from the
# quiet background.
LOWEST_GREY = 48


def write_preview(path, frame, width, height, max_side=1024):
    """Writes the preview PNG at ``path``; returns its (width, height)."""
    factor = shrink_factor(width, height, max_side)
    rows = preview_levels(frame, width, height, factor)
    out_width = (width + factor - 1) // factor
    with open(path, "wb") as f:
        f.write(encode_png(out_width, len(rows), rows))
    return out_width, len(rows)


def shrink_factor(width, height, max_side):
    return max(1, (max(width, height) + max_side - 1) // max_side)


def preview_levels(frame, width, height, factor):
    """Returns the preview's rows of grey levels, one bytearray per row."""
    rows = [_block_maxima(_frame_rows(frame, width, start, min(start + factor, height)),
                          factor)
            for start in range(0, height, factor)]
    counts = [value for row in rows for value in row if value >= 0]
    bottom = min(counts) if counts else 0
    top = max(counts) if counts else 0
    scale = (255 - LOWEST_GREY) / math.log1p(top - bottom) if top > bottom else 0.0
    # Most counts repeat: look each one up once.
    grey = {}
    levels = []
    for row in rows:
        line = bytearray(len(row))
        for i, value in enumerate(row):
            if value < 0:
                continue
            level = grey.get(value)
            if level is None:
                level = grey[value] = LOWEST_GREY + int(scale * math.log1p(value - bottom) + 0.5)
            line[i] = level
        levels.append(line)
    return levels


def _frame_rows(frame, width, start, stop):
    if hasattr(frame, "shape"):
        return [frame[y].tolist() for y in range(start, stop)]
    return [frame[y * width:(y + 1) * width] for y in range(start, stop)]


def _block_maxima(rows, factor):
    column_maxima = list(map(max, *rows)) if len(rows) > 1 else list(rows[0])
    return [max(column_maxima[x:x + factor]) for x in range(0, len(column_maxima), factor)]


def encode_png(width, height, rows):
    """Returns an 8-bit greyscale PNG of ``rows`` (bytes-like, ``width`` levels each)."""
    if len(rows) != height or any(len(row) != width for row in rows):
        raise ValueError("need %d rows of %d levels" % (height, width))
    # Filter type 0 (none) before every row.
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (PNG_SIGNATURE + _chunk(b"IHDR", header) +
            _chunk(b"IDAT", zlib.compress(raw, 6)) + _chunk(b"IEND", b""))


def _chunk(kind, data):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)
