"""Where a native read takes a CBF file from: a path, an open file's descriptor, or memory.

The native library opens, reads and decompresses; gzip, bzip2 and xz files
are recognised by their first bytes, not by their names, and expand no
further than their headers allow. An open file with no descriptor of its
own is read here, within the same bounds, and handed over as memory.
"""
from __future__ import absolute_import, division, print_function

import io
import mmap
import os
import sys

from . import _native
from .compat import PY2

# The native read's sources.
FROM_PATH, FROM_DESCRIPTOR, FROM_MEMORY = 0, 1, 2
COMPRESSIONS = [(b"\x1f\x8b", "gzip"), (b"BZh", "bzip2"), (b"\xfd7zXZ\x00", "xz")]
# The names such files usually have, for naming what is made of them, in
# the order of COMPRESSIONS.
COMPRESSED_SUFFIXES = (".gz", ".bz2", ".xz")
# What an open file with no descriptor is read in at a time, its headers
# checked after each piece; the first piece holds a detector's text and
# first section header.
FILE_PIECE = 1 << 20
# Files whose descriptor reads what the file object would: plain binary
# files (a gzip.GzipFile's descriptor is that of the compressed file).
_DESCRIPTOR_FILES = (io.FileIO, io.BufferedReader, io.BufferedRandom) + (
    (file,) if PY2 else ())  # noqa: F821


def encoded_path(path):
    """A path as the bytes the system takes."""
    if hasattr(os, "fsencode"):
        return os.fsencode(path)
    if isinstance(path, bytes):
        return path
    return path.encode(sys.getfilesystemencoding() or "utf-8")


def file_source(source):
    """(FROM_DESCRIPTOR, descriptor) or (FROM_MEMORY, buffer) of a source that is no path.

    An open file is read from where it stands; one read by its descriptor
    is to be settle()d afterwards.
    """
    if hasattr(source, "read") and not isinstance(source, mmap.mmap):
        if isinstance(source, io.TextIOBase):
            raise TypeError("the file was opened in text mode: open it with 'rb'")
        descriptor = _descriptor_at_position(source)
        if descriptor is not None:
            return FROM_DESCRIPTOR, descriptor
        return FROM_MEMORY, _read_bounded(source)
    return FROM_MEMORY, source


def _descriptor_at_position(f):
    """The descriptor of a plain file, standing where ``f`` does; None for any other file."""
    if not isinstance(f, _DESCRIPTOR_FILES):
        return None
    try:
        descriptor = f.fileno()
        position = f.tell()
        os.lseek(descriptor, position, os.SEEK_SET)
    except (IOError, OSError, ValueError):
        # Closed, or a pipe: what f has buffered is not the descriptor's to read.
        return None
    return descriptor


def settle(f):
    """Moves the open file ``f``, whose descriptor was read, to where that read stopped."""
    f.seek(os.lseek(f.fileno(), 0, os.SEEK_CUR))


def _read_bounded(f):
    """The bytes of the open file ``f`` from where it stands, read no further than
    its headers allow (a pipe or a socket may never end)."""
    head = _read_fully(f, FILE_PIECE)
    if not isinstance(head, (bytes, bytearray)):
        raise TypeError("the file was opened in text mode: open it with 'rb'")
    if compression_of(head) is not None:
        # Its expansion is bounded where the native read decompresses it;
        # the compressed bytes are taken whole.
        return head + f.read()
    data = bytearray(head)
    while len(head):
        allowed = _native.allowed_size(data)
        head = _read_fully(f, max(FILE_PIECE, allowed + 1 - len(data)))
        data += head
    _native.allowed_size(data)
    return data


def _read_fully(f, size):
    """``size`` bytes of ``f``, fewer only where it ends: an unbuffered file or a
    socket may return less before its end."""
    data = f.read(size)
    if not isinstance(data, (bytes, bytearray)):
        return data
    while 0 < len(data) < size:
        more = f.read(size - len(data))
        if not more:
            break
        data += more
    return data


def compression_of_name(path):
    """'gzip', 'bzip2', 'xz' or None, from the suffix of the name ``path`` (str or bytes)."""
    lower = path.lower()
    for suffix, (_, name) in zip(COMPRESSED_SUFFIXES, COMPRESSIONS):
        if lower.endswith(suffix if isinstance(lower, type(suffix)) else suffix.encode("ascii")):
            return name
    return None


def compression_suffix(name):
    """The suffix of a file in the compression ``name`` ('.gz' for 'gzip'); '' for None."""
    if name is None:
        return ""
    return dict(zip([n for _, n in COMPRESSIONS], COMPRESSED_SUFFIXES))[name]


def compression_of(data):
    """'gzip', 'bzip2', 'xz' or None, from the first bytes."""
    head = bytes(data[:6])
    for magic, name in COMPRESSIONS:
        if head.startswith(magic):
            return name
    return None
