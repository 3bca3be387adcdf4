"""Writing frames as CBF files: to_cbf_bytes, and write_cbf, which is atomic."""
from __future__ import absolute_import, division, print_function

import array
import operator
import os
import sys

from . import _native
from .compat import array_from_bytes, numpy, string_types
from .element_types import (INT32_TYPECODE, SIGNED_32, element_type_of_dtype,
                            element_type_of_typecode)
from .header import check_text_line
from .sections import BOUNDARY, MAX_ELEMENTS
from .sources import COMPRESSIONS, compression_of_name, encoded_path
from .text_part import text_part

DEFAULT_PADDING = 4095
# The compressions a file is written in, by their native codes (zelto_cbf_compression).
WRITTEN_COMPRESSIONS = dict((name, code) for code, (_, name) in enumerate(COMPRESSIONS, 1))
# The native writer's level that asks for the compression's default.
DEFAULT_LEVEL = -1


def write_cbf(path, frame, width=None, height=None, header=(), name=None,
              padding=DEFAULT_PADDING, convention=None, compression=None,
              compression_level=None):
    """Writes ``frame`` as a CBF file at ``path``; returns the file's size.

    The file is written beside ``path`` and renamed onto it, so ``path``
    holds either what it held before or the whole new file. A ``path``
    ending .gz, .bz2 or .xz (frame.cbf.gz) is written in that compression,
    as if ``compression`` said so; a ``compression`` that says another is
    a ValueError. The other arguments are to_cbf_bytes's.
    """
    encoded = encoded_path(path)
    named = compression_of_name(encoded)
    if named is not None and compression is not None and compression != named:
        _compression_code(compression)
        raise ValueError("%s names a %s file, but compression is %r"
                         % (_shown(path), named, compression))
    return _write(encoded, path, frame, width, height, header, name, padding, convention,
                  compression or named, compression_level)


def to_cbf_bytes(frame, width=None, height=None, header=(), name=None,
                 padding=DEFAULT_PADDING, convention=None, compression=None,
                 compression_level=None):
    """Returns the bytes of a CBF file holding ``frame``.

    ``frame`` is a 2-D numpy array of a signed or unsigned 8-, 16- or 32-bit
    integer type (wider integers are written as signed 32-bit when they fit),
    a flat array.array of such integers, or a bytes-like object of
    little-endian int32; the last two need ``width`` and ``height``.
    ``header`` is a dict (a CBFHeader keeps its units and layout) or (key,
    value) pairs; ``padding`` zero bytes follow the stream.

    A header read from a file keeps that file's whole text before its binary
    section (data block name, header convention, every line and item) as it
    was read, with only the lines of changed values rewritten. ``name`` is
    the data block name (that of the file read, else "image");
    ``convention`` the _array_data.header_convention (that of the file
    read, else "PILATUS_1.2" for a header that uses the convention's
    keywords; "" writes none).

    ``compression`` wraps the whole file in "gzip", "bzip2" or "xz" (None:
    none), which the native library does on every Python, 2.7 included;
    ``compression_level`` is its level: gzip 1-9 (default 6), bzip2 1-9
    (default 9), xz 0-9 (default 6).
    """
    return _write(None, None, frame, width, height, header, name, padding, convention,
                  compression, compression_level)


def _write(path, filename, frame, width, height, header, name, padding, convention,
           compression, level):
    """The native writer's file at ``path`` (bytes; its size returned), or its bytes
    when ``path`` is None. The text part is made here; the section there."""
    code = _compression_code(compression)
    level = DEFAULT_LEVEL if level is None else operator.index(level)
    values, width, height, element_type = _frame_values(frame, width, height)
    if padding < 0:
        raise ValueError("padding must not be negative, got %d" % padding)
    if name is not None:
        _check_word("name", name)
        check_text_line("name", name)
    return _native.write(path, filename, text_part(header, name, convention), element_type.name,
                         values, width, height, padding, code, level)


def _compression_code(compression):
    if compression is None:
        return 0
    code = (WRITTEN_COMPRESSIONS.get(compression) if isinstance(compression, string_types)
            else None)
    if code is None:
        raise ValueError("compression must be None, %s, got %r"
                         % (", ".join(repr(c) for _, c in COMPRESSIONS), compression))
    return code


def _shown(path):
    """A path as text for a message."""
    return path.decode("utf-8", "replace") if isinstance(path, bytes) else path


def _frame_values(frame, width, height):
    """(buffer of the values in the element type, host order, width, height, element type)
    of any accepted frame."""
    if numpy is not None and isinstance(frame, numpy.ndarray):
        return _numpy_values(frame, width, height)
    if width is None or height is None:
        raise ValueError("a flat frame needs width and height")
    _check_dimensions(width, height)
    if isinstance(frame, array.array):
        element_type = element_type_of_typecode(frame.typecode)
        if element_type is None:
            raise ValueError("array.array frame must hold 8-, 16- or 32-bit integers, "
                             "got typecode %r" % frame.typecode)
        if len(frame) != width * height:
            raise ValueError("frame holds %d values, not %d x %d = %d"
                             % (len(frame), width, height, width * height))
        return frame, width, height, element_type
    view = memoryview(frame)
    nbytes = view.itemsize
    for extent in view.shape:
        nbytes *= extent
    if nbytes != 4 * width * height:
        raise ValueError("frame holds %d bytes, not 4 x %d x %d = %d"
                         % (nbytes, width, height, 4 * width * height))
    if sys.byteorder == "big":
        frame = array_from_bytes(INT32_TYPECODE, view.tobytes())
        frame.byteswap()
    return frame, width, height, SIGNED_32


def _numpy_values(frame, width, height):
    if frame.ndim != 2:
        raise ValueError("a numpy frame must have 2 dimensions, got shape %r"
                         % (frame.shape,))
    rows, columns = frame.shape
    if (width is not None and width != columns) or (height is not None and height != rows):
        raise ValueError("width x height %r x %r disagree with the frame's %d x %d"
                         % (width, height, columns, rows))
    _check_dimensions(columns, rows)
    if frame.dtype.kind not in "iu":
        raise ValueError("frame dtype %s is not an integer type" % frame.dtype)
    element_type = element_type_of_dtype(frame.dtype)
    if element_type is None:
        element_type = SIGNED_32
        if frame.size:
            low, high = int(frame.min()), int(frame.max())
            if low < SIGNED_32.low or high > SIGNED_32.high:
                raise ValueError("frame values %d..%d do not fit in int32" % (low, high))
    # In the host's byte order, which the native writer takes.
    return (numpy.ascontiguousarray(frame, dtype=element_type.dtype[1:]), columns, rows,
            element_type)


def _check_dimensions(width, height):
    if width < 1 or height < 1:
        raise ValueError("width and height must be positive, got %d x %d"
                         % (width, height))
    if width * height > MAX_ELEMENTS:
        raise ValueError("%d x %d pixels are more than %d" % (width, height, MAX_ELEMENTS))


def block_name_of(path):
    """A data block name for the CBF file made from the file ``path``.

    The name of the file, less its suffix, with each run of white space made
    one '_' and each character a name cannot hold made '_' as well, so that
    any file name gives a name the reader takes back as it was written.
    """
    stem = os.path.splitext(os.path.basename(path))[0]
    if isinstance(stem, bytes):
        stem = stem.decode("utf-8", "replace")
    name = "".join(c if 0x20 < ord(c) < 0x7f or 0xa0 < ord(c) < 0x100 else "_"
                   for c in "_".join(stem.split()))
    boundary = BOUNDARY.decode("ascii")
    return name.replace(boundary, boundary.replace("-", "_")) or "image"


def _check_word(what, word):
    if not word or len(word.split()) != 1 or word != word.strip():
        raise ValueError("%s must be one word without spaces, got %r" % (what, word))
