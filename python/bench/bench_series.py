"""Frames a second of a per-pixel maximum over a run with open_series on local
worker processes, against a plain loop over read_cbf in one process.

    python3 python/bench/bench_series.py [--frames N] [--workers 1,2,4,8] [--repeat N]
                                      [--frames-per-chunk K] [--dask-malloc]
                                      [--dask-queuing] [--dask-compression]
                                      [--no-verify]

The run is 1475 x 1679 synthetic frames (16 seeded ones, copied round) in a
temporary folder, in the page cache: 2048 by default (5 GB), as a real run
has thousands, since the last combinations of partial results and the
result's trip to the client take a tenth of a second whatever the run's
length. Each figure is the median of --repeat runs of
open_series(paths).max(axis=0).compute(), on a cluster started beforehand
(its start is not timed), against the median of as many runs of the loop, in
this process, taking turns with the cluster's. After each cluster, as many
plain loops in as many separate processes at once, each over the whole run:
what the machine gives that many processes doing the loop's work, with no
dask at all. The cluster is local_cluster's, or started with dask's own of
its settings: --dask-malloc, the workers' MALLOC_TRIM_THRESHOLD_=65536,
under which every new frame faults its pages in afresh; --dask-queuing, the
scheduler's queue of root tasks, which spreads neighbouring chunks over the
workers; --dask-compression, dask's compression (lz4 here) of every partial
result sent between workers. Needs numpy, dask and dask.distributed.
"""
from __future__ import division, print_function

import argparse
import multiprocessing
import os
import shutil
import sys
import tempfile
import time

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

from dask.distributed import Client  # noqa: E402

import zelto_cbf  # noqa: E402
from zelto_cbf.cluster import (WORKER_MALLOC, cluster_config, environment,  # noqa: E402
                               start_local_cluster)
from zelto_cbf.synthetic import make_frame  # noqa: E402

WIDTH, HEIGHT = 1475, 1679
SEEDS = 16
# The heap settings this process started with, before any nanny wrote its own.
STARTING_MALLOC = dict((name, os.environ.get(name)) for name in WORKER_MALLOC)


def median_seconds(calls, repeat):
    """The median seconds of each of ``calls`` (pairs of a call and what
    settles after it, untimed), run in turn ``repeat`` times, so that what
    else the machine runs meanwhile weighs on each alike."""
    for call, settle in calls:
        call()  # warm up: imports in the workers, the page cache
        settle()
    times = [[] for _ in calls]
    for _ in range(repeat):
        for (call, settle), each in zip(calls, times):
            start = time.perf_counter()
            call()
            each.append(time.perf_counter() - start)
            settle()
    return [sorted(each)[len(each) // 2] for each in times]


def scheduler_tasks(dask_scheduler):
    return len(dask_scheduler.tasks)


def wait_until_forgotten(client):
    """Until the scheduler holds no task: a result still held from the last
    computation would be handed back at once, not computed again."""
    while client.run_on_scheduler(scheduler_tasks):
        time.sleep(0.01)


def loop_maximum(paths, verify):
    maximum = zelto_cbf.read_cbf(paths[0], verify).frame.copy()
    for path in paths[1:]:
        numpy.maximum(maximum, zelto_cbf.read_cbf(path, verify).frame, out=maximum)
    return maximum


def parallel_loops(paths, verify, processes, repeat):
    """Frames a second of ``processes`` plain loops at once, each over ``paths``."""
    # Not forked: this process has run a client's threads.
    context = multiprocessing.get_context("spawn")
    start = context.Barrier(processes + 1)
    times = context.Queue()
    workers = [context.Process(target=timed_loops, args=(paths, verify, repeat, start, times))
               for _ in range(processes)]
    # With the heap settings the one loop in this process runs with.
    with environment(STARTING_MALLOC):
        for worker in workers:
            worker.start()
    start.wait()
    slowest = max(times.get() for _ in workers)
    for worker in workers:
        worker.join()
    return processes * repeat * len(paths) / slowest


def timed_loops(paths, verify, repeat, start, times):
    loop_maximum(paths, verify)
    start.wait()
    began = time.perf_counter()
    for _ in range(repeat):
        loop_maximum(paths, verify)
    times.put(time.perf_counter() - began)


def write_run(folder, frames):
    paths = []
    for index in range(frames):
        path = os.path.join(folder, "run_%05d.cbf" % index)
        if index < SEEDS:
            zelto_cbf.write_cbf(path, make_frame(WIDTH, HEIGHT, seed=index))
        else:
            shutil.copyfile(paths[index % SEEDS], path)
        paths.append(path)
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--frames", type=int, default=2048)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--no-verify", dest="verify", action="store_false")
    parser.add_argument("--frames-per-chunk", type=int,
                        help="default: open_series's choice from the frame size")
    parser.add_argument("--dask-malloc", action="store_true")
    parser.add_argument("--dask-queuing", action="store_true")
    parser.add_argument("--dask-compression", action="store_true")
    args = parser.parse_args()
    config, worker_environ = cluster_settings(args)
    folder = tempfile.mkdtemp(prefix="zelto-series-bench-")
    try:
        paths = write_run(folder, args.frames)
        chunk = zelto_cbf.open_series(paths, frames_per_chunk=args.frames_per_chunk).chunks[0]
        expected = loop_maximum(paths, args.verify)
        print("%d frames of %d x %d, verify=%s, %d a chunk, worker malloc %s, root task "
              "queue %s, compression %s, median of %d; load average before: %s"
              % (args.frames, WIDTH, HEIGHT, args.verify, chunk[0],
                 "as dask sets it" if args.dask_malloc else "as local_cluster sets it",
                 "on" if args.dask_queuing else "off",
                 "as dask sets it" if args.dask_compression else "off", args.repeat,
                 load_average()))
        print("| worker processes | frames/s | plain loop, one process: frames/s "
              "| x (workers x loop) | as many plain loops at once: frames/s (x) |")
        print("|---|---|---|---|---|")
        for workers in [int(w) for w in args.workers.split(",")]:
            with start_local_cluster(workers, config, worker_environ) as cluster, \
                    Client(cluster) as client:

                def compute():
                    # The client is dask's scheduler while it is open.
                    return zelto_cbf.open_series(
                        paths, verify=args.verify,
                        frames_per_chunk=args.frames_per_chunk).max(axis=0).compute()
                if not numpy.array_equal(compute(), expected):
                    sys.exit("the cluster's maximum differs from the loop's")
                # The loop's runs alternate with the cluster's: on a shared
                # machine either rate moves by a fifth between minutes.
                loop_seconds, seconds = median_seconds(
                    [(lambda: loop_maximum(paths, args.verify), lambda: None),
                     (compute, lambda: wait_until_forgotten(client))], args.repeat)
                loop_rate, rate = args.frames / loop_seconds, args.frames / seconds
            ceiling = parallel_loops(paths, args.verify, workers, 1)
            print("| %d | %.1f | %.1f | %.2f | %.1f (%.2f) |"
                  % (workers, rate, loop_rate, rate / (workers * loop_rate), ceiling,
                     ceiling / (workers * loop_rate)))
        print("load average after: %s" % load_average())
    finally:
        shutil.rmtree(folder)


def cluster_settings(args):
    """local_cluster's configuration and worker environment, less those settings
    the arguments leave as dask has them."""
    dasks_own = [key for key, wanted in [
        ("distributed.nanny.pre-spawn-environ", args.dask_malloc),
        ("distributed.scheduler.worker-saturation", args.dask_queuing),
        ("distributed.comm.compression", args.dask_compression)] if wanted]
    config = dict((key, value) for key, value in cluster_config().items()
                  if key not in dasks_own)
    return config, STARTING_MALLOC if args.dask_malloc else WORKER_MALLOC


def load_average():
    return " ".join("%.2f" % v for v in os.getloadavg())


if __name__ == "__main__":
    main()
