"""A CBF file's bytes from a path, an open file, bytes or an mmap, decompressed.

gzip, bzip2 and xz files are recognised by their first bytes, not by their
names, and expand no further than their headers allow. Only what the source
holds is ever allocated: no size a header states is trusted here.
"""
from __future__ import absolute_import, division, print_function

import errno
import io
import mmap
import os
import stat

from .compat import is_path
from .errors import CBFError, NoSuchFile
from .expansion import MAX_TEXT, Expanded, ExpansionLimit, expanded

COMPRESSIONS = [(b"\x1f\x8b", "gzip"), (b"BZh", "bzip2"), (b"\xfd7zXZ\x00", "xz")]
_FIRST_BYTES = b"".join(magic[:1] for magic, _ in COMPRESSIONS)
# The names such files usually have, for naming what is made of them.
COMPRESSED_SUFFIXES = (".gz", ".bz2", ".xz")
# What a file is read in at a time, its headers checked after each piece;
# the first piece holds a detector's text and first section header.
FILE_PIECE = 1 << 20
_OPEN_FLAGS = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0)


def load(source):
    """The file's bytes: the mmap itself for an mmap, else bytes or a bytearray.

    Whatever is returned has find() and slicing, as the section finder needs.
    """
    if not isinstance(source, mmap.mmap) and is_path(source):
        return read_regular_file(source)
    return contents(source)


def read_regular_file(path):
    """The bytes of the file at ``path``, decompressed; CBFError if it is a FIFO,
    a device or a folder.

    Among a run of frames, a FIFO would block the reader for good and a
    device such as /dev/zero would fill the memory; neither is opened for
    more than a look. A file is read no further than its headers allow (a
    compressed one as far as its expansion needs, which they bound).
    """
    try:
        descriptor = os.open(path, _OPEN_FLAGS)
    except OSError as e:
        if e.errno == errno.ENOENT:
            raise NoSuchFile(path)
        raise
    try:
        status = os.fstat(descriptor)
        mode = status.st_mode
        if not stat.S_ISREG(mode):
            kind = ("a folder" if stat.S_ISDIR(mode) else "a FIFO" if stat.S_ISFIFO(mode)
                    else "a device" if stat.S_ISCHR(mode) or stat.S_ISBLK(mode)
                    else "a socket")
            raise CBFError("not a regular file but %s" % kind)
        if status.st_size <= MAX_TEXT:
            # Whatever its headers state, a file may be that long: it is
            # read at once, its headers unchecked (see check_first_piece),
            # by the descriptor itself, which allocates the bytes it
            # returns and no more, with no file object made.
            return decompressed(_read(descriptor, status.st_size))
        with io.open(descriptor, "rb", closefd=False) as f:
            return _read_in_pieces(f)
    finally:
        os.close(descriptor)


def check_first_piece(data):
    """Raises the CBFError, if any, that the headers in the first piece of a file's ``data`` meet.

    A file read piece by piece has them checked before it is read on; one
    read at once does not. Where reading the file then fails, this names
    the fault a read piece by piece would have stopped at, so that a
    damaged file is refused alike however it was read. A file whose
    sections are all sound passes.
    """
    if len(data) >= FILE_PIECE and compression_of(data) is None:
        ExpansionLimit().check(data, FILE_PIECE)


def _read(descriptor, size):
    """``size`` bytes from the descriptor, fewer only where the file ends."""
    data = os.read(descriptor, size)
    if len(data) == size or not data:
        return data
    # A read may return less than asked for before the end.
    pieces = [data]
    size -= len(data)
    while size > 0:
        piece = os.read(descriptor, size)
        if not piece:
            break
        pieces.append(piece)
        size -= len(piece)
    return b"".join(pieces)


def _read_in_pieces(f):
    """The file ``f`` on disk, from its start, read no further than its headers allow,
    decompressed."""
    return _open_file_contents(f, os.fstat(f.fileno()).st_size)


def _open_file_contents(f, size=None):
    """An open binary file read from where it stands, no further than its
    headers allow (a pipe or a device may never end), decompressed.

    ``size``, when given, is how long a file on disk is.
    """
    if isinstance(f, io.TextIOBase):
        raise TypeError("the file was opened in text mode: open it with 'rb'")
    head = f.read(FILE_PIECE)
    if not isinstance(head, (bytes, bytearray)):
        raise TypeError("the file was opened in text mode: open it with 'rb'")
    # An unbuffered file or a socket may return less before its end.
    while 0 < len(head) < FILE_PIECE:
        more = f.read(FILE_PIECE - len(head))
        if not more:
            break
        head += more
    compression = compression_of(head)
    if compression is not None:
        return expanded(_Rejoined(head, f), compression)
    if len(head) < FILE_PIECE:
        return head
    limit = ExpansionLimit()
    limit.check(head)
    if size is not None and size <= limit.limit:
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


class _Rejoined(object):
    """The bytes ``head`` already read from the file ``f``, then the rest of ``f``."""

    def __init__(self, head, f):
        self._head, self._file = head, f

    def read(self, size=-1):
        if not self._head:
            return self._file.read(size)
        if size is None or size < 0:
            data, self._head = self._head + self._file.read(), b""
            return data
        data, self._head = self._head[:size], self._head[size:]
        return data


def contents(source):
    """load() of a source that is no path: Python 2's str is then bytes alone."""
    if isinstance(source, (mmap.mmap, bytes, bytearray)):
        data = source
    elif hasattr(source, "read"):
        return _open_file_contents(source)
    else:
        # Any other bytes-like object pays one copy, for find().
        data = memoryview(source).tobytes()
    return decompressed(data)


def compression_of(data):
    """'gzip', 'bzip2', 'xz' or None, from the first bytes."""
    head = bytes(data[:6])
    if head[:1] not in _FIRST_BYTES:
        return None
    for magic, name in COMPRESSIONS:
        if head.startswith(magic):
            return name
    return None


def decompressed(data):
    compression = compression_of(data)
    if compression is None:
        return data
    return expanded(io.BytesIO(bytes(data[:])), compression)
