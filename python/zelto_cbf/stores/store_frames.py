"""What the store writers and readers share: one frame a file, and a stored run read back."""
from __future__ import absolute_import, division, print_function

import os

from ..compat import numpy, string_types
from ..errors import CBFError
from ..header_field import read_header
from .header_table import LINES, NAMES, TEXT_PARTS, header_from_lines
from ..sources import COMPRESSED_SUFFIXES, compression_suffix
from ..writer import write_cbf


def check_same_frame(first, path, image):
    """CBFError unless ``image`` (read from ``path``) holds one frame like ``first``'s.

    ``first`` is the (path, CBFImage) of the run's first file.
    """
    if len(image.sections) != 1:
        raise CBFError("%s holds %d binary sections; a store takes one frame a file"
                       % (path, len(image.sections)))
    first_path, first_image = first
    check_same_section((first_path, first_image.sections[0]), path, image.sections[0])


def check_same_section(first, path, section):
    """CBFError unless ``section`` (of ``path``) has the shape and type of ``first``'s.

    ``first`` is the (path, Section) of the run's first file.
    """
    first_path, first_section = first
    if (section.width, section.height, section.element_type) != (
            first_section.width, first_section.height, first_section.element_type):
        raise CBFError("%s: %d x %d %s, but %s is %d x %d %s" % (
            path, section.width, section.height, section.element_type.name, first_path,
            first_section.width, first_section.height, first_section.element_type.name))


def side_array(root, name, frames, path):
    """The array ``name`` of the store ``root``, not yet read, once it holds one entry a frame.

    A store from elsewhere may hold anything there: its shape is checked
    before a byte of it is read.
    """
    array = root[name]
    shape = getattr(array, "shape", None)
    if not isinstance(shape, tuple) or len(shape) != 1:
        raise CBFError("%s: %s is no array of one entry a frame" % (path, name))
    if shape[0] != frames:
        raise CBFError("%s: %s holds %d entries for %d frames" % (path, name, shape[0], frames))
    return array


class StoredRun(object):
    """A run of frames in a store: its shape, element type, frames and headers.

    ``read_frame(index, out)`` fills the (rows, columns) array ``out`` with
    frame ``index``; ``root`` is the store's root group (zarr or h5py),
    which holds the header arrays.
    """

    def __init__(self, path, shape, dtype, read_frame, root, sources):
        if len(shape) != 3:
            raise CBFError("%s: data is %d-dimensional, not (frames, rows, columns)"
                           % (path, len(shape)))
        self.path = path
        self.shape = tuple(shape)
        self.dtype = numpy.dtype(dtype)
        self.read_frame = read_frame
        self.root = root
        self.sources = _source_names(sources, path)

    def __len__(self):
        return self.shape[0]

    def texts(self, name):
        """The stored strings of the array ``name`` (one a frame), or None."""
        if name not in self.root:
            return None
        values = side_array(self.root, name, len(self), self.path)[...]
        return [v.decode("utf-8") if isinstance(v, bytes) else str(v) for v in values]

    def file_names(self, compression=None):
        """A CBF file name for each frame: its source's, where that is a plain name.

        A compression suffix goes (a.cbf.gz gives a.cbf), and that of
        ``compression`` comes (a.cbf.xz for "xz"); a name that is no plain
        name, or one another frame took already, becomes frame_NNNNNN.cbf.
        """
        names, taken = [], set()
        for index in range(len(self)):
            source = self.sources[index] if self.sources and index < len(self.sources) \
                else None
            name = _plain_cbf_name(source)
            # Names come from the store: nothing but a plain name may place a file.
            fallback = index + 1
            while name is None or name.lower() in taken:
                name, fallback = "frame_%06d.cbf" % fallback, fallback + 1
            taken.add(name.lower())
            names.append(name + compression_suffix(compression))
        return names


def _source_names(sources, path):
    """The stored sources as a list of names (bytes as UTF-8), or None if there are none."""
    if sources is None:
        return None
    if not isinstance(sources, (list, tuple)) and getattr(sources, "ndim", None) != 1:
        raise CBFError("%s: its sources are %r, not a list of file names" % (path, sources))
    return [s.decode("utf-8", "replace") if isinstance(s, bytes) else s for s in sources]


def _plain_cbf_name(source):
    if not isinstance(source, string_types) or not source:
        return None
    if source != os.path.basename(source) or source in (".", ".."):
        return None
    for suffix in COMPRESSED_SUFFIXES:
        if source.lower().endswith(suffix) and len(source) > len(suffix):
            source = source[:-len(suffix)]
    return source if source.lower().endswith(".cbf") else source + ".cbf"


class RunWriter(object):
    """Writes frames of the StoredRun ``run`` as CBF files, with their headers, in
    ``compression`` at ``level`` (write_cbf's)."""

    def __init__(self, run, compression=None, level=None):
        self.run = run
        self.compression, self.level = compression, level
        self.lines = run.texts(LINES)
        self.text_parts = run.texts(TEXT_PARTS)
        self.names = run.texts(NAMES)
        self.frame = numpy.empty(run.shape[1:], run.dtype)

    def write(self, index, target):
        """Writes frame ``index`` as the CBF file ``target``."""
        self.run.read_frame(index, self.frame)
        if self.text_parts is not None and self.text_parts[index]:
            header = read_header(self.text_parts[index])
        elif self.lines is not None:
            header = header_from_lines(self.lines[index])
        else:
            header = ()
        name = (self.names[index] if self.names else "") or "image"
        write_cbf(target, self.frame, header=header, name=name, compression=self.compression,
                  compression_level=self.level)


def write_run_as_cbf(run, targets, on_done=None, compression=None, level=None):
    """Writes each frame of the StoredRun ``run`` as the CBF file ``targets[i]``, in
    ``compression`` at ``level``."""
    writer = RunWriter(run, compression, level)
    for index, target in enumerate(targets):
        writer.write(index, target)
        if on_done:
            on_done()
