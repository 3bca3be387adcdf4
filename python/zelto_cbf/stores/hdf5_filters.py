"""Which HDF5 filters compress a stack of frames, from those this HDF5 can run.

lz4 and zstd run after a bit shuffle, which makes detector counts (small
numbers in wide words) compress several times better and faster than a byte
shuffle does. Two filters do it:

    bitshuffle (32008)   its own bit shuffle, then lz4 or zstd: Debian's
                         `bitshuffle` package (lz4 alone), or hdf5plugin
    Blosc (32001)        Blosc's bit shuffle, then lz4 or zstd: Debian's
                         `hdf5-filter-plugin-blosc-serial`, or hdf5plugin

The first that works is taken; where neither does, the default is HDF5's own
gzip after a byte shuffle. HDF5 finds a filter in its plugin folder
(Debian: /usr/lib/x86_64-linux-gnu/hdf5/serial/plugins), or in hdf5plugin,
which registers its own on import. A reader of the file needs the same
filter, found the same way.
"""
from __future__ import absolute_import, division, print_function

import collections

COMPRESSIONS = ("lz4", "zstd", "gzip", "none")
BITSHUFFLE_FILTER = 32008
BLOSC_FILTER = 32001
# bitshuffle's options: its block size (0: its own choice), its second stage
# (2 lz4, 3 zstd) and, for zstd, the level.
BITSHUFFLE_OPTIONS = {"lz4": (0, 2), "zstd": (0, 3, 1)}
# Blosc's options: four it sets itself, then the level, the shuffle (2: bit
# shuffle) and the compressor (1 lz4, 5 zstd).
BLOSC_OPTIONS = {"lz4": (0, 0, 0, 0, 5, 2, 1), "zstd": (0, 0, 0, 0, 1, 2, 5)}
GZIP = {"compression": "gzip", "shuffle": True}

Route = collections.namedtuple("Route", "filter stage")
# In the order they are preferred.
ROUTES = [Route(BITSHUFFLE_FILTER, "lz4"), Route(BLOSC_FILTER, "lz4"),
          Route(BITSHUFFLE_FILTER, "zstd"), Route(BLOSC_FILTER, "zstd")]
MISSING = ("HDF5 compression %s runs after a bit shuffle, and neither filter that does one "
           "runs here: install Debian's bitshuffle (lz4) or hdf5-filter-plugin-blosc-serial "
           "(lz4, zstd), or pip's hdf5plugin")


def hdf5_filters(compression=None, works=None):
    """The h5py create_dataset arguments of a compression as convert names it.

    ``compression``: "lz4", "zstd", "gzip", "none" or None (the default: lz4
    where a bit-shuffling filter runs, else gzip). ``works(route)`` tells
    whether a Route runs here (by default, tried on a small dataset in
    memory).
    """
    if compression is not None and compression not in COMPRESSIONS:
        raise ValueError("HDF5 compression is %r, not one of %s"
                         % (compression, ", ".join(COMPRESSIONS)))
    if compression == "none":
        return {}
    if compression == "gzip":
        return dict(GZIP)
    works = works or route_works
    for route in ROUTES:
        if route.stage == (compression or "lz4") and works(route):
            return filter_arguments(route)
    if compression is None:
        return dict(GZIP)
    raise ImportError(MISSING % compression)


def filter_arguments(route):
    options = BITSHUFFLE_OPTIONS if route.filter == BITSHUFFLE_FILTER else BLOSC_OPTIONS
    return {"compression": route.filter, "compression_opts": options[route.stage]}


_WORKING = {}


def route_works(route):
    """Whether ``route`` compresses a chunk here; asked of HDF5 once a process.

    A filter that is there but cannot do what its options ask (Debian's
    bitshuffle has no zstd) leaves the chunk as it was, with no error: the
    chunk's filter mask tells.
    """
    if route not in _WORKING:
        _WORKING[route] = _compresses(filter_arguments(route))
    return _WORKING[route]


def register_plugins():
    """Registers hdf5plugin's filters, where it imports (pip's carries its own)."""
    try:
        import hdf5plugin  # noqa: F401
    except Exception:
        pass


def _compresses(arguments):
    import h5py
    import numpy
    register_plugins()
    if not h5py.h5z.filter_avail(arguments["compression"]):
        return False
    values = numpy.zeros((1, 64, 64), "<i4")
    try:
        with h5py.File("probe", "w", driver="core", backing_store=False) as f:
            data = f.create_dataset("d", data=values, chunks=values.shape, **arguments)
            if not (data[...] == values).all():
                return False
            if not hasattr(data.id, "get_chunk_info"):
                return True  # HDF5 before 1.10.5 tells no chunk's mask
            info = data.id.get_chunk_info(0)
            return info.filter_mask == 0 and info.size < values.nbytes
    except (ValueError, OSError, RuntimeError):
        return False
