"""A CBF file's bytes from a path, an open file, bytes or an mmap, decompressed.

gzip, bzip2 and xz files are recognised by their first bytes, not by their
names, and expand no further than their headers allow. Only what the source
holds is ever allocated: no size a header states is trusted here.
"""
from __future__ import absolute_import, division, print_function

import mmap

from .compat import is_path
from .expansion import expanded

COMPRESSIONS = [(b"\x1f\x8b", "gzip"), (b"BZh", "bzip2"), (b"\xfd7zXZ\x00", "xz")]


def load(source):
    """The file's bytes: the mmap itself for an mmap, else bytes or a bytearray.

    Whatever is returned has find() and slicing, as the section finder needs.
    """
    if not isinstance(source, mmap.mmap) and is_path(source):
        with open(source, "rb") as f:
            return decompressed(f.read())
    return contents(source)


def contents(source):
    """load() of a source that is no path: Python 2's str is then bytes alone."""
    if isinstance(source, (mmap.mmap, bytes, bytearray)):
        data = source
    elif hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("the file was opened in text mode: open it with 'rb'")
    else:
        # Any other bytes-like object pays one copy, for find().
        data = memoryview(source).tobytes()
    return decompressed(data)


def compression_of(data):
    """'gzip', 'bzip2', 'xz' or None, from the first bytes."""
    head = bytes(data[:6])
    for magic, name in COMPRESSIONS:
        if head.startswith(magic):
            return name
    return None


def decompressed(data):
    compression = compression_of(data)
    if compression is None:
        return data
    return expanded(bytes(data[:]), compression)
