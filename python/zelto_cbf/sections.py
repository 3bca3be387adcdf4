"""What a binary section is: its marks in a file, its limits, and the Section that describes it.

The native library finds a file's sections and checks every claim their
headers make, against each other and against the bytes there are, before
any frame is allocated (zelto_cbf._native); the limits below are its own.
"""
from __future__ import absolute_import, division, print_function

import collections

BOUNDARY = b"--CIF-BINARY-FORMAT-SECTION--"
# Starts the binary data; the section's MIME header is the text before it.
MARKER = b"\x0c\x1a\x04\xd5"
CONVERSION = "x-CBF_BYTE_OFFSET"
BYTE_ORDER = "LITTLE_ENDIAN"
# zelto takes its count as a C int.
MAX_ELEMENTS = 2 ** 31 - 1
# Every byte-offset record takes 1 to 7 bytes.
SHORTEST_RECORD, LONGEST_RECORD = 1, 7
# A MIME header is a dozen short lines; a marker further on is not its own.
MAX_MIME_HEADER = 1 << 16
# Files hold a frame, or a few: more sections than this are refused.
MAX_SECTIONS = 1 << 12

# ``mime`` is {lower-case field name: value} in file order (an OrderedDict
# before Python 3.7); ``element_type`` an ElementType.
Section = collections.namedtuple(
    "Section", "mime element_type width height count stream_offset stream_size")


def opening_boundary(data, start, end=None):
    """Where the next boundary line that opens a section starts, or -1.

    The closing boundary is the same text followed by '--'. ``end`` (the
    end of ``data`` when None) is where the search stops, as if ``data``
    ended there. For checking text that is to be written.
    """
    if end is None:
        end = len(data)
    while True:
        found = data.find(BOUNDARY, start, end)
        if found < 0:
            return -1
        after = found + len(BOUNDARY)
        if after + 2 > end or data[after:after + 2] != b"--":
            return found
        start = after + 2
