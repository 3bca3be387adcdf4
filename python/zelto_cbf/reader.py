"""Reading CBF files into frames: read_cbf, from_cbf_bytes, CBFImage."""
from __future__ import absolute_import, division, print_function

import collections
import sys

from . import _native
from .compat import array_from_bytes, is_path, numpy, want_numpy
from .element_types import ELEMENT_TYPES
from .errors import CBFError
from .header import TEXT_ENCODING, block_name
from .header_field import read_header
from .sections import Section
from .sources import FROM_DESCRIPTOR, FROM_PATH, encoded_path, file_source, settle

# What a native read does with the values: decodes them into memory it
# allocates, checks the sections alone (for decode_into), or hands over
# the streams as they stand.
_DECODE, _SECTIONS_ONLY, _STREAMS_ONLY = 0, 2, 3
_TYPES = dict((t.name, t) for t in ELEMENT_TYPES)
# Before Python 3.7 a MIME header's fields come as pairs, for an OrderedDict.
_FIELDS_IN_PAIRS = sys.version_info < (3, 7)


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
    use_numpy = want_numpy(use_numpy)
    text, sections, values = _read(source, verify, _DECODE, not use_numpy)
    image = _image(_frames(values, sections, use_numpy), text, sections)
    if is_path(source):
        image.source = source
    return image


def read_paths(paths, verify=True, use_numpy=None):
    """[read_cbf(path, verify, use_numpy) for path in paths], in one native call.

    The files are read one after another with the interpreter lock let go
    once for all of them, and their streams checked and decoded together;
    the first that fails is raised, and none after it is decoded.
    """
    images, error = read_paths_until(paths, verify, use_numpy)
    if error is not None:
        raise error
    return images


def read_paths_until(paths, verify=True, use_numpy=None):
    """read_paths' (images, None), or the images of the files before the
    first that failed and its error."""
    use_numpy = want_numpy(use_numpy)
    results = _native.read_batch([encoded_path(path) for path in paths], list(paths), verify,
                                 not use_numpy)
    images = []
    for path, result in zip(paths, results):
        if isinstance(result, CBFError):
            return images, CBFError("%s: %s" % (path, result))
        if isinstance(result, BaseException):
            return images, result
        text, found, values = result
        sections = [section_of(*fields) for fields in found]
        image = _image(_frames(values, sections, use_numpy), text, sections)
        image.source = path
        images.append(image)
    return images, None


def verify_paths(paths):
    """Each file's sections, its Content-MD5 checked and every section
    decoded whole into memory each thread reuses, or the error its read
    raises (a CBFError naming the file); the streams are checked together,
    in one native call."""
    return [result if isinstance(result, BaseException) else
            [section_of(*fields) for fields in result]
            for result in _check_paths(paths, True, False)]


def read_streams_of_paths(paths, verify=True):
    """read_streams(path, verify) of each path, or the error its read raises
    (a CBFError naming the file), in one native call: each stream decoded
    whole into memory each thread reuses, so that it is known to hold
    exactly its section's values, and with ``verify`` the streams' MD5s
    checked together."""
    images = []
    for result in _check_paths(paths, verify, True):
        if not isinstance(result, BaseException):
            text, found, streams = result
            result = _image(streams, text, [section_of(*fields) for fields in found])
        images.append(result)
    return images


def _check_paths(paths, verify, streams):
    results = _native.check_batch([encoded_path(p) for p in paths], list(paths), verify,
                                  streams)
    return [CBFError("%s: %s" % (path, result)) if isinstance(result, CBFError) else result
            for path, result in zip(paths, results)]


def values_bytes(image):
    """The bytes of an image's decoded values, every section's."""
    return sum(s.count * s.element_type.bits // 8 for s in image.sections)


def read_cbf_into(source, frames_for, verify=True):
    """Reads a CBF file as read_cbf does, decoding into frames the caller gives.

    ``frames_for(sections)`` returns a C-contiguous numpy array for each
    section, of its height x width and element type, or raises CBFError
    (any other array is a ValueError); the CBFImage returned holds those
    arrays. A run of frames decodes straight into one larger array this
    way, with no frame copied.
    """
    text, sections, kept = _read(source, verify, _SECTIONS_ONLY)
    try:
        given = list(frames_for(sections))
        for section, into in zip(sections, given):
            _check_given_frame(into, section)
        for index, into in enumerate(given):
            _native.decode_into(kept, index, verify, into)
    except CBFError as e:
        if is_path(source):
            raise CBFError("%s: %s" % (source, e))
        raise
    return _image(given, text, sections)


def read_paths_into(paths, frames_for, verify=True):
    """read_cbf_into(paths[i], frames_for(i), verify) for each path, their
    streams checked and decoded together in one native call; the CBFImages.
    The first file that fails is raised, naming it."""
    images, jobs = [], []
    for position, path in enumerate(paths):
        try:
            text, sections, kept = _read(path, verify, _SECTIONS_ONLY)
            given = list(frames_for(position)(sections))
            for section, into in zip(sections, given):
                _check_given_frame(into, section)
        except CBFError as e:
            raise CBFError("%s: %s" % (path, e))
        jobs.append([(kept, index, into) for index, into in enumerate(given)])
        images.append(_image(given, text, sections))
        images[-1].source = path
    try:
        _native.decode_many([job for file_jobs in jobs for job in file_jobs], verify)
    except CBFError:
        # Which file it was: each decoded alone, in order, says.
        for path, file_jobs in zip(paths, jobs):
            for job in file_jobs:
                try:
                    _native.decode_into(*(job[:2] + (verify, job[2])))
                except CBFError as e:
                    raise CBFError("%s: %s" % (path, e))
        raise
    return images


def read_sections(source):
    """The binary sections a CBF file describes, checked but not decoded."""
    return _read(source, False, _SECTIONS_ONLY)[1]


def from_cbf_bytes(data, verify=True, use_numpy=None):
    """Reads a CBF file held in the bytes-like ``data``."""
    use_numpy = want_numpy(use_numpy)
    text, sections, values = _read(data, verify, _DECODE, not use_numpy, False)
    return _image(_frames(values, sections, use_numpy), text, sections)


def read_streams(source, verify=True):
    """A CBFImage whose frames are its sections' streams, as they stand, not decoded.

    ``verify`` checks each stream's Content-MD5, when it has one. For
    copying streams into other stores without decoding them.
    """
    text, sections, streams = _read(source, verify, _STREAMS_ONLY)
    return _image(streams, text, sections)


def _read(source, verify, mode, as_bytes=False, may_be_path=True):
    """(text part, [Section, ...], what the mode gives) of one native read of ``source``.

    A path's CBFError names the file.
    """
    if may_be_path and is_path(source):
        try:
            text, found, values = _native.read(FROM_PATH, encoded_path(source), verify, mode,
                                               as_bytes, source)
        except CBFError as e:
            raise CBFError("%s: %s" % (source, e))
    else:
        kind, data = file_source(source)
        try:
            text, found, values = _native.read(kind, data, verify, mode, as_bytes, None)
        finally:
            if kind == FROM_DESCRIPTOR:
                settle(source)
    return text, [section_of(*fields) for fields in found], values


def section_of(mime, element_type, width, height, count, stream_offset, stream_size):
    """The Section of what a native read says of one."""
    if _FIELDS_IN_PAIRS:
        mime = collections.OrderedDict(mime)
    return Section(mime, _TYPES[element_type], width, height, count, stream_offset,
                   stream_size)


def _frames(values, sections, use_numpy):
    """The frames of the decoded values: numpy arrays over them (each Values lends its
    memory with its shape and item format, in the host's byte order), or array.array
    copies."""
    if use_numpy:
        return [numpy.asarray(v) for v in values]
    return [array_from_bytes(s.element_type.typecode, v) for v, s in zip(values, sections)]


def _image(frames, text, sections):
    """The CBFImage of a file whose text part is the bytes ``text``.

    Its name and header are found in the text when first asked for.
    """
    image = CBFImage(frames, None, None, sections)
    image._text = text
    image._name_in_text = image._header_in_text = True
    return image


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
