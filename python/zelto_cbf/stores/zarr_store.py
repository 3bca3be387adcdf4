"""A run of CBF files as a zarr v2 folder store, and back, keeping every header.

The store holds an array ``data`` (frames, rows, columns), a frame a chunk,
in one of two codecs:

    byte-offset  chunk i.0.0 is file i's byte-offset stream as the file
                 holds it (through ByteOffset, with an optional zstd or lz4
                 stage): nothing is decoded or encoded again, and readers
                 need zelto_cbf
    blosc        chunk i.0.0 holds file i's values through numcodecs'
                 Blosc, bit shuffle then lz4 or zstd: readers need only
                 zarr and numcodecs

Beside it, every frame's header (see header_table), and in ``content_md5``
the Content-MD5 of each frame's stream: as its file stated it (or "") for
byte-offset, which still holds for the chunk's stream; as the frame's
stream encoded again gives it for blosc, which a CBF file written back
states. It is checked when the store is read back to CBF. Python 3 only.
"""
from __future__ import absolute_import, division, print_function

import contextlib
import os
import threading

import numcodecs
import numpy
import zarr

from ..atomic import folder_beside, naming
from .byte_offset_codec import ByteOffset
from ..content_md5 import check_md5, md5_base64
from ..element_types import element_type_of_dtype
from ..errors import CBFError
from .header_table import (HEADER_GROUP, LINES, NAMES, TEXT_PARTS, header_columns, lines_of,
                           text_part_of)
from ..many import batch_size, default_workers, thread_map
from ..reader import read_cbf, read_streams, read_streams_of_paths
from ..replaceable import check_replaceable
from .store_frames import StoredRun, check_same_frame, side_array

ARRAY = "data"
BLOSC_HEADER = 16
CONTENT_MD5 = "content_md5"
# Each codec's compressions, its default first, and each compression's level.
COMPRESSIONS = {"byte-offset": ("zstd", "lz4", "none"), "blosc": ("lz4", "zstd")}
CODECS = tuple(COMPRESSIONS)
LEVELS = {("byte-offset", "zstd"): 1, ("byte-offset", "lz4"): 1,
          ("blosc", "lz4"): 5, ("blosc", "zstd"): 1}


def cbf_to_zarr(paths, target, compression=None, level=None, workers=None, verify=True,
                on_done=None, replace=False, codec="byte-offset"):
    """Writes the frames of ``paths``, in order, as the zarr folder store ``target``.

    ``codec``: "byte-offset" (the files' streams, then ``compression``
    "zstd", the default, "lz4" or "none") or "blosc" (the values, through
    Blosc's bit shuffle and ``compression`` "lz4", the default, or "zstd").
    ``level``: the compression's level (None: its default). ``verify``
    checks each stream's Content-MD5 as it is read. Files are read
    ``workers`` at a time; each must hold one frame of the first file's
    shape and element type. The store is written beside ``target`` and
    renamed at the end, so it appears whole or not at all. A ``target``
    already there is refused, unless ``replace`` and it is a zarr store: the
    new store then takes its place whole, and a failure leaves the old one.
    """
    compression = _check_codec(codec, compression)
    if level is None:
        level = LEVELS.get((codec, compression), 1)
    paths = list(paths)
    if not paths:
        raise ValueError("no CBF files to write as %s" % target)
    workers = default_workers(paths, workers)
    replacing = (lambda path: check_replaceable(path, "zarr")) if replace else None
    first = (paths[0], read_streams(paths[0], verify=False))
    section = first[1].sections[0]
    chunks = _ChunkMaker(codec, compression, level, section.element_type.dtype,
                         section.count, verify)
    with folder_beside(target, replacing) as temporary:
        with writing(target):
            store = zarr.DirectoryStore(temporary)
            root = zarr.group(store=store)
            root.create_dataset(ARRAY, shape=(len(paths), section.height, section.width),
                                chunks=(1, section.height, section.width),
                                dtype=section.element_type.dtype,
                                compressor=chunks.compressor, fill_value=0)
        headers, names, checksums = [], [], []
        # Each worker takes a group of files at a time, whose streams are
        # checked together; two groups a worker are in memory at once.
        group = batch_size(paths, workers)
        reporting = threading.Lock()

        def report():
            if on_done is not None:
                with reporting:
                    on_done()
        for start in range(0, len(paths), 2 * workers * group):
            groups = [paths[at:at + group] for at in
                      range(start, min(len(paths), start + 2 * workers * group), group)]
            made = [made for found in thread_map(lambda files: chunks.of_many(files, first, report),
                                                 groups, workers)
                    for made in found]
            for offset, (image, chunk, checksum) in enumerate(made):
                with writing(target):
                    store["%s/%d.0.0" % (ARRAY, start + offset)] = chunk
                headers.append(image.header)
                names.append(image.name or "")
                checksums.append(checksum)
        with writing(target):
            root[ARRAY].attrs["sources"] = [os.path.basename(p) for p in paths]
            _write_headers(root, headers, names)
            _write_texts(root, CONTENT_MD5, checksums)


def _check_codec(codec, compression):
    """The compression, the codec's default for None; ValueError for a pair it has not."""
    if codec not in COMPRESSIONS:
        raise ValueError("zarr codec is %r, not one of %s" % (codec, ", ".join(CODECS)))
    if compression is None:
        return COMPRESSIONS[codec][0]
    if compression not in COMPRESSIONS[codec]:
        raise ValueError("zarr compression with the %s codec is %r, not one of %s"
                         % (codec, compression, ", ".join(COMPRESSIONS[codec])))
    return compression


class _ChunkMaker(object):
    """A file's chunk in the store's codec, read on any thread."""

    def __init__(self, codec, compression, level, dtype, values, verify):
        self.codec, self.verify = codec, verify
        self.bare = ByteOffset(dtype, values=values)
        if codec == "blosc":
            self.compressor = numcodecs.Blosc(compression, level, numcodecs.Blosc.BITSHUFFLE)
        else:
            self.compressor = ByteOffset(dtype, None if compression == "none" else compression,
                                         level, values=values)

    def of_many(self, paths, first, on_done=None):
        """[(image, chunk, the Content-MD5 kept) of each file], in order; the first
        fault raised. The byte-offset codec's files are read in one native
        call, their streams checked together."""
        if self.codec == "blosc":
            images = [read_cbf(path, self.verify, use_numpy=True) for path in paths]
        else:
            images = read_streams_of_paths(paths, self.verify)
        made = []
        for path, image in zip(paths, images):
            if isinstance(image, BaseException):
                raise image
            check_same_frame(first, path, image)
            if self.codec == "blosc":
                # The stream a CBF file written back holds: this one, encoded anew.
                made.append((image, self.compressor.encode(image.frame),
                             md5_base64(self.bare.encode(image.frame))))
            else:
                made.append((image, self.compressor.encode_stream(image.frame),
                             image.sections[0].mime.get("content-md5", "")))
            if on_done is not None:
                on_done()
        return made


@contextlib.contextmanager
def writing(target):
    """A failure to write the store (a full disk, an I/O error) raised naming ``target``.

    The store's own files are in a folder beside it, whose name means
    nothing to whoever asked for ``target``.
    """
    try:
        yield
    except EnvironmentError as e:
        raise naming(target, e)


def _write_headers(root, headers, names):
    group = root.create_group(HEADER_GROUP)
    for column in header_columns(headers):
        if column.kind == "text":
            array = _write_texts(group, column.name, column.values)
        else:
            array = group.create_dataset(column.name, data=column.values)
        array.attrs.update(_column_attributes(column))
    _write_texts(root, LINES, [lines_of(h) for h in headers])
    _write_texts(root, TEXT_PARTS, [text_part_of(h) for h in headers])
    _write_texts(root, NAMES, names)


def _write_texts(group, name, texts):
    """A one-dimensional array ``name`` of the strings ``texts`` in ``group``."""
    return group.create_dataset(name, data=numpy.array(texts, object), dtype=str,
                                object_codec=numcodecs.VLenUTF8())


def _column_attributes(column):
    attributes = {"key": column.key, "units": column.unit}
    if column.missing:
        attributes["missing"] = column.missing
    return attributes


def open_zarr_run(path, verify=True):
    """The StoredRun of a zarr folder store that cbf_to_zarr wrote.

    ``verify`` checks each frame's stream (blosc: encoded anew) against the
    Content-MD5 stored for it, where there is one.
    """
    if not os.path.isdir(path):
        raise CBFError("%s: no zarr store there" % path)
    store = _FolderOnlyStore(path)
    try:
        root = zarr.open_group(store, mode="r")
        data = root[ARRAY]
    # A codec configuration with keys or values ByteOffset does not take is
    # a TypeError.
    except (KeyError, ValueError, TypeError, zarr.errors.GroupNotFoundError) as e:
        raise CBFError("%s: not a store of frames that convert wrote (%s)" % (path, e))
    _check_layout(path, data)
    checksums = side_array(root, CONTENT_MD5, len(data), path)[...] \
        if verify and CONTENT_MD5 in root else None
    values_a_frame = data.shape[1] * data.shape[2]
    bare = ByteOffset(data.dtype, values=values_a_frame)
    frame_bytes = values_a_frame * data.dtype.itemsize
    blosc = isinstance(data.compressor, numcodecs.Blosc)

    def read_frame(index, out):
        key = "%s/%d.0.0" % (ARRAY, index)
        try:
            chunk = store[key]
        except KeyError:
            raise CBFError("%s: chunk %s is missing" % (path, key))
        try:
            if blosc:
                _check_blosc_size(chunk, frame_bytes)
                data.compressor.decode(chunk, out=out)
                stream = bare.encode(out) if checksums is not None else None
            else:
                stream = data.compressor.decode_stream(chunk, values_a_frame)
            if checksums is not None and checksums[index]:
                check_md5(checksums[index], md5_base64(stream))
            return out if blosc else bare.decode(stream, out=out)
        except (ValueError, RuntimeError) as e:
            raise CBFError("%s: chunk %s: %s" % (path, key, e))

    return StoredRun(path, data.shape, data.dtype, read_frame, root,
                     data.attrs.get("sources"))


def _check_blosc_size(chunk, frame_bytes):
    """ValueError unless the Blosc chunk is as long as its header states and expands
    to one frame's bytes.

    Blosc decodes from its header's sizes, not the buffer's: a cut chunk
    would be read past its end.
    """
    from numcodecs.blosc import cbuffer_sizes
    chunk = memoryview(chunk)
    if len(chunk) < BLOSC_HEADER:
        raise ValueError("%d bytes, shorter than a Blosc header" % len(chunk))
    expanded, stored, _ = cbuffer_sizes(chunk)
    if stored != len(chunk):
        raise ValueError("its Blosc header states %d bytes, the chunk holds %d"
                         % (stored, len(chunk)))
    if expanded != frame_bytes:
        raise ValueError("its Blosc header states %d bytes of values, a frame holds %d"
                         % (expanded, frame_bytes))


def _check_layout(path, data):
    """CBFError unless ``data`` is laid out as cbf_to_zarr lays it out.

    Frames are read from the chunks' files directly, each chunk a frame in
    C order: any other order, filter, dtype or chunking would give other
    frames than zarr reads.
    """
    if not isinstance(data, zarr.Array):
        raise CBFError("%s: %s is no array" % (path, ARRAY))
    blosc = isinstance(data.compressor, numcodecs.Blosc)
    if not (blosc or isinstance(data.compressor, ByteOffset)):
        raise CBFError("%s: its data is compressed by %r, not by ByteOffset or Blosc"
                       % (path, data.compressor))
    layout = [(data.ndim == 3, "is %d-dimensional, not (frames, rows, columns)" % data.ndim),
              (not data.filters, "has filters %r" % (data.filters,)),
              (data.order == "C", "is in %s order, not C" % data.order),
              _dtype_fits(data, blosc),
              (data.chunks == (1,) + data.shape[1:],
               "has chunks %r, not one frame %r" % (data.chunks, (1,) + data.shape[1:]))]
    for right, fault in layout:
        if not right:
            raise CBFError("%s: %s %s: not a store of frames that convert wrote"
                           % (path, ARRAY, fault))


def _dtype_fits(data, blosc):
    """(whether the array's dtype is one its frames can be read as, the fault if not)."""
    if blosc:
        # Blosc keeps bytes: the array's dtype alone says what they are.
        return (element_type_of_dtype(data.dtype) is not None and data.dtype.str[0] in "<|",
                "is %s, not a little-endian CBF element type" % data.dtype.str)
    return (data.dtype == data.compressor.dtype,
            "is %s, its codec's values %s" % (data.dtype.str, data.compressor.dtype.str))


class _FolderOnlyStore(zarr.DirectoryStore):
    """A folder store that reads no file but the regular files inside its folder.

    A store from elsewhere may hold links: one to a file outside would copy
    that file into the frames or headers written from the store.
    """

    def _fromfile(self, fn):
        inside = os.path.realpath(self.path) + os.sep
        found = os.path.realpath(fn)
        if not (found.startswith(inside) and os.path.isfile(found)):
            raise CBFError("%s: %s links out of the store" % (self.path, fn))
        return zarr.DirectoryStore._fromfile(found)
