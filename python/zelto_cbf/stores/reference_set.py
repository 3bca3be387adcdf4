"""A run of CBF files as one zarr array, read in place: references().

    refs = zelto_cbf.references("run/frame_*.cbf")        # or a list of paths or URLs
    frames = zelto_cbf.open_references(refs)             # (frames, rows, columns)

Each chunk of the array is one file's binary section, named by its byte
range, so a frame is one ranged read, decoded by the ByteOffset codec: from
local files, or from a web server that honours Range requests. Only the
section headers are read here; each stream's Content-MD5 as its header
states it is kept beside the array, in ``content_md5``, for the reader to
check (see reference_store). Python 3 only: it needs fsspec, zarr and numpy.
"""
from __future__ import absolute_import, division, print_function

import base64
import glob
import json
import os

import numcodecs
import numpy

from .byte_offset_codec import ByteOffset
from ..errors import CBFError
from ..many import default_workers, thread_map
from .ranged_reads import RangeReader, file_system
from .reference_format import REFERENCE_VERSION
from .. import _native
from ..reader import section_of
from ..sections import BOUNDARY, MARKER, MAX_MIME_HEADER, opening_boundary
from ..sources import compression_of
from .store_frames import check_same_section
from .zarr_store import ARRAY, CONTENT_MD5

# Most files' text and section header fit in the first read; longer text is
# read on in steps up to the limit a compressed file's text has too.
FIRST_READ = 1 << 16
MAX_TEXT = 4 << 20
# What may follow a section: its padding and the closing lines.
MAX_TAIL = 1 << 20


def references(paths_or_glob_or_urls, workers=None, timeout=None, retries=None):
    """The kerchunk-format reference set (version 1) of a run of CBF files.

    ``paths_or_glob_or_urls`` is a list of local paths or URLs (file, http,
    https: anything fsspec opens), or one glob pattern, whose matches are
    taken sorted. The set describes a zarr v2 group holding one array
    ``data`` (frames, rows, columns) of the files' element type, whose
    chunk i.0.0 is file i's stream. Every file must be plain (not gzip,
    bzip2 or xz), hold one binary section and match the first in shape and
    element type; else CBFError naming the file. Headers are read on
    ``workers`` threads; over http(s) with ``timeout`` and ``retries`` (see
    ranged_reads). Beside ``data``, the one-dimensional string array
    ``content_md5`` holds each stream's Content-MD5 as its header states it,
    or "".
    """
    sources = _sources(paths_or_glob_or_urls, timeout)
    found = thread_map(lambda url: _located_section(url, timeout, retries), sources,
                       default_workers(sources, workers))
    first_url, first = found[0]
    shape = (first.height, first.width)
    dtype = first.element_type.dtype
    for url, section in found[1:]:
        check_same_section((first_url, first), url, section)
    codec = ByteOffset(dtype, values=shape[0] * shape[1])
    array = {
        "zarr_format": 2, "shape": [len(found)] + list(shape), "chunks": [1] + list(shape),
        "dtype": codec.dtype.str, "compressor": codec.get_config(), "fill_value": 0,
        "order": "C", "filters": None,
    }
    attributes = {"_ARRAY_DIMENSIONS": ["frame", "row", "column"],
                  "sources": [url for url, _ in found]}
    refs = {
        ".zgroup": json.dumps({"zarr_format": 2}),
        ARRAY + "/.zarray": json.dumps(array),
        ARRAY + "/.zattrs": json.dumps(attributes),
    }
    for index, (url, section) in enumerate(found):
        refs["%s/%d.0.0" % (ARRAY, index)] = [url, section.stream_offset, section.stream_size]
    refs.update(_text_array(CONTENT_MD5, [section.mime.get("content-md5", "")
                                          for _, section in found]))
    return {"version": REFERENCE_VERSION, "refs": refs}


def _text_array(name, texts):
    """The references of a one-dimensional array ``name`` of the strings ``texts``,
    held in the set itself, as one chunk, in the layout of zarr's string arrays."""
    array = {
        "zarr_format": 2, "shape": [len(texts)], "chunks": [len(texts)], "dtype": "|O",
        "compressor": None, "fill_value": None, "order": "C",
        "filters": [numcodecs.VLenUTF8().get_config()],
    }
    chunk = numcodecs.VLenUTF8().encode(numpy.array(texts, dtype=object))
    return {name + "/.zarray": json.dumps(array),
            name + "/0": "base64:" + base64.b64encode(chunk).decode("ascii")}


def _sources(paths_or_glob_or_urls, timeout):
    """The sources' URLs or absolute paths, in order."""
    if isinstance(paths_or_glob_or_urls, (str, os.PathLike)):
        pattern = os.fspath(paths_or_glob_or_urls)
        if "://" in pattern and not pattern.startswith("file://"):
            fs, path = file_system(pattern, timeout)
            matches = [fs.unstrip_protocol(p) for p in sorted(_matches(fs, path, pattern))] \
                if glob.has_magic(path) else [pattern]
        else:
            local = pattern[len("file://"):] if pattern.startswith("file://") else pattern
            matches = sorted(glob.glob(local)) if glob.has_magic(local) else [local]
        if not matches:
            raise CBFError("no file matches %s" % pattern)
        sources = matches
    else:
        sources = [os.fspath(source) for source in paths_or_glob_or_urls]
        if not sources:
            raise ValueError("references of no files: give at least one")
    return [source if "://" in source else os.path.abspath(source) for source in sources]


def _matches(fs, path, pattern):
    """What the file system ``fs`` lists for the glob ``path``; CBFError naming ``pattern``."""
    try:
        return fs.glob(path)
    except (IOError, OSError) as e:
        # Timeouts among them.
        raise CBFError("%s: cannot be listed (%s: %s)" % (pattern, type(e).__name__, e))


def _located_section(url, timeout, retries):
    """(url, Section) of the file's one binary section; CBFError naming the file."""
    try:
        return url, _section_of(RangeReader(url, timeout, retries))
    except CBFError as e:
        raise CBFError("%s: %s" % (url, e))
    except (IOError, OSError) as e:
        raise CBFError("%s: cannot be read (%s)" % (url, e))


def _section_of(reader):
    head = reader.read(0, min(reader.size, FIRST_READ))
    compression = compression_of(head)
    if compression:
        raise CBFError("%s-compressed: a reference needs the stream stored as it is "
                       "(decompress the file first, or read it with read_cbf)" % compression)
    while True:
        # The header is found and checked as a whole read checks it, its
        # stream against the bytes the file holds.
        found = _native.first_section(head, reader.size)
        if found is not None or len(head) == reader.size:
            break
        if len(head) >= MAX_TEXT + MAX_MIME_HEADER:
            raise CBFError("no binary section within its first %d bytes" % len(head))
        head += reader.read(len(head), min(reader.size, 2 * len(head)))
    if found is None:
        raise CBFError("no binary section: no %s line followed by the data marker "
                       "0C 1A 04 D5" % BOUNDARY.decode("ascii"))
    section = section_of(*found[1])
    end = section.stream_offset + section.stream_size
    if reader.size - end > MAX_TAIL:
        raise CBFError("%d bytes follow its binary section, more than padding: a "
                       "reference takes files of one section" % (reader.size - end))
    tail = reader.read(end, reader.size)
    if opening_boundary(tail, 0) >= 0 or tail.find(MARKER) >= 0:
        raise CBFError("holds more than one binary section: a reference takes one "
                       "frame a file")
    return section
