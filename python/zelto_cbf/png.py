"""An 8-bit greyscale PNG writer, with the standard library only."""
from __future__ import absolute_import, division, print_function

import struct
import zlib

from .atomic import write_atomically

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def encode_png(width, height, rows):
    """Returns an 8-bit greyscale PNG of ``rows`` (bytearrays, ``width`` levels each)."""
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


def write_png(path, width, height, rows):
    """Writes the PNG of encode_png as the file ``path``, whole or not at all."""
    write_atomically(path, encode_png(width, height, rows))
