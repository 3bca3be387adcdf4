"""Speed of zelto_cbf reading files, beside the least a reader must do.

    python3 cbf/bench/bench_cbf.py [--repeat N] [--files N] [--workers 1,2,4,8]

One thread: read_cbf(path) of a 2.5-Mpixel (1475 x 1679) synthetic frame in
the page cache, with and without the MD5 check, against reading the file's
bytes and decode_cbf_into a new array (what read_cbf must do at least) and
into a reused one. Threads: read_many (which keeps every frame) and
iter_many (whose caller drops each in turn) over a run of such files at
each worker count, against the one-thread rate. Every figure is a median of
repeated runs; compare the ratios, which come from one run. Needs numpy.
Pin it (taskset) to quiet cores for the one-thread figures.
"""
from __future__ import division, print_function

import argparse
import os
import shutil
import sys
import tempfile
import time

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

import zelto  # noqa: E402
import zelto_cbf  # noqa: E402
from zelto_cbf.synthetic import make_frame  # noqa: E402

WIDTH, HEIGHT = 1475, 1679


def median_seconds(calls, repeat):
    """The median time of each call; the calls take turns, so that a change
    in the machine's load falls on all of them alike."""
    for call in calls:
        call()  # warm up: the page cache, the allocator
    times = [[] for _ in calls]
    for _ in range(repeat):
        for call, spent in zip(calls, times):
            start = time.perf_counter()
            call()
            spent.append(time.perf_counter() - start)
    return [sorted(spent)[len(spent) // 2] for spent in times]


def one_thread(path, repeat):
    image = zelto_cbf.read_cbf(path)
    offset, size, count = image.stream_offset, image.stream_size, WIDTH * HEIGHT
    reused = numpy.empty((HEIGHT, WIDTH), "<i4")

    def read_bytes():
        with open(path, "rb") as f:
            return f.read()

    def bytes_and_decode_new():
        data = read_bytes()
        out = numpy.empty((HEIGHT, WIDTH), "<i4")
        zelto.decode_cbf_into(count, memoryview(data)[offset:offset + size], out)

    def bytes_and_decode_reused():
        data = read_bytes()
        zelto.decode_cbf_into(count, memoryview(data)[offset:offset + size], reused)

    def bytes_and_md5():
        import hashlib
        hashlib.md5(memoryview(read_bytes())[offset:offset + size]).digest()

    rows = [("read the bytes", read_bytes),
            ("bytes + decode_cbf_into a new array (baseline)", bytes_and_decode_new),
            ("bytes + decode_cbf_into a reused array", bytes_and_decode_reused),
            ("bytes + MD5 of the stream", bytes_and_md5),
            ("read_cbf(path, verify=False)", lambda: zelto_cbf.read_cbf(path, verify=False)),
            ("read_cbf(path), MD5 checked", lambda: zelto_cbf.read_cbf(path))]
    timings = list(zip([name for name, _ in rows],
                       median_seconds([call for _, call in rows], repeat)))
    baseline = timings[1][1]
    print("one thread, %d x %d frame, stream %d bytes, file %d bytes, median of %d:"
          % (WIDTH, HEIGHT, size, os.path.getsize(path), repeat))
    print("| what | ms | x baseline |")
    print("|---|---|---|")
    for name, seconds in timings:
        print("| %s | %.2f | %.2f |" % (name, 1000 * seconds, seconds / baseline))


def threads(paths, workers_list, repeat):
    print("\nover %d files (%s each), median of %d; load average before: %s"
          % (len(paths), "%d x %d" % (WIDTH, HEIGHT), repeat, load_average()))
    def drain(images):
        for _ in images:
            pass

    runs = [("read_many, verify=False (every frame kept)",
             lambda workers: zelto_cbf.read_many(paths, workers=workers, verify=False)),
            ("read_many, MD5 checked (every frame kept)",
             lambda workers: zelto_cbf.read_many(paths, workers=workers)),
            ("iter_many, verify=False (each frame dropped in turn)",
             lambda workers: drain(zelto_cbf.iter_many(paths, workers=workers, verify=False))),
            ("iter_many, MD5 checked (each frame dropped in turn)",
             lambda workers: drain(zelto_cbf.iter_many(paths, workers=workers)))]
    for title, run in runs:
        calls = [lambda workers=workers: run(workers) for workers in workers_list]
        rates = [len(paths) / seconds for seconds in median_seconds(calls, repeat)]
        print(title)
        print("| workers | " + " | ".join(str(w) for w in workers_list) + " |")
        print("|---" * (len(workers_list) + 1) + "|")
        print("| files/s | " + " | ".join("%.0f" % r for r in rates) + " |")
        print("| x (workers x 1 thread) | " + " | ".join(
            "%.2f" % (r / (w * rates[0])) for w, r in zip(workers_list, rates)) + " |")
    print("load average after: %s" % load_average())


def load_average():
    return " ".join("%.2f" % v for v in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=21)
    parser.add_argument("--files", type=int, default=64)
    parser.add_argument("--workers", default="1,2,4,8")
    args = parser.parse_args()
    workers_list = [int(w) for w in args.workers.split(",")]
    folder = tempfile.mkdtemp(prefix="zelto-cbf-bench-")
    try:
        paths = []
        for index in range(args.files):
            frame = make_frame(WIDTH, HEIGHT, seed=index)
            path = os.path.join(folder, "frame_%04d.cbf" % index)
            zelto_cbf.write_cbf(path, frame)
            paths.append(path)
        one_thread(paths[0], args.repeat)
        threads(paths, workers_list, max(3, args.repeat // 4))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
