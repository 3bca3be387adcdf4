"""CBF to and from .npy, CBF to CBF, many CBF files into one HDF5 stack (headers too) and back."""
from __future__ import absolute_import, division, print_function

import contextlib
import io
import os

from ..atomic import open_beside, write_atomically
from ..compat import numpy
from ..errors import CBFError
from .hdf5_filters import hdf5_filters, register_plugins
from .header_table import (HEADER_GROUP, LINES, NAMES, TEXT_PARTS, header_columns, lines_of,
                           text_part_of)
from ..many import default_workers, thread_map
from ..reader import read_cbf
from .store_frames import StoredRun, check_same_frame
from ..writer import block_name_of, write_cbf

try:
    import h5py
except ImportError:
    h5py = None

HDF5_SUFFIXES = (".h5", ".hdf5", ".hdf", ".nxs")


def _need_numpy(what):
    if numpy is None:
        raise ImportError("%s needs numpy, which does not import here" % what)


def _only_frame(path, image, output):
    """The image's frame; CBFError for a file of several, which would be cut."""
    if len(image.frames) != 1:
        raise CBFError("%s holds %d binary sections; %s takes one frame a file"
                       % (path, len(image.frames), output))
    return image.frame


def cbf_to_npy(source, target, verify=True):
    """Writes the frame of the CBF file ``source`` as the .npy file ``target``: the
    frame alone, its header not kept."""
    _need_numpy(".npy output")
    frame = _only_frame(source, read_cbf(source, verify, use_numpy=True), "a .npy file")
    buffer = io.BytesIO()
    numpy.save(buffer, frame)
    write_atomically(target, buffer.getvalue())


def npy_to_cbf(source, target, compression=None, level=None):
    """Writes the frame of the .npy file ``source`` as the CBF file ``target``, in
    ``compression`` at ``level`` (write_cbf's)."""
    _need_numpy(".npy input")
    try:
        frame = numpy.load(source, allow_pickle=False)
        if frame.ndim != 2:
            raise ValueError("a frame has 2 dimensions, this array %r" % (frame.shape,))
        write_cbf(target, frame, name=block_name_of(source), compression=compression,
                  compression_level=level)
    except ValueError as e:
        # Of a batch, which file it was.
        raise ValueError("%s: %s" % (source, e))


def cbf_to_cbf(source, target, verify=True, compression=None, level=None):
    """Writes the CBF file ``source`` again as ``target``, in ``compression`` at
    ``level`` (write_cbf's): its text part as read, its frame decoded and encoded
    again. Needs no numpy."""
    image = read_cbf(source, verify)
    frame = _only_frame(source, image, "a CBF file written")
    write_cbf(target, frame, image.width, image.height, header=image.header,
              compression=compression, compression_level=level)


def cbf_to_hdf5(paths, target, dataset="data", workers=None, verify=True, on_done=None,
                compression=None):
    """Writes the frames of ``paths``, in order, as one (frames, rows, columns) dataset.

    Frames are read ``workers`` at a time, so memory holds only a batch.
    Every file must match the first file's shape and element type. Every
    frame's header goes beside the data (see header_table). ``compression``
    is "lz4" or "zstd" (after a bit shuffle), "gzip" (after a byte shuffle)
    or "none"; by default lz4 where a filter for it runs, else gzip (see
    hdf5_filters).
    """
    if h5py is None:
        raise ImportError("HDF5 output needs h5py, which does not import here "
                          "(Debian: python3-h5py)")
    filters = hdf5_filters(compression)
    paths = list(paths)
    if not paths:
        raise ValueError("no CBF files to write as %s" % target)
    workers = default_workers(paths, workers)
    first = read_cbf(paths[0], verify, use_numpy=True)
    check_same_frame((paths[0], first), paths[0], first)
    with open_beside(target) as output:
        _write_stack(paths, first, output, dataset, workers, verify, on_done, filters)


def _write_stack(paths, first, output, dataset, workers, verify, on_done, filters):
    shape, dtype = first.frame.shape, first.frame.dtype
    headers, names = [], []
    with h5py.File(output, "w", libver=_format_versions()) as f:
        stack = f.create_dataset(dataset, shape=(len(paths),) + shape, dtype=dtype,
                                 chunks=(1,) + shape, **filters)
        stack.attrs["sources"] = [os.path.basename(p) for p in paths]
        for start in range(0, len(paths), 2 * workers):
            batch = paths[start:start + 2 * workers]
            images = thread_map(lambda path: read_cbf(path, verify, use_numpy=True),
                                batch, workers, on_done)
            for offset, (path, image) in enumerate(zip(batch, images)):
                check_same_frame((paths[0], first), path, image)
                stack[start + offset] = image.frame
                headers.append(image.header)
                names.append(image.name or "")
                # A full disk stops the stack here, not after reading every file.
                output.check()
        _write_headers(f, headers, names, output.target)


def _format_versions():
    """The HDF5 formats a stack is written in: from 1.8's on, whose attributes
    may take more than 64 KiB (the sources of a run of 4,000 frames do).
    h5py names that bound only on HDF5 1.10.2 and later; before, the newest
    format is the one way to have it."""
    if h5py.version.hdf5_version_tuple >= (1, 10, 2):
        return ("v108", "latest")
    return "latest"


def _write_headers(f, headers, names, target):
    text = h5py.string_dtype("utf-8")
    group = f.create_group(HEADER_GROUP)
    for column in header_columns(headers):
        with _storing(target, column.key):
            array = group.create_dataset(column.name, data=column.values,
                                         dtype=text if column.kind == "text" else None)
        array.attrs["key"] = column.key
        array.attrs["units"] = column.unit
        if column.missing:
            array.attrs["missing"] = column.missing
    for name, texts in ((LINES, [lines_of(h) for h in headers]),
                        (TEXT_PARTS, [text_part_of(h) for h in headers]), (NAMES, names)):
        with _storing(target, name):
            f.create_dataset(name, data=texts, dtype=text)


@contextlib.contextmanager
def _storing(target, what):
    # HDF5's strings end at a NUL, which a header's latin-1 text may hold.
    try:
        yield
    except ValueError as e:
        raise CBFError("%s: the headers' %s hold text HDF5 cannot store (%s)"
                       % (target, what, e))


def open_hdf5_run(path, dataset="data"):
    """The StoredRun of an HDF5 stack that cbf_to_hdf5 wrote; close it with close()."""
    if h5py is None:
        raise ImportError("HDF5 input needs h5py, which does not import here "
                          "(Debian: python3-h5py)")
    register_plugins()  # hdf5plugin's filters, where the stack was written with them
    try:
        f = h5py.File(path, "r")
    except (IOError, OSError) as e:
        raise CBFError("%s: not an HDF5 file that can be read (%s)" % (path, e))
    try:
        if dataset not in f:
            raise CBFError("%s: no dataset %r" % (path, dataset))
        data = _dataset_in_file(f, dataset, path)
        for name in (LINES, TEXT_PARTS, NAMES):
            if name in f:
                _dataset_in_file(f, name, path)

        def read_frame(index, out):
            # HDF5 reads a chunk never written as zeros.
            if _never_written(data, index):
                raise CBFError("%s: frame %d of %s was never written" % (path, index, dataset))
            try:
                data.read_direct(out, numpy.s_[index])
            except (IOError, OSError, ValueError) as e:
                raise CBFError("%s: frame %d of %s cannot be read (%s)"
                               % (path, index, dataset, e))
            return out

        run = StoredRun(path, data.shape, data.dtype, read_frame, f,
                        data.attrs.get("sources"))
    except BaseException:
        f.close()
        raise
    run.close = f.close
    return run


def _never_written(data, index):
    """Whether frame ``index`` of the stack ``data``, chunked a frame at a time as
    convert writes it, has no chunk (its first) in the file."""
    if (data.chunks is None or data.chunks[0] != 1
            or not hasattr(data.id, "get_chunk_info_by_coord")):
        return False
    return data.id.get_chunk_info_by_coord((index, 0, 0)).byte_offset is None


def _dataset_in_file(f, name, path):
    """f[name], once it is a dataset whose values the file itself holds.

    A file from elsewhere may link a dataset to another file or keep its
    values in others (external storage, a virtual dataset): frames written
    from it would copy whatever those hold.
    """
    if not isinstance(f.get(name, getlink=True), h5py.HardLink):
        raise CBFError("%s: %s links to another place; a stack that convert wrote "
                       "holds its datasets itself" % (path, name))
    found = f[name]
    if not isinstance(found, h5py.Dataset):
        raise CBFError("%s: %s is no dataset" % (path, name))
    if found.external or found.is_virtual:
        raise CBFError("%s: %s keeps its values in other files; a stack that convert "
                       "wrote holds them itself" % (path, name))
    return found
