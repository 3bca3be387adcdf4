"""CBF detector files: read them into numpy frames, write them, check them.

    import zelto_cbf
    image = zelto_cbf.read_cbf("frame_0001.cbf")       # or bytes, a file, an mmap
    image.frame        # numpy array (rows, columns) of the file's element type
    image.header       # {'Exposure_time': 0.1, 'Pixel_size': (0.000172, 0.000172), ...}
    zelto_cbf.write_cbf("copy.cbf", image.frame, header=image.header)
    images = zelto_cbf.read_many(paths, workers=8)
    refs = zelto_cbf.references("run/*.cbf")           # the run as one zarr array, in place
    frames = zelto_cbf.open_references(refs)           # ... read, each frame checked
    zelto_cbf.ByteOffset(entropy="zstd")               # the stream as a zarr/numcodecs codec

Runs on Python 2.7 and 3.6+ with the zelto extension; numpy is used when it
imports (array.array otherwise). Every fault in a file is a CBFError.
ByteOffset, references and open_references need Python 3 with numpy,
numcodecs, zarr and fsspec; elsewhere they raise an ImportError that says so.
"""
import os as _os
import sys as _sys

# The private extension _native may lie in another zelto_cbf folder on the
# path than this one, as in a build tree (pkgutil.extend_path on Python 2.7
# takes only folders with an __init__.py).
__path__.extend(_folder for _folder in (_os.path.join(_entry, __name__) for _entry in _sys.path
                                        if isinstance(_entry, str))
                if _folder not in __path__ and _os.path.isdir(_folder))

# One release with the extension it runs on.
from zelto import __version__  # noqa: E402

from .element_types import ELEMENT_TYPES
from .errors import CBFError
from .header import CBFHeader
from .many import iter_many, read_many
from .reader import CBFImage, from_cbf_bytes, read_cbf, read_cbf_into
from .writer import to_cbf_bytes, write_cbf

from .stores import ByteOffset, open_references, references

__all__ = ["ByteOffset", "CBFError", "CBFHeader", "CBFImage", "ELEMENT_TYPES", "from_cbf_bytes",
           "iter_many", "open_references", "read_cbf", "read_cbf_into", "read_many", "references",
           "to_cbf_bytes", "write_cbf", "open_series", "__version__"]


def open_series(paths_or_pattern, verify=True, frames_per_chunk=None):
    """A lazy dask array (frames, rows, columns) of a run of CBF files; needs dask.

    ``paths_or_pattern`` is a list of paths or a glob pattern (sorted). Each
    chunk holds ``frames_per_chunk`` whole frames (by default as many as make
    a chunk of dask's usual size), read by read_cbf in the worker that
    computes it.
    """
    from .series import open_series as open_with_dask
    return open_with_dask(paths_or_pattern, verify, frames_per_chunk)
