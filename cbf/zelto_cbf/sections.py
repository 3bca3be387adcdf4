"""Finding a file's binary sections and checking what their headers state.

Everything a section's header claims is checked against everything else it
claims, and against the bytes there are, before any frame is allocated.
"""
from __future__ import absolute_import, division, print_function

import collections
import re

from .element_types import element_type_named
from .errors import CBFError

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
# Digits of a size field, leading zeros aside: 7 x MAX_ELEMENTS has 11, and
# int() of thousands of digits is slow, or refused with a plain ValueError.
MAX_DIGITS = 18

_WHOLE_NUMBER = re.compile(r"[0-9]+\Z")

Section = collections.namedtuple(
    "Section", "mime element_type width height count stream_offset stream_size")


def locate_sections(data):
    """(offset of the first boundary, [Section, ...]) of a whole file in ``data``.

    ``data`` is bytes, a bytearray or an mmap: anything with find() and
    slicing. Raises CBFError for a file with no section, one cut short, or
    one whose header contradicts itself.
    """
    sections = []
    # Headers parsed already, as the file was decompressed: where each starts
    # -> (its marker, its fields).
    parsed = getattr(data, "parsed_mime", None) or {}
    first = position = opening_boundary(data, 0)
    while position >= 0:
        header_start = position + len(BOUNDARY)
        marker = data.find(MARKER, header_start, header_start + MAX_MIME_HEADER)
        if marker < 0:
            raise CBFError("file is truncated inside the header of binary section %d: "
                           "no data marker 0C 1A 04 D5 follows its %s line"
                           % (len(sections) + 1, BOUNDARY.decode("ascii")))
        known = parsed.get(header_start)
        mime = known[1] if known and known[0] == marker else parse_mime(
            bytes(data[header_start:marker]))
        offset = marker + len(MARKER)
        section = checked_section(mime, offset, len(data) - offset)
        sections.append(section)
        stream_end = offset + section.stream_size
        position = opening_boundary(data, stream_end)
        # A section whose boundary line is damaged would be passed over.
        stray = data.find(MARKER, stream_end, len(data) if position < 0 else position)
        if stray >= 0:
            raise CBFError("binary section %d ends at byte %d, but a data marker 0C 1A 04 "
                           "D5 follows at byte %d with no %s line before it"
                           % (len(sections), stream_end, stray, BOUNDARY.decode("ascii")))
    if not sections:
        if data.find(MARKER) >= 0:
            raise CBFError("no %s line before the binary data marker"
                           % BOUNDARY.decode("ascii"))
        raise CBFError("no binary section: neither a %s line nor the data marker "
                       "0C 1A 04 D5 is there" % BOUNDARY.decode("ascii"))
    return first, sections


def opening_boundary(data, start):
    """Where the next boundary line that opens a section starts, or -1.

    The closing boundary is the same text followed by '--'.
    """
    while True:
        found = data.find(BOUNDARY, start)
        if found < 0:
            return -1
        after = found + len(BOUNDARY)
        if data[after:after + 2] != b"--":
            return found
        start = after + 2


def parse_mime(text):
    """{lower-case field name: value} of a MIME header, in file order.

    A line that starts with white space continues the field above it; a
    field's lines are joined once it ends, so that a header of thousands of
    them takes time in proportion to its length.
    """
    fields = collections.OrderedDict()
    field = None
    for line in text.decode("latin-1").splitlines():
        if not line.strip():
            continue
        if line[0] in " \t" and field is not None:
            field[2].append(line.strip())
            continue
        _store(fields, field)
        key, colon, value = line.partition(":")
        if not colon:
            raise CBFError("binary section header line %r has no ':'" % line)
        field = (key.strip(), key.strip().lower(), [value.strip()])
    _store(fields, field)
    return fields


def _store(fields, field):
    if field is None:
        return
    key, name, parts = field
    value = " ".join(parts)
    if name in fields and fields[name] != value:
        raise CBFError("%r is stated twice, as %r and as %r" % (key, fields[name], value))
    fields[name] = value


def checked_section(mime, stream_offset, available):
    """The Section a MIME header describes, once its claims agree."""
    element_type = _check_encoding(mime)
    size = _int_field(mime, "X-Binary-Size")
    count = _int_field(mime, "X-Binary-Number-of-Elements")
    width = _int_field(mime, "X-Binary-Size-Fastest-Dimension")
    height = _int_field(mime, "X-Binary-Size-Second-Dimension")
    depth = mime.get("x-binary-size-third-dimension")
    if depth is not None and _int_field(mime, "X-Binary-Size-Third-Dimension") != 1:
        raise CBFError("X-Binary-Size-Third-Dimension is %r: only 2-D frames are read"
                       % depth)
    if width < 1 or height < 1:
        raise CBFError("X-Binary-Size-Fastest-Dimension x Second-Dimension is %d x %d: "
                       "a frame needs at least one pixel each way" % (width, height))
    if width * height != count:
        raise CBFError("X-Binary-Number-of-Elements is %d but "
                       "X-Binary-Size-Fastest-Dimension x Second-Dimension is "
                       "%d x %d = %d" % (count, width, height, width * height))
    if count > MAX_ELEMENTS:
        raise CBFError("X-Binary-Number-of-Elements is %d, more than this "
                       "reader handles (%d)" % (count, MAX_ELEMENTS))
    if size < SHORTEST_RECORD * count:
        raise CBFError("X-Binary-Size is %d bytes, too few for "
                       "X-Binary-Number-of-Elements %d (every element takes at "
                       "least %d byte)" % (size, count, SHORTEST_RECORD))
    if size > LONGEST_RECORD * count:
        raise CBFError("X-Binary-Size is %d bytes, more than "
                       "X-Binary-Number-of-Elements %d can take (%d bytes each, %d)"
                       % (size, count, LONGEST_RECORD, LONGEST_RECORD * count))
    if available < size:
        raise CBFError("file is truncated: X-Binary-Size is %d bytes but only %d "
                       "follow the data marker" % (size, available))
    return Section(mime, element_type, width, height, count, stream_offset, size)


def _content_type_parameters(value):
    params = {}
    for part in value.split(";")[1:]:
        key, equals, val = part.partition("=")
        if equals:
            params[key.strip().lower()] = val.strip().strip('"')
    return params


def _check_encoding(mime):
    """The section's element type, once its encoding is one this reader decodes."""
    conversion = _content_type_parameters(mime.get("content-type", "")).get(
        "conversions", "none")
    if conversion.lower() != CONVERSION.lower():
        raise CBFError("Content-Type conversions is %r, not %r: only byte-offset "
                       "compression is read" % (conversion, CONVERSION))
    encoding = mime.get("content-transfer-encoding", "BINARY")
    if encoding.upper() != "BINARY":
        raise CBFError("Content-Transfer-Encoding is %r, not 'BINARY'" % encoding)
    element_type = element_type_named(mime.get("x-binary-element-type"))
    # A file that leaves the byte order out means the stream's own.
    order = mime.get("x-binary-element-byte-order", BYTE_ORDER)
    if order.upper() != BYTE_ORDER:
        raise CBFError("X-Binary-Element-Byte-Order is %r, not %r" % (order, BYTE_ORDER))
    return element_type


def _int_field(mime, name):
    value = mime.get(name.lower())
    if value is None:
        raise CBFError("binary section has no %s field" % name)
    if not _WHOLE_NUMBER.match(value):
        raise CBFError("%s is %r, not a whole number" % (name, value))
    digits = value if value[0] != "0" else value.lstrip("0") or "0"
    if len(digits) > MAX_DIGITS:
        raise CBFError("%s is a number of %d digits, more than any frame needs (%d)"
                       % (name, len(digits), MAX_DIGITS))
    # Leading zeros count against Python's limit on the digits int() takes.
    return int(digits)
