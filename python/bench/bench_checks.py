"""Checked reads of a run against unchecked ones, and against copying it.

    python3 python/bench/bench_checks.py [--files N] [--repeat N] [--before PYTHONPATH]

A run of N (default 200) synthetic 2463 x 2527 frames with a detector's
header, in the page cache (64 distinct files, copied to make up the run).
The rows take turns, in an order shuffled each round (the read_many
rows first, by themselves, then the rest):

- read_many(64 files, workers=1) with verify=True against verify=False,
  each package in a long-lived process of its own, its memory warm: a
  fresh process's first touch of a few GB costs more than the reads on
  a virtual machine (its host backs the pages then), and by a different
  amount from run to run;
- `zelto-cbf verify -j 1` of the run, in a process of its own, its start
  included;
- `zelto-cbf convert RUN -o run.zarr --compression none -j 1` (its MD5
  check on) against `cp -r` of the run's folder to the same file system.

--before PYTHONPATH runs the same rows with the modules and package found
there as well (a build of an earlier commit: its module folder and its
python/ folder, joined by ':'). Pin it to one core (taskset -c N): the
figures are for one core. Medians of --repeat rounds; compare the ratios.
"""
from __future__ import division, print_function

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)

import zelto  # noqa: E402
import zelto_cbf  # noqa: E402
from bench_cbf import HEADER_TEXT, Server, load_average  # noqa: E402
from zelto_cbf.synthetic import make_frame  # noqa: E402

WIDTH, HEIGHT = 2463, 2527
DISTINCT = 64

def write_run(folder, count):
    header = zelto_cbf.header.parse_header(HEADER_TEXT)
    run = os.path.join(folder, "run")
    os.mkdir(run)
    for index in range(count):
        path = os.path.join(run, "frame_%04d.cbf" % index)
        if index < DISTINCT:
            zelto_cbf.write_cbf(path, make_frame(WIDTH, HEIGHT, seed=index), header=header)
        else:
            shutil.copyfile(os.path.join(run, "frame_%04d.cbf" % (index % DISTINCT)), path)
    return run


def seconds_of(command, python_path=None):
    """How long ``command`` took."""
    environment = dict(os.environ)
    if python_path is not None:
        environment["PYTHONPATH"] = python_path
    start = time.perf_counter()
    subprocess.check_call(command, env=environment, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--before", metavar="PYTHONPATH")
    args = parser.parse_args()
    now = os.pathsep.join([os.path.dirname(os.path.abspath(zelto.__file__)),
                           os.path.join(HERE, "..")])
    trees = [("now", now)] + ([("before", args.before)] if args.before else [])
    folder = tempfile.mkdtemp(prefix="zelto-checks-bench-")
    try:
        run = write_run(folder, args.files)
        paths = sorted(os.path.join(run, name) for name in os.listdir(run))
        store, copy = os.path.join(folder, "run.zarr"), os.path.join(folder, "copy")

        # What they write is removed at once, so that its page cache does
        # not crowd the rows after it (a huge page then waits on compaction).
        def convert(python_path):
            spent = seconds_of([sys.executable, "-m", "zelto_cbf", "convert"] + paths +
                               ["-o", store, "--compression", "none", "-j", "1"], python_path)
            shutil.rmtree(store)
            return spent

        def cp():
            spent = seconds_of(["cp", "-r", run, copy])
            shutil.rmtree(copy)
            return spent

        list_file = os.path.join(folder, "run.list")
        with open(list_file, "w") as f:
            f.write("\n".join(paths[:DISTINCT]))
        servers = dict((name, Server(path.split(os.pathsep))) for name, path in trees)
        for server in servers.values():
            server.call(op="load", list=list_file)
        rows = [("cp -r", cp)]
        for name, path in trees:
            rows += [
                ("%s: read_many, verify=False" % name, lambda s=servers[name]: s.call(
                    op="read_many", list=list_file, workers=1, verify=False)),
                ("%s: read_many, verify=True" % name, lambda s=servers[name]: s.call(
                    op="read_many", list=list_file, workers=1, verify=True)),
                ("%s: verify -j 1" % name, lambda p=path: seconds_of(
                    [sys.executable, "-m", "zelto_cbf", "verify", "-j", "1"] + paths, p)),
                ("%s: convert -o run.zarr" % name, lambda p=path: convert(p)),
            ]
        print("%d files of %d x %d (%d distinct), %s bytes each; median of %d; "
              "load average before: %s" % (len(paths), WIDTH, HEIGHT, DISTINCT,
                                           os.path.getsize(paths[0]), args.repeat,
                                           load_average()))
        times = dict((label, []) for label, _ in rows)
        for label, row in rows:
            row()  # warm up: the page cache
        # The read_many rows first, by themselves, then the commands: what
        # the commands write and remove would change the pages the
        # servers' reads get. Each phase in an order shuffled each round,
        # so that none always follows the same other.
        shuffler = random.Random(1)
        for phase in ([r for r in rows if "read_many" in r[0]],
                      [r for r in rows if "read_many" not in r[0]]):
            for _ in range(args.repeat):
                shuffler.shuffle(phase)
                for label, row in phase:
                    times[label].append(row())
        median = dict((label, sorted(t)[len(t) // 2]) for label, t in times.items())
        print("| what | s | files/s |")
        print("|---|---|---|")
        for label, _ in rows:
            count = DISTINCT if "read_many" in label else len(paths)
            print("| %s | %.3f | %.0f |" % (label, median[label], count / median[label]))
        for name, _ in trees:
            print("%s: read_many checked x unchecked %.2f; convert x cp -r %.2f" % (
                name, median["%s: read_many, verify=False" % name] /
                median["%s: read_many, verify=True" % name],
                median["cp -r"] / median["%s: convert -o run.zarr" % name]))
        if args.before:
            print("now x before: verify -j 1 %.2f, convert %.2f, read_many checked %.2f" % tuple(
                median["before: %s" % row] / median["now: %s" % row]
                for row in ("verify -j 1", "convert -o run.zarr", "read_many, verify=True")))
        print("load average after: %s" % load_average())
        for server in servers.values():
            server.close()
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
