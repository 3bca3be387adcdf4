"""Reading CBF files into frames: read_cbf, from_cbf_bytes, CBFImage."""
from __future__ import absolute_import, division, print_function

import mmap

try:
    from _thread import allocate_lock, start_new_thread
except ImportError:  # Python 2
    from thread import allocate_lock, start_new_thread

import zelto

from .compat import byte_view, is_path, release, want_numpy
from .content_md5 import check_md5, md5_base64
from .element_types import new_int32_frame, typed_frame
from .errors import CBFError
from .header import TEXT_ENCODING, block_name
from .header_field import read_header
from .sections import locate_sections
from .sources import check_first_piece, contents, load

# Below this many stream bytes a second thread costs more than the hash.
OVERLAP_MIN_BYTES = 1 << 18


class CBFImage(object):
    """A frame read from a CBF file, with the header it came with.

    ``frame`` is the first binary section's frame, ``frames`` those of every
    section (most files have one); ``sections`` describe where each lies;
    ``source`` is the path read, None for bytes or an open file. A frame is
    a numpy array (rows, columns) when numpy imports, else a flat
    array.array of the counts, row by row. numpy.asarray(image) is the
    frame, and a notebook shows the image as its preview.
    """

    def __init__(self, frames, name, header, sections, source=None):
        self.frames = frames
        self._name = name
        self._header = header
        # The file's text part as read, in which the name and the header are
        # found on the first look at each: most readers of a run of frames
        # look at a few headers, if any.
        self._text = None
        self._name_in_text = self._header_in_text = False
        self.sections = sections
        self.source = source

    @property
    def name(self):
        """The data block's name; None if the file gives none."""
        if self._name_in_text:
            self._name, self._name_in_text = block_name(self._text_part()), False
        return self._name

    @name.setter
    def name(self, name):
        self._name, self._name_in_text = name, False

    @property
    def header(self):
        """The CBFHeader of the file's text part."""
        if self._header_in_text:
            self._header, self._header_in_text = read_header(self._text_part()), False
        return self._header

    @header.setter
    def header(self, header):
        self._header, self._header_in_text = header, False

    def _text_part(self):
        if isinstance(self._text, bytes):
            self._text = self._text.decode(TEXT_ENCODING)
        return self._text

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
        frame = self.frame
        if hasattr(frame, "dtype") and hasattr(frame, "shape"):
            kind = "numpy %s %r" % (frame.dtype, tuple(frame.shape))
        else:
            kind = "flat array.array %r of %d counts" % (getattr(frame, "typecode", "?"),
                                                        len(frame))
        return "CBFImage(name=%r, %d x %d %s, frame %s, from %s)" % (
            self.name, self.width, self.height, self.element_type, kind,
            repr(self.source) if self.source is not None else "bytes")

    def __array__(self, dtype=None, copy=None):
        from .compat import numpy
        if numpy is None:
            raise ImportError("numpy.asarray of a CBFImage needs numpy")
        frame = numpy.asarray(self.frame)
        if not hasattr(self.frame, "shape"):
            frame = frame.reshape(self.height, self.width)
        return frame if dtype is None else frame.astype(dtype)

    def _repr_png_(self):
        """The preview a notebook shows."""
        from .png import encode_png
        from .preview import preview_levels
        return encode_png(*preview_levels(self.frame, self.width, self.height, 512))


def read_cbf(source, verify=True, use_numpy=None):
    """Reads a CBF file from a path, an open binary file, bytes or an mmap.

    An mmap's streams are decoded where they lie. ``verify`` checks each
    section's Content-MD5, when it has one, while the frame decodes.
    Returns a CBFImage; every fault in the file raises CBFError, which
    names the file when ``source`` is a path.
    """
    image = _naming_the_path(source, _read, verify, want_numpy(use_numpy))
    if is_path(source):
        image.source = source
    return image


def read_cbf_into(source, frames_for, verify=True):
    """Reads a CBF file as read_cbf does, decoding into frames the caller gives.

    ``frames_for(sections)`` returns a C-contiguous numpy array for each
    section, of its height x width and element type, or raises CBFError
    (any other array is a ValueError); the CBFImage returned holds those
    arrays. A run of frames decodes straight into one larger array this
    way, with no frame copied.
    """
    return _naming_the_path(source, _read, verify, True, frames_for)


def read_sections(source):
    """The binary sections a CBF file describes, checked but not decoded."""
    return _naming_the_path(source, locate_sections)[1]


def _naming_the_path(source, read, *arguments):
    """read(the source's contents, *arguments); a CBFError names the file when source is a path."""
    if not is_path(source):
        return read(load(source), *arguments)
    try:
        data = load(source)
        try:
            return read(data, *arguments)
        except CBFError:
            check_first_piece(data)
            raise
    except CBFError as e:
        raise CBFError("%s: %s" % (source, e))


def from_cbf_bytes(data, verify=True, use_numpy=None):
    """Reads a CBF file held in the bytes-like ``data``."""
    return _read(contents(data), verify, want_numpy(use_numpy))


def _read(data, verify, use_numpy, frames_for=None):
    text_end, sections = locate_sections(data)
    given = frames_for(sections) if frames_for else [None] * len(sections)
    frames = [_decode_section(data, section, verify, use_numpy, into)
              for section, into in zip(sections, given)]
    return _image(frames, bytes(data[:text_end]), sections)


def _image(frames, text, sections):
    """The CBFImage of a file whose text part is the bytes ``text``.

    Its name and header are found in the text when first asked for.
    """
    image = CBFImage(frames, None, None, sections)
    image._text = text
    image._name_in_text = image._header_in_text = True
    return image


def _decode_section(data, section, verify, use_numpy, into=None):
    stated_md5 = section.mime.get("content-md5") if verify else None
    if into is not None:
        _check_given_frame(into, section)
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
            check_md5(stated_md5, md5_base64(stream))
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


def _check_given_frame(into, section):
    """ValueError unless ``into`` is a frame a section decodes into: C-contiguous,
    of its shape and element type (a float32 or big-endian one would take the
    counts' bits as other values)."""
    shape = (section.height, section.width)
    if (getattr(into, "dtype", None) != section.element_type.dtype
            or getattr(into, "shape", None) != shape
            or not into.flags["C_CONTIGUOUS"]):
        raise ValueError("read_cbf_into: frames_for gave %s for a %d x %d %s section, "
                         "which takes a C-contiguous %s array of shape %r"
                         % (_described(into), section.width, section.height,
                            section.element_type.name, section.element_type.dtype, shape))


def _described(array):
    if not hasattr(array, "dtype") or not hasattr(array, "shape"):
        return "a %s" % type(array).__name__
    contiguous = "" if array.flags["C_CONTIGUOUS"] else "non-contiguous "
    return "a %s%s array of shape %r" % (contiguous, array.dtype.str, tuple(array.shape))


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
    # hash of a large stream costs little more than the decode. The hash
    # takes several times as long, so it runs here and the decode beside it.
    # The decode's thread is started bare: threading.Thread.start waits until
    # the new thread runs, which on a virtual machine's idle core took 0.15-0.3
    # ms, and hashing 2.5 MB beside a decode so started took 4.4-6.4 ms where
    # the hash alone took 4.1 and a bare start 4.2-4.4 (Zen 3, two cores).
    outcome = []
    done = allocate_lock()
    done.acquire()

    def decode():
        try:
            outcome.append((_decode(section, stream, frame), None))
        except BaseException as e:  # whatever stops it is raised where the caller waits
            outcome.append((None, e))
        finally:
            done.release()

    start_new_thread(decode, ())
    try:
        digest = md5_base64(stream)
    finally:
        done.acquire()
    # A damaged stream is better reported by its checksum.
    check_md5(stated_md5, digest)
    consumed, failure = outcome[0]
    if failure is not None:
        raise failure
    return consumed


def read_streams(source, verify=True):
    """A CBFImage whose frames are its sections' streams, as they stand, not decoded.

    ``verify`` checks each stream's Content-MD5, when it has one. For
    copying streams into other stores without decoding them.
    """
    def read(data):
        text_end, sections = locate_sections(data)
        streams = []
        for section in sections:
            stream = byte_view(data, section.stream_offset,
                               section.stream_offset + section.stream_size)
            stated_md5 = section.mime.get("content-md5") if verify else None
            if stated_md5 is not None:
                check_md5(stated_md5, md5_base64(stream))
            streams.append(stream)
        return _image(streams, bytes(data[:text_end]), sections)
    return _naming_the_path(source, read)
