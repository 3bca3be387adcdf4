"""Read and write CBF image files: imgCIF text with one byte-offset binary section.

Runs on Python 2.7 and 3.6+, with the standard library and zelto; numpy is
used when it imports.

Writing::

    write_cbf(path, frame, header=[("Exposure_time", "0.1 s")])
    data = to_cbf_bytes(frame, width=w, height=h)   # same layout, in memory

``frame`` is a 2-D numpy integer array of shape (height, width), or a flat
``array.array`` of 4-byte signed integers, or a bytes-like object of
little-endian int32; the last two need ``width`` and ``height``. ``header``
is a dict or a sequence of (key, value) pairs, written as ``# key value``
lines (pass pairs to keep their order on Python 2). ``padding`` zero bytes
follow the stream (4095 by default).

Reading::

    image = read_cbf(path)           # or from_cbf_bytes(data)
    image.frame    # numpy int32 array (height, width) when numpy imports,
                   # else array.array('i') of width*height values, row by row
    image.width, image.height, image.name      # name: the data_ block's
    image.header   # [(key, value), ...] from the '# key value' lines
    image.mime     # OrderedDict {lower-case field name: value} of the
                   # binary section's header, in file order
    image.stream_offset, image.stream_size     # where the stream lies

Pass ``use_numpy=False`` to get the array.array form where numpy imports.
Every fault in a file raises CBFError (a ValueError) naming the field and
both values that disagree.
"""
from __future__ import absolute_import, division, print_function

import array
import base64
import collections
import hashlib
import re
import sys

import zelto

try:
    import numpy
except ImportError:
    numpy = None

__all__ = ["CBFError", "CBFImage", "read_cbf", "from_cbf_bytes", "write_cbf",
           "to_cbf_bytes"]

CRLF = b"\r\n"
BOUNDARY = b"--CIF-BINARY-FORMAT-SECTION--"
# Starts the binary data; the MIME header is the text before it.
MARKER = b"\x0c\x1a\x04\xd5"
CONVERSION = "x-CBF_BYTE_OFFSET"
ELEMENT_TYPE = "signed 32-bit integer"
BYTE_ORDER = "LITTLE_ENDIAN"
DEFAULT_PADDING = 4095

INT32_MIN = -2 ** 31
INT32_MAX = 2 ** 31 - 1
# zelto takes its count as a C int.
MAX_ELEMENTS = INT32_MAX
# The array.array type of 4-byte signed integers ('i' on every usual host).
INT32_TYPECODE = [t for t in "il" if array.array(t).itemsize == 4][0]


class CBFError(ValueError):
    """A CBF file that this reader cannot or will not read."""


class CBFImage(object):
    """A frame read from a CBF file, with the header it came with."""

    def __init__(self, frame, width, height, name, header, mime, stream_offset,
                 stream_size):
        self.frame = frame
        self.width = width
        self.height = height
        self.name = name
        self.header = header
        self.mime = mime
        self.stream_offset = stream_offset
        self.stream_size = stream_size

    def __repr__(self):
        return "CBFImage(name=%r, width=%d, height=%d, stream_size=%d)" % (
            self.name, self.width, self.height, self.stream_size)


# ---------------------------------------------------------------- reading

def read_cbf(path, use_numpy=None):
    """Reads the CBF file at ``path``; see the module docstring."""
    with open(path, "rb") as f:
        data = f.read()
    return from_cbf_bytes(data, use_numpy)


def from_cbf_bytes(data, use_numpy=None):
    """Reads a CBF file held in the bytes-like ``data``."""
    # bytes.find scans at C speed; other buffers pay one copy for it.
    raw = data if isinstance(data, bytes) else memoryview(data).tobytes()
    marker = raw.find(MARKER)
    if marker < 0:
        raise CBFError("no binary section: the data marker 0C 1A 04 D5 is missing")
    boundary = raw.rfind(BOUNDARY, 0, marker)
    if boundary < 0:
        raise CBFError("no %s line before the binary data marker"
                       % BOUNDARY.decode("ascii"))
    name, header = _parse_text_header(raw[:boundary])
    mime = _parse_mime(raw[boundary + len(BOUNDARY):marker])
    _check_encoding(mime)

    size = _int_field(mime, "X-Binary-Size")
    count = _int_field(mime, "X-Binary-Number-of-Elements")
    width = _int_field(mime, "X-Binary-Size-Fastest-Dimension")
    height = _int_field(mime, "X-Binary-Size-Second-Dimension")
    if width * height != count:
        raise CBFError("X-Binary-Number-of-Elements is %d but "
                       "X-Binary-Size-Fastest-Dimension x Second-Dimension is "
                       "%d x %d = %d" % (count, width, height, width * height))
    if count > MAX_ELEMENTS:
        raise CBFError("X-Binary-Number-of-Elements is %d, more than this "
                       "reader handles (%d)" % (count, MAX_ELEMENTS))

    offset = marker + len(MARKER)
    available = len(raw) - offset
    if available < size:
        raise CBFError("file is truncated: X-Binary-Size is %d bytes but only %d "
                       "follow the data marker" % (size, available))
    stream = memoryview(raw)[offset:offset + size]
    _check_md5(mime, stream)

    frame = _new_frame(width, height, use_numpy)
    try:
        consumed = zelto.decode_cbf_into(count, stream, frame)
    except zelto.Error as e:
        raise CBFError("X-Binary-Size is %d bytes, too few for "
                       "X-Binary-Number-of-Elements %d (%s)" % (size, count, e))
    if consumed != size:
        raise CBFError("X-Binary-Size is %d bytes but the %d elements take %d"
                       % (size, count, consumed))
    if isinstance(frame, array.array) and sys.byteorder == "big":
        frame.byteswap()
    return CBFImage(frame, width, height, name, header, mime, offset, size)


def _parse_text_header(text):
    """Returns the data_ block's name and the (key, value) pairs of '# key value' lines."""
    name = None
    pairs = []
    for line in text.decode("latin-1").splitlines():
        if name is None and line.startswith("data_"):
            name = line[len("data_"):].strip()
        elif line.startswith("#") and not line.startswith("###"):
            words = line[1:].strip().split(None, 1)
            if words:
                pairs.append((words[0], words[1] if len(words) > 1 else ""))
    return name, pairs


def _parse_mime(text):
    """Returns {lower-case field name: value} in file order.

    A line that starts with white space continues the field above it.
    """
    fields = collections.OrderedDict()
    last = None
    for line in text.decode("latin-1").splitlines():
        if not line.strip():
            continue
        if line[0] in " \t" and last is not None:
            fields[last] = fields[last] + " " + line.strip()
            continue
        key, colon, value = line.partition(":")
        if not colon:
            raise CBFError("binary section header line %r has no ':'" % line)
        last = key.strip().lower()
        fields[last] = value.strip()
    return fields


def _content_type_parameters(value):
    params = {}
    for part in value.split(";")[1:]:
        key, equals, val = part.partition("=")
        if equals:
            params[key.strip().lower()] = val.strip().strip('"')
    return params


def _normalised(value):
    return " ".join(value.strip().strip('"').split()).lower()


def _check_encoding(mime):
    conversion = _content_type_parameters(mime.get("content-type", "")).get(
        "conversions", "none")
    if conversion.lower() != CONVERSION.lower():
        raise CBFError("Content-Type conversions is %r, not %r: only byte-offset "
                       "compression is read" % (conversion, CONVERSION))
    encoding = mime.get("content-transfer-encoding", "BINARY")
    if encoding.upper() != "BINARY":
        raise CBFError("Content-Transfer-Encoding is %r, not 'BINARY'" % encoding)
    element_type = mime.get("x-binary-element-type")
    if element_type is None or _normalised(element_type) != ELEMENT_TYPE:
        raise CBFError("X-Binary-Element-Type is %r, not %r"
                       % (element_type, ELEMENT_TYPE))
    # A file that leaves the byte order out means the stream's own.
    order = mime.get("x-binary-element-byte-order", BYTE_ORDER)
    if order.upper() != BYTE_ORDER:
        raise CBFError("X-Binary-Element-Byte-Order is %r, not %r" % (order, BYTE_ORDER))


def _int_field(mime, name):
    value = mime.get(name.lower())
    if value is None:
        raise CBFError("binary section has no %s field" % name)
    if not re.match(r"^\d+$", value):
        raise CBFError("%s is %r, not a whole number" % (name, value))
    return int(value)


def _md5_base64(stream):
    return base64.b64encode(hashlib.md5(stream).digest()).decode("ascii")


def _check_md5(mime, stream):
    stated = mime.get("content-md5")
    if stated is None:
        return
    actual = _md5_base64(stream)
    if stated != actual:
        raise CBFError("Content-MD5 is %s but the stream's is %s" % (stated, actual))


def _new_frame(width, height, use_numpy):
    """A frame of the requested kind for the decoder to fill."""
    if use_numpy is None:
        use_numpy = numpy is not None
    if use_numpy:
        if numpy is None:
            raise ImportError("use_numpy=True but numpy does not import")
        # Little-endian whatever the host, as the stream's values are.
        return numpy.empty((height, width), dtype="<i4")
    return array.array(INT32_TYPECODE, [0]) * (width * height)


# ---------------------------------------------------------------- writing

def write_cbf(path, frame, width=None, height=None, header=(), name="image",
              padding=DEFAULT_PADDING):
    """Writes ``frame`` as a CBF file at ``path``; returns the file's size."""
    data = to_cbf_bytes(frame, width, height, header, name, padding)
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def to_cbf_bytes(frame, width=None, height=None, header=(), name="image",
                 padding=DEFAULT_PADDING):
    """Returns the bytes of a CBF file holding ``frame``; see the module docstring."""
    numbers, width, height = _frame_numbers(frame, width, height)
    if padding < 0:
        raise ValueError("padding must not be negative, got %d" % padding)
    _check_word("name", name)
    count = width * height
    stream = zelto.encode_cbf(count, numbers)

    lines = ["###CBF: VERSION 1.5", "data_" + name, "",
             "_array_data.header_contents", ";"]
    for key, value in _header_pairs(header):
        lines.append(("# %s %s" % (key, value)).rstrip())
    lines += [";", "", "_array_data.data", ";", BOUNDARY.decode("ascii"),
              "Content-Type: application/octet-stream;",
              '     conversions="%s"' % CONVERSION,
              "Content-Transfer-Encoding: BINARY",
              "X-Binary-Size: %d" % len(stream),
              "X-Binary-ID: 1",
              'X-Binary-Element-Type: "%s"' % ELEMENT_TYPE,
              "X-Binary-Element-Byte-Order: %s" % BYTE_ORDER,
              "Content-MD5: %s" % _md5_base64(stream),
              "X-Binary-Number-of-Elements: %d" % count,
              "X-Binary-Size-Fastest-Dimension: %d" % width,
              "X-Binary-Size-Second-Dimension: %d" % height,
              "X-Binary-Size-Padding: %d" % padding,
              ""]
    text = "".join(line + "\r\n" for line in lines).encode("ascii")
    tail = CRLF + BOUNDARY + b"--" + CRLF + b";" + CRLF
    return b"".join([text, MARKER, stream, b"\0" * padding, tail])


def _frame_numbers(frame, width, height):
    """Returns (little-endian int32 buffer, width, height) for any accepted frame."""
    if numpy is not None and isinstance(frame, numpy.ndarray):
        if frame.ndim != 2:
            raise ValueError("a numpy frame must have 2 dimensions, got shape %r"
                             % (frame.shape,))
        rows, columns = frame.shape
        _check_shape(width, height, columns, rows)
        if frame.dtype.kind not in "iu":
            raise ValueError("frame dtype %s is not an integer type" % frame.dtype)
        if frame.dtype != numpy.dtype("<i4") and frame.size:
            low, high = int(frame.min()), int(frame.max())
            if low < INT32_MIN or high > INT32_MAX:
                raise ValueError("frame values %d..%d do not fit in int32" % (low, high))
        return numpy.ascontiguousarray(frame, dtype="<i4"), columns, rows

    if width is None or height is None:
        raise ValueError("a flat frame needs width and height")
    _check_dimensions(width, height)
    if isinstance(frame, array.array):
        if frame.typecode not in "il" or frame.itemsize != 4:
            raise ValueError("array.array frame must hold 4-byte signed integers, "
                             "got typecode %r" % frame.typecode)
        nbytes = len(frame) * 4
        if sys.byteorder == "big":
            frame = array.array(frame.typecode, frame)
            frame.byteswap()
    else:
        view = memoryview(frame)
        nbytes = view.itemsize
        for extent in view.shape:
            nbytes *= extent
    if nbytes != 4 * width * height:
        raise ValueError("frame holds %d bytes, not 4 x %d x %d = %d"
                         % (nbytes, width, height, 4 * width * height))
    return frame, width, height


def _check_shape(width, height, columns, rows):
    if (width is not None and width != columns) or (height is not None and height != rows):
        raise ValueError("width x height %r x %r disagree with the frame's %d x %d"
                         % (width, height, columns, rows))
    _check_dimensions(columns, rows)


def _check_dimensions(width, height):
    if width < 1 or height < 1:
        raise ValueError("width and height must be positive, got %d x %d"
                         % (width, height))
    if width * height > MAX_ELEMENTS:
        raise ValueError("%d x %d pixels are more than %d" % (width, height, MAX_ELEMENTS))


def _header_pairs(header):
    items = header.items() if hasattr(header, "items") else header
    pairs = []
    for key, value in items:
        key, value = str(key), str(value)
        _check_word("header key", key)
        if "\r" in value or "\n" in value:
            raise ValueError("header value for %r holds a line break" % key)
        pairs.append((key, value.strip()))
    return pairs


def _check_word(what, word):
    if not word or len(word.split()) != 1 or word != word.strip():
        raise ValueError("%s must be one word without spaces, got %r" % (what, word))
