"""Finding a file's binary sections and checking what their headers state.

Everything a section's header claims is checked against everything else it
claims, and against the bytes there are, before any frame is allocated.
"""
from __future__ import absolute_import, division, print_function

import collections
import re
import sys

from .element_types import ELEMENT_TYPES, element_type_named
from .errors import CBFError, not_cbf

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
# Files hold a frame, or a few. Identical small sections compress to almost
# nothing, and each costs a frame and some kilobytes of objects.
MAX_SECTIONS = 1 << 12
# Digits of a size field, leading zeros aside: 7 x MAX_ELEMENTS has 11, and
# int() of thousands of digits is slow, or refused with a plain ValueError.
MAX_DIGITS = 18

_WHOLE_NUMBER = re.compile(r"[0-9]+\Z")
# The fields of a MIME header, in file order: a dict keeps its order from
# Python 3.7 on, and is quicker to make than an OrderedDict.
_IN_ORDER = dict if sys.version_info >= (3, 7) else collections.OrderedDict

# A section header laid out as writer.py and detectors write it, field for
# field: no other white space, no line break but CR LF, values of printable
# ASCII with no space in them and sizes of at most MAX_DIGITS digits. For
# such a header the careful parse gives the same fields, these values as
# they stand and the Content-Type's two lines joined, so reading it straight
# from the match gives the same Section; every other header takes the
# careful parse.
_USUAL_HEADER = re.compile(
    u"\r\nContent-Type: application/octet-stream;\r\n"
    u"     conversions=\"x-CBF_BYTE_OFFSET\"\r\n"
    u"Content-Transfer-Encoding: BINARY\r\n"
    u"X-Binary-Size: ([0-9]{1,%(digits)d})\r\n"
    u"X-Binary-ID: ([!-~]+)\r\n"
    u"X-Binary-Element-Type: (\"(?:un)?signed (?:8|16|32)-bit integer\")\r\n"
    u"X-Binary-Element-Byte-Order: LITTLE_ENDIAN\r\n"
    u"Content-MD5: ([!-~]+)\r\n"
    u"X-Binary-Number-of-Elements: ([0-9]{1,%(digits)d})\r\n"
    u"X-Binary-Size-Fastest-Dimension: ([0-9]{1,%(digits)d})\r\n"
    u"X-Binary-Size-Second-Dimension: ([0-9]{1,%(digits)d})\r\n"
    u"X-Binary-Size-Padding: ([!-~]+)\r\n"
    u"\r\n\\Z" % {"digits": MAX_DIGITS})
_USUAL_CONTENT_TYPE = u'application/octet-stream; conversions="x-CBF_BYTE_OFFSET"'
_USUAL_FIELDS = (u"content-type", u"content-transfer-encoding", u"x-binary-size",
                 u"x-binary-id", u"x-binary-element-type", u"x-binary-element-byte-order",
                 u"content-md5", u"x-binary-number-of-elements",
                 u"x-binary-size-fastest-dimension", u"x-binary-size-second-dimension",
                 u"x-binary-size-padding")
_QUOTED_ELEMENT_TYPES = dict((u'"%s"' % t.name, t) for t in ELEMENT_TYPES)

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
        if len(sections) == MAX_SECTIONS:
            raise CBFError(too_many_sections())
        header_start = position + len(BOUNDARY)
        marker = data.find(MARKER, header_start, header_start + MAX_MIME_HEADER)
        if marker < 0:
            raise CBFError("file is truncated inside the header of binary section %d: "
                           "no data marker 0C 1A 04 D5 follows its %s line"
                           % (len(sections) + 1, BOUNDARY.decode("ascii")))
        known = parsed.get(header_start)
        offset = marker + len(MARKER)
        if known and known[0] == marker:
            section = checked_section(known[1], offset, len(data) - offset)
        else:
            section = header_section(bytes(data[header_start:marker]), offset,
                                     len(data) - offset)
        sections.append(section)
        stream_end = offset + section.stream_size
        position = opening_boundary(data, stream_end)
        # A section whose boundary line is damaged would be passed over.
        stray = _find_marker(data, stream_end, len(data) if position < 0 else position)
        if stray >= 0:
            raise CBFError("binary section %d ends at byte %d, but a data marker 0C 1A 04 "
                           "D5 follows at byte %d with no %s line before it"
                           % (len(sections), stream_end, stray, BOUNDARY.decode("ascii")))
    if not sections:
        if data.find(MARKER) >= 0:
            raise CBFError("no %s line before the binary data marker"
                           % BOUNDARY.decode("ascii"))
        raise CBFError(not_cbf(data, "no binary section: neither a %s line nor the data "
                                     "marker 0C 1A 04 D5 is there" % BOUNDARY.decode("ascii")))
    return first, sections


def too_many_sections():
    return "the file holds more than %d binary sections, more than this reader takes" \
        % MAX_SECTIONS


def _find_marker(data, start, end):
    """data.find(MARKER, start, end), quicker over a stretch with no marker in it."""
    # A search for one byte runs at memchr's speed, several times that for
    # four: a stream's padding holds no 0xD5, so no marker either.
    if data.find(MARKER[-1:], start, end) < 0:
        return -1
    return data.find(MARKER, start, end)


def opening_boundary(data, start, end=None):
    """Where the next boundary line that opens a section starts, or -1.

    The closing boundary is the same text followed by '--'. ``end`` (the
    end of ``data`` when None) is where the search stops, as if ``data``
    ended there.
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


def parse_mime(text):
    """{lower-case field name: value} of a MIME header, in file order.

    A line that starts with white space continues the field above it; a
    field's lines are joined once it ends, so that a header of thousands of
    them takes time in proportion to its length.
    """
    fields = _IN_ORDER()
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


def header_section(text, stream_offset, available):
    """The Section the MIME header ``text`` describes (its bytes from the
    boundary line's end to the data marker), once its claims agree.

    ``available`` is how many bytes follow the marker.
    """
    usual = _USUAL_HEADER.match(text.decode("latin-1"))
    if usual is None:
        return checked_section(parse_mime(text), stream_offset, available)
    size, identifier, element_type, md5, count, width, height, padding = usual.groups()
    mime = _IN_ORDER(zip(_USUAL_FIELDS, (
        _USUAL_CONTENT_TYPE, u"BINARY", size, identifier, element_type, u"LITTLE_ENDIAN", md5,
        count, width, height, padding)))
    return _sized_section(mime, _QUOTED_ELEMENT_TYPES[element_type], int(size), int(count),
                          int(width), int(height), stream_offset, available)


def checked_section(mime, stream_offset, available):
    """The Section the fields ``mime`` (parse_mime's) describe, once their claims agree."""
    element_type = _check_encoding(mime)
    size = _int_field(mime, "X-Binary-Size")
    count = _int_field(mime, "X-Binary-Number-of-Elements")
    width = _int_field(mime, "X-Binary-Size-Fastest-Dimension")
    height = _int_field(mime, "X-Binary-Size-Second-Dimension")
    depth = mime.get("x-binary-size-third-dimension")
    if depth is not None and _int_field(mime, "X-Binary-Size-Third-Dimension") != 1:
        raise CBFError("X-Binary-Size-Third-Dimension is %r: only 2-D frames are read"
                       % depth)
    return _sized_section(mime, element_type, size, count, width, height, stream_offset,
                          available)


def _sized_section(mime, element_type, size, count, width, height, stream_offset, available):
    """The Section, once its sizes agree with each other and with the bytes there are."""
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
