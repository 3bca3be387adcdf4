"""Decompressing a CBF file, or reading one, no further than its own headers allow it to reach.

A few kilobytes of gzip, bzip2 or xz can expand to gigabytes. The output is
taken a piece at a time and held against what the headers read so far
allow: some text before a section, its MIME header, the X-Binary-Size it
states, then some text again (a closing boundary, more CIF, the next
section). Past that, decompression stops with a CBFError; so does reading
a file from disk, which could be a sparse file of terabytes.
"""
from __future__ import absolute_import, division, print_function

import bz2
import sys
import zlib

from .compat import PY2
from .errors import CBFError
from .python2_bzip2 import bzip2_pieces
from .sections import (BOUNDARY, MARKER, MAX_MIME_HEADER, MAX_SECTIONS, header_section,
                       opening_boundary, too_many_sections)

try:
    import lzma
except ImportError:
    lzma = None

# Text before the first section, between sections and after the last one:
# a detector writes a few kilobytes of it, a long CIF some hundreds.
MAX_TEXT = 1 << 22
# And for each section: its MIME header, the padding after its stream (4095
# bytes as writers pad), its closing boundary. Little against what a
# section's header compresses to, so a run of sections is no bomb either.
SECTION_TEXT = 1 << 13
# Output taken from the decompressor at a time.
PIECE = 1 << 20
# Compressed input handed to zlib at a time.
GZIP_FEED = 1 << 20
# Zero bytes a gzip file may hold between or after its members, as tape
# blocks pad them: they expand to nothing, so no header bounds them.
MAX_GZIP_PADDING = MAX_TEXT

DECOMPRESSION_ERRORS = (IOError, OSError, EOFError, ValueError, zlib.error) + (
    (lzma.LZMAError,) if lzma is not None else ())


def expanded(packed, compression):
    """The decompressed bytes of the binary file ``packed``, read from where it
    stands, as a bytearray; CBFError past their headers.

    The compressed bytes are read a piece at a time as the output needs
    them, so a file of terabytes, sparse or not, is no more read than
    expanded past what its headers allow.
    """
    if compression == "xz" and lzma is None:
        raise ImportError("the file is xz-compressed and this Python has no lzma "
                          "module (Python 2.7 lacks it): decompress it first "
                          "(xz -d) or read it with Python 3")
    limit = ExpansionLimit(compression)
    data = Expanded()
    data.parsed_mime = limit.parsed_mime
    pieces = _pieces(packed, compression)
    while True:
        try:
            piece = next(pieces, None)
        except DECOMPRESSION_ERRORS as e:
            raise CBFError("the file is %s-compressed but does not decompress: %s"
                           % (compression, str(e) or type(e).__name__))
        if piece is None:
            return data
        data += piece
        limit.check(data)


class Expanded(bytearray):
    """Decompressed bytes, with the MIME headers parsed on the way.

    ``parsed_mime`` maps where a section's header starts to (where its data
    marker is, its fields), so that the section finder does not parse a
    header a second time.
    """


class ExpansionLimit(object):
    """How long a file being decompressed, or read, may grow, from the headers it has shown.

    The text allowance is one for the whole file and a little more for
    each section: were it MAX_TEXT for each, a run of small sections, each
    with its allowance of text, would be a bomb again. ``compression`` names
    what the file is decompressed from, for the message; None for a file
    read as it is.
    """

    def __init__(self, compression=None):
        self.compression = compression
        # Where the next section's boundary line is looked for.
        self.search_from = 0
        self.sections = 0
        self.stream_bytes = 0
        self.limit = MAX_TEXT
        self.parsed_mime = {}

    def check(self, data, end=None):
        """Raises CBFError once ``data``, the output so far, is longer than allowed.

        ``end`` (the end of ``data`` when None) is where the output so far ends.
        """
        if end is None:
            end = len(data)
        while end > self.search_from:
            boundary = opening_boundary(data, self.search_from, end)
            header_start = boundary + len(BOUNDARY)
            # A boundary line's next two bytes tell an opening one from a
            # closing one: wait for them.
            if boundary < 0 or header_start + 2 > end:
                break
            marker = data.find(MARKER, header_start, min(header_start + MAX_MIME_HEADER, end))
            if marker < 0:
                break
            if self.sections == MAX_SECTIONS:
                raise CBFError(too_many_sections())
            offset = marker + len(MARKER)
            section = header_section(bytes(data[header_start:marker]), offset, sys.maxsize)
            self.parsed_mime[header_start] = (marker, section.mime)
            self.sections += 1
            self.stream_bytes += section.stream_size
            self.search_from = offset + section.stream_size
            self.limit = self.stream_bytes + MAX_TEXT + self.sections * SECTION_TEXT
        if end > self.limit:
            raise CBFError(self._too_long())

    def _too_long(self):
        if self.compression is None:
            start = "the file holds more than %d bytes" % self.limit
        else:
            start = "the file is %s-compressed and expands to more than %d bytes" % (
                self.compression, self.limit)
        if not self.sections:
            return start + (" with no binary section: no %s line and data marker in them"
                            % BOUNDARY.decode("ascii"))
        return start + (", but X-Binary-Size of its %d binary section%s totals %d bytes, "
                        "and the text around them is at most %d"
                        % (self.sections, "" if self.sections == 1 else "s",
                           self.stream_bytes, self.limit - self.stream_bytes))


def _pieces(packed, compression):
    """The decompressed bytes of the file ``packed`` in pieces of about PIECE bytes at most."""
    if compression == "gzip":
        return _gzip_pieces(packed)
    if compression == "bzip2" and PY2:
        return bzip2_pieces(packed, PIECE)
    reader = bz2.BZ2File(packed) if compression == "bzip2" else lzma.LZMAFile(packed)
    return iter(lambda: reader.read(PIECE), b"")


def _gzip_pieces(packed):
    # zlib reads the gzip header and trailer itself, and checks both, so a
    # file cut anywhere is an error alike on Python 2.7 (whose GzipFile
    # fails on a cut header with TypeError or struct.error) and 3. Members
    # may follow one another, with zero bytes between them or after the last.
    pending, padding = b"", 0
    while True:
        decompressor = zlib.decompressobj(16 + zlib.MAX_WBITS)
        while not decompressor.unused_data:
            fed, pending = pending or packed.read(GZIP_FEED), b""
            if not fed:
                break
            while fed:
                piece = decompressor.decompress(fed, PIECE)
                fed = decompressor.unconsumed_tail
                if piece:
                    yield piece
        # Output held back when the last piece filled up, if any.
        while not _gzip_member_ended(decompressor):
            piece = decompressor.decompress(b"", PIECE)
            if not piece:
                break
            yield piece
        if not _gzip_member_ended(decompressor):
            raise EOFError("compressed file ended before the end-of-stream marker was "
                           "reached")
        pending = decompressor.unused_data
        while True:
            kept = pending.lstrip(b"\0")
            padding += len(pending) - len(kept)
            if padding > MAX_GZIP_PADDING:
                raise ValueError("more than %d zero bytes lie between or after its members"
                                 % MAX_GZIP_PADDING)
            if kept:
                pending = kept
                break
            pending = packed.read(GZIP_FEED)
            if not pending:
                return


def _gzip_member_ended(decompressor):
    if hasattr(decompressor, "eof"):
        return decompressor.eof
    if decompressor.unused_data:
        return True
    # Python 2.7's zlib does not say: a stream that has ended leaves a byte
    # given after its end unused, where one still open takes it.
    probe = decompressor.copy()
    try:
        probe.decompress(b"\0")
    except zlib.error:
        return False
    return probe.unused_data == b"\0"
