"""bzip2 decompressed a bounded piece at a time on Python 2.7, through libbz2 itself.

Python 2.7's BZ2Decompressor returns all that its input expands to, and
one block of bzip2 (some hundred bytes) can stand for tens of megabytes;
its BZ2File, which reads a piece at a time, opens files by name only.
libbz2, which the bz2 module is built on, stops where its output buffer
ends: it is called here through ctypes, with a buffer of the piece's size.
"""
from __future__ import absolute_import, division, print_function

import bz2
import ctypes
import ctypes.util

BZ_OK, BZ_STREAM_END = 0, 4
# Compressed input read and handed to libbz2 at a time.
MAX_FEED = 1 << 20


class _Stream(ctypes.Structure):
    # bz_stream, as bzlib.h lays it out.
    _fields_ = [("next_in", ctypes.c_void_p), ("avail_in", ctypes.c_uint),
                ("total_in_lo32", ctypes.c_uint), ("total_in_hi32", ctypes.c_uint),
                ("next_out", ctypes.c_void_p), ("avail_out", ctypes.c_uint),
                ("total_out_lo32", ctypes.c_uint), ("total_out_hi32", ctypes.c_uint),
                ("state", ctypes.c_void_p), ("bzalloc", ctypes.c_void_p),
                ("bzfree", ctypes.c_void_p), ("opaque", ctypes.c_void_p)]


def _library():
    # The bz2 module's own libbz2 first: it is there wherever bz2 imports.
    for name in (getattr(bz2, "__file__", None), ctypes.util.find_library("bz2")):
        if not name:
            continue
        try:
            library = ctypes.CDLL(name)
            library.BZ2_bzDecompress
        except (OSError, AttributeError):
            continue
        return library
    raise ImportError("the file is bzip2-compressed and Python 2.7 reads bzip2 in "
                      "bounded pieces only through libbz2, which ctypes does not find: "
                      "decompress it first (bzip2 -d) or read it with Python 3")


def bzip2_pieces(packed, piece_size):
    """The decompressed bytes of the binary file ``packed`` in pieces of at most
    ``piece_size`` bytes, the file read MAX_FEED bytes at a time.

    Streams may follow one another, as parallel compressors write them;
    bytes after the last one that start no stream are ignored, as Python 3
    ignores them. A stream cut short raises EOFError, a damaged one IOError.
    """
    library = _library()
    output = ctypes.create_string_buffer(piece_size)
    pending = b""
    while True:
        # Enough of what follows to tell whether a stream starts there.
        while len(pending) < 3:
            more = packed.read(MAX_FEED)
            if not more:
                break
            pending += more
        if not pending.startswith(b"BZh"):
            return
        stream = _Stream()
        _check(library.BZ2_bzDecompressInit(ctypes.byref(stream), 0, 0))
        try:
            fed, source = b"", None
            while True:
                if stream.avail_in == 0 and fed is not None:
                    fed, pending = pending or packed.read(MAX_FEED), b""
                    if fed:
                        source = ctypes.create_string_buffer(fed, len(fed))
                        stream.next_in = ctypes.addressof(source)
                        stream.avail_in = len(fed)
                    else:
                        fed = None  # the file's end
                stream.next_out = ctypes.addressof(output)
                stream.avail_out = piece_size
                result = library.BZ2_bzDecompress(ctypes.byref(stream))
                produced = piece_size - stream.avail_out
                if produced:
                    yield output.raw[:produced]
                if result == BZ_STREAM_END:
                    break
                _check(result)
                if not produced and stream.avail_in == 0 and fed is None:
                    raise EOFError("compressed file ended before the end-of-stream "
                                   "marker was reached")
            left = stream.avail_in
            pending = fed[len(fed) - left:] if left else b""
        finally:
            library.BZ2_bzDecompressEnd(ctypes.byref(stream))


def _check(result):
    if result != BZ_OK:
        raise IOError("invalid bzip2 data (libbz2 error %d)" % result)
