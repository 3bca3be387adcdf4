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
from .expansion import Expanded, ExpansionLimit, expanded

COMPRESSIONS = [(b"\x1f\x8b", "gzip"), (b"BZh", "bzip2"), (b"\xfd7zXZ\x00", "xz")]
# The names such files usually have, for naming what is made of them.
COMPRESSED_SUFFIXES = (".gz", ".bz2", ".xz")
# What a file is read in at a time, its headers checked after each piece;
# the first piece holds a detector's text and first section header.
FILE_PIECE = 1 << 20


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
    more than a look. A file is read no further than its headers allow (a
    compressed one whole, its expansion bounded by decompressed()).
    """
    descriptor = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) |
                         getattr(os, "O_BINARY", 0))
    try:
        status = os.fstat(descriptor)
        mode = status.st_mode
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
        # read(n) allocates n bytes first: a small file asks for its size
        # (and one more, to see its end), not for a whole piece.
        piece = min(FILE_PIECE, status.st_size + 1)
        head = f.read(piece)
        if len(head) < piece:
            return head
        if compression_of(head) is not None:
            return head + f.read()
        return _read_as_headers_allow(f, head)


def _read_as_headers_allow(f, head):
    """The rest of the uncompressed file ``f`` after ``head``, no further than its headers allow."""
    limit = ExpansionLimit()
    limit.check(head)
    size = os.fstat(f.fileno()).st_size
    if size <= limit.limit:
        # The usual frame: read again from its start in one piece. A
        # bytearray of its size to read into would be zeroed first, which
        # cost a 2.5 MB frame a quarter of its read; the first piece comes
        # again from the page cache, and its MIME header is parsed again.
        f.seek(0)
        return f.read(size)
    # More sections to come, or more bytes than any header allows: read
    # what the headers so far allow, and look again.
    data = Expanded(head)
    data.parsed_mime = limit.parsed_mime
    while True:
        piece = f.read(max(FILE_PIECE, limit.limit + 1 - len(data)))
        if not piece:
            return data
        data += piece
        limit.check(data)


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
