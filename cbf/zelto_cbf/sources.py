"""A CBF file's bytes from a path, an open file, bytes or an mmap, decompressed.

gzip, bzip2 and xz files are recognised by their first bytes, not by their
names, and expand no further than their headers allow. Only what the source
holds is ever allocated: no size a header states is trusted here.
"""
from __future__ import absolute_import, division, print_function

import io
import mmap
import os
import stat

from .compat import is_path
from .errors import CBFError
from .expansion import expanded

COMPRESSIONS = [(b"\x1f\x8b", "gzip"), (b"BZh", "bzip2"), (b"\xfd7zXZ\x00", "xz")]


def load(source):
    """The file's bytes: the mmap itself for an mmap, else bytes or a bytearray.

    Whatever is returned has find() and slicing, as the section finder needs.
    """
    if not isinstance(source, mmap.mmap) and is_path(source):
        return decompressed(read_regular_file(source))
    return contents(source)


def read_regular_file(path):
    """The bytes of the file at ``path``; CBFError if it is a FIFO, a device or a folder.

    Among a run of frames, a FIFO would block the reader for good and a
    device such as /dev/zero would fill the memory; neither is opened for
    more than a look.
    """
    descriptor = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) |
                         getattr(os, "O_BINARY", 0))
    try:
        mode = os.fstat(descriptor).st_mode
        if not stat.S_ISREG(mode):
            kind = ("a folder" if stat.S_ISDIR(mode) else "a FIFO" if stat.S_ISFIFO(mode)
                    else "a device" if stat.S_ISCHR(mode) or stat.S_ISBLK(mode)
                    else "a socket")
            raise CBFError("not a regular file but %s" % kind)
        f = os.fdopen(descriptor, "rb")
    except BaseException:
        os.close(descriptor)
        raise
    with f:
        return f.read()


def contents(source):
    """load() of a source that is no path: Python 2's str is then bytes alone."""
    if isinstance(source, (mmap.mmap, bytes, bytearray)):
        data = source
    elif hasattr(source, "read"):
        if isinstance(source, io.TextIOBase):
            raise TypeError("the file was opened in text mode: open it with 'rb'")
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
