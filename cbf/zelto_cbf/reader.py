"""Reading CBF files into frames: read_cbf, from_cbf_bytes, CBFImage."""
from __future__ import absolute_import, division, print_function

import base64
import hashlib
import mmap
import threading

import zelto

from .compat import byte_view, is_path, release, want_numpy
from .element_types import new_int32_frame, typed_frame
from .errors import CBFError
from .header import TEXT_ENCODING, parse_header, text_lines
from .sections import locate_sections
from .sources import contents, load

# Below this many stream bytes a second thread costs more than the hash.
OVERLAP_MIN_BYTES = 1 << 18


class CBFImage(object):
    """A frame read from a CBF file, with the header it came with.

    ``frame`` is the first binary section's frame, ``frames`` those of every
    section (most files have one); ``sections`` describe where each lies.
    """

    def __init__(self, frames, name, header, sections):
        self.frames = frames
        self.name = name
        self.header = header
        self.sections = sections

    @property
    def frame(self):
        return self.frames[0]

    @property
    def mime(self):
        return self.sections[0].mime

    @property
    def width(self):
        return self.sections[0].width

    @property
    def height(self):
        return self.sections[0].height

    @property
    def element_type(self):
        return self.sections[0].element_type.name

    @property
    def stream_offset(self):
        return self.sections[0].stream_offset

    @property
    def stream_size(self):
        return self.sections[0].stream_size

    def __repr__(self):
        return "CBFImage(name=%r, width=%d, height=%d, stream_size=%d)" % (
            self.name, self.width, self.height, self.stream_size)


def read_cbf(source, verify=True, use_numpy=None):
    """Reads a CBF file from a path, an open binary file, bytes or an mmap.

    An mmap's streams are decoded where they lie. ``verify`` checks each
    section's Content-MD5, when it has one, while the frame decodes.
    Returns a CBFImage; every fault in the file raises CBFError, which
    names the file when ``source`` is a path.
    """
    return _naming_the_path(source, lambda data: _read(data, verify, want_numpy(use_numpy)))


def read_cbf_into(source, frames_for, verify=True):
    """Reads a CBF file as read_cbf does, decoding into frames the caller gives.

    ``frames_for(sections)`` returns a C-contiguous numpy array for each
    section, of its height x width and element type, or raises CBFError;
    the CBFImage returned holds those arrays. A run of frames decodes
    straight into one larger array this way, with no frame copied.
    """
    return _naming_the_path(source, lambda data: _read(data, verify, True, frames_for))


def read_sections(source):
    """The binary sections a CBF file describes, checked but not decoded."""
    return _naming_the_path(source, lambda data: locate_sections(data)[1])


def _naming_the_path(source, read):
    """read(the source's contents); a CBFError names the file when source is a path."""
    try:
        return read(load(source))
    except CBFError as e:
        if is_path(source):
            raise CBFError("%s: %s" % (source, e))
        raise


def from_cbf_bytes(data, verify=True, use_numpy=None):
    """Reads a CBF file held in the bytes-like ``data``."""
    return _read(contents(data), verify, want_numpy(use_numpy))


def _read(data, verify, use_numpy, frames_for=None):
    text_end, sections = locate_sections(data)
    name, header = _parse_text(bytes(data[:text_end]))
    given = frames_for(sections) if frames_for else [None] * len(sections)
    frames = [_decode_section(data, section, verify, use_numpy, into)
              for section, into in zip(sections, given)]
    return CBFImage(frames, name, header, sections)


def _parse_text(text):
    text = text.decode(TEXT_ENCODING)
    name = None
    for line in text_lines(text):
        if line.startswith("data_"):
            name = line[len("data_"):].strip()
            break
    return name, parse_header(text)


def _decode_section(data, section, verify, use_numpy, into=None):
    stated_md5 = section.mime.get("content-md5") if verify else None
    stream = byte_view(data, section.stream_offset,
                       section.stream_offset + section.stream_size)
    # 32-bit types decode in place; narrower ones are narrowed into ``into``.
    in_place = into is not None and into.dtype.itemsize == 4
    try:
        if in_place:
            frame = into.view("<i4")
        else:
            frame = new_int32_frame(section.width, section.height, use_numpy)
        if stated_md5 is None:
            consumed = _decode(section, stream, frame)
        elif section.stream_size < OVERLAP_MIN_BYTES:
            _check_md5(stated_md5, md5_base64(stream))
            consumed = _decode(section, stream, frame)
        else:
            consumed = _decode_while_hashing(section, stream, frame, stated_md5)
    finally:
        if isinstance(data, mmap.mmap):
            release(stream)
    if consumed != section.stream_size:
        raise CBFError("X-Binary-Size is %d bytes but the %d elements take %d"
                       % (section.stream_size, section.count, consumed))
    typed = typed_frame(frame, section.element_type)
    if into is None:
        return typed
    if not in_place:
        into[...] = typed
    return into


def _decode(section, stream, frame):
    """The stream bytes the section's elements took; CBFError if it ends first."""
    try:
        return zelto.decode_cbf_into(section.count, stream, frame)
    except zelto.Error as e:
        raise CBFError("X-Binary-Size is %d bytes, too few for "
                       "X-Binary-Number-of-Elements %d (%s)"
                       % (section.stream_size, section.count, e))


def _decode_while_hashing(section, stream, frame, stated_md5):
    # Both the hash and the decoder let go of the interpreter lock, so the
    # hash of a large stream costs little more than the decode.
    digest = []
    hasher = threading.Thread(target=lambda: digest.append(md5_base64(stream)))
    hasher.start()
    try:
        consumed = _decode(section, stream, frame)
    except CBFError:
        hasher.join()
        # A damaged stream is better reported by its checksum.
        _check_md5(stated_md5, digest[0])
        raise
    hasher.join()
    _check_md5(stated_md5, digest[0])
    return consumed


def md5_base64(stream):
    return base64.b64encode(hashlib.md5(stream).digest()).decode("ascii")


def _check_md5(stated, actual):
    if stated != actual:
        raise CBFError("Content-MD5 is %r but the stream's is %s" % (stated, actual))
