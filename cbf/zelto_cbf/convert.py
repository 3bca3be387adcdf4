"""CBF to and from .npy, and many CBF files into one HDF5 stack."""
from __future__ import absolute_import, division, print_function

import io
import os

from .atomic import open_beside, write_atomically
from .compat import numpy
from .errors import CBFError
from .many import default_workers, thread_map
from .reader import read_cbf
from .writer import block_name_of, write_cbf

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
    _need_numpy(".npy output")
    frame = _only_frame(source, read_cbf(source, verify, use_numpy=True), "a .npy file")
    buffer = io.BytesIO()
    numpy.save(buffer, frame)
    write_atomically(target, buffer.getvalue())


def npy_to_cbf(source, target):
    _need_numpy(".npy input")
    try:
        frame = numpy.load(source, allow_pickle=False)
        if frame.ndim != 2:
            raise ValueError("a frame has 2 dimensions, this array %r" % (frame.shape,))
        write_cbf(target, frame, name=block_name_of(source))
    except ValueError as e:
        # Of a batch, which file it was.
        raise ValueError("%s: %s" % (source, e))


def cbf_to_hdf5(paths, target, dataset="data", workers=None, verify=True, on_done=None):
    """Writes the frames of ``paths``, in order, as one (frames, rows, columns) dataset.

    Frames are read ``workers`` at a time, so memory holds only a batch.
    Every file must match the first file's shape and element type.
    """
    if h5py is None:
        raise ImportError("HDF5 output needs h5py, which does not import here "
                          "(Debian: python3-h5py)")
    paths = list(paths)
    workers = default_workers(paths, workers)
    first = read_cbf(paths[0], verify, use_numpy=True)
    _only_frame(paths[0], first, "an HDF5 stack")
    with open_beside(target) as output:
        _write_stack(paths, first, output, dataset, workers, verify, on_done)


def _write_stack(paths, first, output, dataset, workers, verify, on_done):
    shape, dtype = first.frame.shape, first.frame.dtype
    with h5py.File(output, "w") as f:
        stack = f.create_dataset(dataset, shape=(len(paths),) + shape, dtype=dtype,
                                 chunks=(1,) + shape)
        stack.attrs["sources"] = [os.path.basename(p) for p in paths]
        for start in range(0, len(paths), 2 * workers):
            batch = paths[start:start + 2 * workers]
            images = thread_map(lambda path: read_cbf(path, verify, use_numpy=True),
                                batch, workers, on_done)
            for offset, (path, image) in enumerate(zip(batch, images)):
                _only_frame(path, image, "an HDF5 stack")
                if image.frame.shape != shape or image.frame.dtype != dtype:
                    raise CBFError("%s: %d x %d %s, but %s is %d x %d %s" % (
                        path, image.width, image.height, image.element_type,
                        paths[0], shape[1], shape[0], first.element_type))
                stack[start + offset] = image.frame
                # A full disk stops the stack here, not after reading every file.
                output.check()
