"""A run of CBF files as one lazy dask array: open_series, and the stack command.

Each chunk is a few whole frames, read in whichever worker computes it (by
read_cbf_into, each file decoded straight into its place in the chunk), so
no frame passes through the client: on a cluster the files need only be on
a filesystem every worker sees.
"""
from __future__ import absolute_import, division, print_function

import glob
import os
import sys

from .compat import string_types
from .errors import CBFError
from .many import usable_cpus
from .reader import read_cbf_into, read_sections

# dask.distributed starts its workers with MALLOC_TRIM_THRESHOLD_=65536, which
# also pins glibc's mmap threshold at 128 KiB: every frame and every chunk is
# then a fresh mapping, its pages faulted in and zeroed again (1.3-2.7 ms a
# 10 MB frame, more than its decode). Workers keep their freed memory for the
# next chunk with a high trim threshold, an mmap threshold above a chunk's
# size, and one arena: a thread's own arena cannot hold a block over 64 MiB,
# so chunks computed in a worker's task thread would be mapped afresh anyway.
WORKER_MALLOC = {"MALLOC_TRIM_THRESHOLD_": str(1 << 30),
                 "MALLOC_MMAP_THRESHOLD_": str(1 << 28),
                 "MALLOC_ARENA_MAX": "1"}
# The default chunk stays within this, under the mmap threshold above.
MAX_CHUNK_BYTES = 1 << 27
# A scheduler that queues root tasks hands each free worker the next chunk,
# so the four partial results a reduction combines lie on four workers and
# three of them (10 MB each) travel; with the queue off it gives a worker
# neighbouring chunks and combines them where they are. On 8 local workers
# that moved a third as many bytes and ran a maximum 15-30 % faster.
# Between processes of one machine a transfer is a copy through the
# loopback, where dask's lz4 ("auto" when lz4 imports) costs more than it
# saves: 10 ms to compress a 10 MB partial maximum and 3 to decompress it,
# in the event loop the worker serves its other transfers from.
CLUSTER_SETTINGS = {"distributed.scheduler.worker-saturation": float("inf"),
                    "distributed.comm.compression": False}

NEEDS_DASK = ("zelto_cbf.open_series needs dask (Debian: python3-dask, and "
              "python3-distributed for a cluster), which does not import here")


def dask_available():
    try:
        import dask.array  # noqa: F401
    except ImportError:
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

    Each file decodes straight into its place in the chunk.
    """
    import numpy
    chunk = numpy.empty((len(paths),) + shape, dtype)
    for path, place in zip(paths, chunk):
        read_cbf_into(path, _series_frame(place, shape, dtype), verify)
    return chunk


def _series_frame(place, shape, dtype):
    """What read_cbf_into asks for a file of the series: ``place``, once the file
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


def run_stack(args):
    """The stack command: per-pixel maximum and mean of a run, as PNGs or frames."""
    import dask
    if not (args.max_png or args.mean_png):
        raise ValueError("stack: give --max OUT, --mean OUT or both")
    series = open_series(args.files)
    wanted = [(path, reduce) for path, reduce in
              [(args.max_png, series.max), (args.mean_png, series.mean)] if path]
    with scheduler(args.scheduler, _local_workers(args)):
        results = dask.compute(*[reduce(axis=0) for _, reduce in wanted])
    for (path, _), frame in zip(wanted, results):
        write_stacked(path, frame)
        print("%s: %d frames, %d x %d" % (path, series.shape[0], series.shape[2],
                                          series.shape[1]))
    return 0


def write_stacked(path, frame):
    """Writes a maximum or mean frame: a PNG preview, or the frame as .npy, .h5 or .cbf.

    A CBF file holds whole counts: a mean is rounded to the nearest.
    """
    import io
    import numpy
    from .atomic import open_beside, write_atomically
    lower = path.lower()
    if lower.endswith(".png"):
        from .png import write_png
        from .preview import preview_levels
        write_png(path, *preview_levels(frame, frame.shape[1], frame.shape[0]))
    elif lower.endswith(".npy"):
        data = io.BytesIO()
        numpy.save(data, frame)
        write_atomically(path, data.getvalue())
    elif lower.endswith(".cbf"):
        from .writer import write_cbf
        write_cbf(path, numpy.rint(frame).astype(numpy.int32) if frame.dtype.kind == "f"
                  else frame)
    else:
        try:
            import h5py
        except ImportError:
            raise ImportError("%s: HDF5 output needs h5py (Debian: python3-h5py)" % path)
        with open_beside(path) as output:
            with h5py.File(output, "w") as f:
                f.create_dataset("data", data=frame)


def _local_workers(args):
    """-j, but no more worker processes than the CPUs this process may run on.

    None without -j: the run is computed in this process.
    """
    if args.scheduler or args.jobs is None:
        return args.jobs
    cpus = usable_cpus()
    if args.jobs <= cpus:
        return args.jobs
    print("zelto-cbf stack: -j %d is more than the %d CPU%s here; starting %d worker "
          "process%s" % (args.jobs, cpus, "s" if cpus > 1 else "", cpus,
                         "es" if cpus > 1 else ""), file=sys.stderr)
    return cpus


def worker_malloc_config():
    """The dask configuration that starts worker processes with WORKER_MALLOC.

    Pass it to ``dask.config.set`` before starting a cluster; the nanny of a
    ``dask worker`` reads the same key from the dask configuration files.
    """
    import dask
    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}))
    environ.update(WORKER_MALLOC)
    return {"distributed.nanny.pre-spawn-environ": environ}


def cluster_config():
    """The dask configuration local_cluster starts its cluster with: the
    workers' heap settings, the scheduler's and the transfers' (CLUSTER_SETTINGS)."""
    config = dict(CLUSTER_SETTINGS)
    config.update(worker_malloc_config())
    return config


def local_cluster(workers):
    """A dask.distributed LocalCluster of ``workers`` processes of one thread."""
    return start_local_cluster(workers, cluster_config(), WORKER_MALLOC)


def start_local_cluster(workers, config, worker_environ):
    """local_cluster's cluster, started under the dask configuration ``config``
    with ``worker_environ`` in os.environ meanwhile (None: unset).

    Each worker process keeps the configuration its nanny started it with.
    """
    import dask
    from dask.distributed import LocalCluster
    # A nanny takes these from os.environ over its configuration, and every
    # nanny writes its own into os.environ: after any other cluster in this
    # process, dask's MALLOC_TRIM_THRESHOLD_=65536 would win.
    with dask.config.set(config), environment(worker_environ):
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                            dashboard_address=None)


class environment(object):
    """os.environ with ``values`` set (None: unset), as it was again afterwards."""

    def __init__(self, values):
        self.values, self.saved = values, {}

    def __enter__(self):
        for name, value in self.values.items():
            self.saved[name] = os.environ.get(name)
            _set_environ(name, value)
        return self

    def __exit__(self, *exc_info):
        for name, value in self.saved.items():
            _set_environ(name, value)


def _set_environ(name, value):
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value


class scheduler(object):
    """A dask.distributed client for the command's computation, closed after it.

    With an address, the scheduler there; else ``workers`` local worker
    processes of one thread each. With neither (a short run, most often),
    or without dask.distributed, dask's own threads in this process: no
    cluster to start.
    """

    def __init__(self, address, workers):
        self.address, self.workers = address, workers
        self.client = self.cluster = self.config = None

    def __enter__(self):
        import dask
        if not self.address and self.workers is None:
            self.config = dask.config.set(scheduler="threads")
            self.config.__enter__()
            return self
        try:
            from dask.distributed import Client
        except ImportError:
            if self.address:
                raise ImportError("--scheduler needs dask.distributed (Debian: "
                                  "python3-distributed), which does not import here")
            self.config = dask.config.set(scheduler="threads", num_workers=self.workers)
            self.config.__enter__()
            return self
        if self.address:
            self.client = Client(self.address)
        else:
            self.cluster = local_cluster(self.workers)
            self.client = Client(self.cluster)
        return self

    def __exit__(self, *exc_info):
        if self.config is not None:
            self.config.__exit__(*exc_info)
        if self.client is not None:
            self.client.close()
        if self.cluster is not None:
            self.cluster.close()
