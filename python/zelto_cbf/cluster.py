"""The dask.distributed cluster a series is computed on: the workers' heap
settings, the scheduler's and the transfers', local_cluster, and the client
the stack command runs under."""
from __future__ import absolute_import, division, print_function

import os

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
    """A dask.distributed client for a computation, closed after it.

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
