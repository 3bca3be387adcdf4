"""A run of CBF files as one lazy dask array: open_series.

Each chunk is a few whole frames, read in whichever worker computes it (by
read_paths_into, each file decoded straight into its place in the chunk and
the chunk's streams checked together), so
no frame passes through the client: on a cluster the files need only be on
a filesystem every worker sees.
"""
from __future__ import absolute_import, division, print_function

import glob
import os

# The cluster's names, imported from here before they had a module of their own.
from .cluster import WORKER_MALLOC, cluster_config, local_cluster  # noqa: F401
from .compat import string_types
from .errors import CBFError
from .reader import read_paths_into, read_sections

# The default chunk stays within this, under the workers' mmap threshold
# (cluster.WORKER_MALLOC), so that a freed chunk's memory serves the next.
MAX_CHUNK_BYTES = 1 << 27

NEEDS_DASK = ("zelto_cbf.open_series needs dask (Debian: python3-dask, and "
              "python3-distributed for a cluster), which does not import here")


def dask_available():
    try:
        import dask.array  # noqa: F401
    except Exception:
        # Not only ImportError: Debian's dask borrowed by a newer Python
        # fails inside its dependencies with a TypeError.
        return False
    return True


def series_paths(paths_or_pattern):
    """The files of a series: a glob pattern's matches, sorted, or the paths given."""
    if isinstance(paths_or_pattern, string_types):
        paths = sorted(glob.glob(paths_or_pattern))
        if not paths:
            raise CBFError("no file matches %r" % paths_or_pattern)
        return paths
    paths = [os.fspath(p) if hasattr(os, "fspath") else p for p in paths_or_pattern]
    if not paths:
        raise ValueError("a series needs at least one file")
    return paths


def open_series(paths_or_pattern, verify=True, frames_per_chunk=None):
    """A lazy dask array (frames, rows, columns) of a run of CBF files.

    The dtype and frame shape come from the first file's header; each file
    is checked against them as it is read, and one that differs, or holds
    more than one frame, is a CBFError naming it, raised on compute. Each
    chunk is ``frames_per_chunk`` whole frames (the last may hold fewer); by
    default as many as fit dask's ``array.chunk-size`` (at most 128 MiB), so
    that a reduction over the run does most of its work inside each chunk's
    task and only one partial result a chunk moves between workers.
    """
    try:
        import dask.array
        from dask.base import tokenize
        from dask.blockwise import BlockwiseDepDict, blockwise
        from dask.highlevelgraph import HighLevelGraph
    except ImportError:
        raise ImportError(NEEDS_DASK)
    paths = series_paths(paths_or_pattern)
    section = read_sections(paths[0])[0]
    shape = (section.height, section.width)
    dtype = section.element_type.dtype
    if frames_per_chunk is None:
        frames_per_chunk = default_frames_per_chunk(
            section.count * section.element_type.bits // 8)
    elif frames_per_chunk < 1:
        raise ValueError("frames_per_chunk must be positive, got %r" % frames_per_chunk)
    name = "zelto-cbf-series-" + tokenize(paths, verify, frames_per_chunk)
    groups = [paths[start:start + frames_per_chunk]
              for start in range(0, len(paths), frames_per_chunk)]
    # A blockwise layer, not a dict of tasks: dask fuses the first step of
    # a reduction into it as a layer, so each chunk is read and reduced by
    # one task. From a dict the two are fused task by task, and every fused
    # task leaves an alias behind, one more task a chunk for the scheduler.
    groups_by_block = BlockwiseDepDict(
        dict(((index, 0, 0), group) for index, group in enumerate(groups)),
        numblocks=(len(groups), 1, 1))
    layer = blockwise(read_frames, name, "ijk", groups_by_block, "ijk", shape, None,
                      dtype, None, verify, None, numblocks={})
    graph = HighLevelGraph.from_collections(name, layer, dependencies=())
    chunks = (tuple(len(group) for group in groups), (shape[0],), (shape[1],))
    return dask.array.Array(graph, name, chunks, dtype=dtype)


def default_frames_per_chunk(frame_bytes):
    """Whole frames of ``frame_bytes`` in a chunk of dask's usual size, at least one."""
    import dask
    from dask.utils import parse_bytes
    limit = min(parse_bytes(dask.config.get("array.chunk-size")), MAX_CHUNK_BYTES)
    return max(1, limit // max(frame_bytes, 1))


def read_frames(paths, shape, dtype, verify=True):
    """One chunk of a series: the frames at ``paths``, shaped (frames, rows, columns).

    Each file decodes straight into its place in the chunk, the chunk's
    files in one native call.
    """
    import numpy
    chunk = numpy.empty((len(paths),) + shape, dtype)
    # The chunk's streams are checked side by side (MD5 lanes) as they decode.
    read_paths_into(paths, lambda i: _series_frame(chunk[i], shape, dtype), verify)
    return chunk


def _series_frame(place, shape, dtype):
    """What read_paths_into asks for a file of the series: ``place``, once the file
    holds one frame of the series' shape and element type."""
    def frames_for(sections):
        if len(sections) != 1:
            raise CBFError("holds %d binary sections; a series takes one frame a file"
                           % len(sections))
        section = sections[0]
        if (section.height, section.width) != shape or section.element_type.dtype != dtype:
            raise CBFError("%d x %d %s, but the series is %d x %d %s, as its first "
                           "file says" % (section.width, section.height,
                                          section.element_type.name, shape[1], shape[0],
                                          _element_type_name(dtype)))
        return [place]
    return frames_for


def _element_type_name(dtype):
    from .element_types import ELEMENT_TYPES
    return [t.name for t in ELEMENT_TYPES if t.dtype == dtype][0]
