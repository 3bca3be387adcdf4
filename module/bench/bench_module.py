"""Speed of the zelto module from Python, beside what a user would compare
it with: copying the decoded bytes, and the general-purpose codecs that are
importable here (zlib level 1, lz4, zstd, blosc).

    python3 module/bench/bench_module.py [--repeat N] [--part NAME ...]

Parts: single (one thread, two frame sizes, other codecs), threads
(decode_cbf and decode_cbf_into in 1-8 threads), first (the first calls in
a new process), large (a frame above the allocator's mapping threshold),
small (each function's 16-value call).

Run it with the built module on the path (see the README). Every figure is a
median of repeated calls; ratios are taken within the one run, which is what
to compare on a shared machine. Needs numpy for the frames.
"""
from __future__ import division, print_function

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))

import zelto  # noqa: E402
from zelto_cbf.synthetic import make_frame  # noqa: E402


def median_seconds(call, repeat):
    call()  # warm up: first touch of pages, caches
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    times.sort()
    return times[len(times) // 2]


def general_purpose_codecs():
    """(name, compress, decompress) for each codec that imports."""
    codecs = [("zlib-1", lambda b: zlib.compress(b, 1), zlib.decompress)]
    try:
        import lz4.frame
        codecs.append(("lz4", lz4.frame.compress, lz4.frame.decompress))
    except ImportError:
        pass
    try:
        import zstandard
        compressor = zstandard.ZstdCompressor(level=1)
        decompressor = zstandard.ZstdDecompressor()
        codecs.append(("zstd-1", compressor.compress, decompressor.decompress))
    except ImportError:
        pass
    try:
        import blosc
        # one thread, like every other codec here (it starts one a core)
        blosc.set_nthreads(1)
        codecs.append(("blosc-lz4-shuffle",
                       lambda b: blosc.compress(b, typesize=4, cname="lz4"),
                       blosc.decompress))
    except ImportError:
        pass
    return codecs


def report(rows, baseline):
    print("%-32s %10s %12s %10s %12s" % ("", "ms", "Mvalues/s", "x copy", "size"))
    for name, seconds, count, size in rows:
        print("%-32s %10.2f %12.0f %10.2f %12s" % (
            name, seconds * 1e3, count / seconds / 1e6, baseline / seconds,
            "" if size is None else "%d" % size))


def single_thread(frame, repeat):
    count = frame.size
    raw = frame.tobytes()
    stream = zelto.encode_cbf(count, raw)
    out = numpy.empty_like(frame)
    assert zelto.decode_cbf(count, stream) == raw
    assert zelto.decode_cbf_into(count, stream, out) == len(stream)
    assert out.tobytes() == raw

    source = bytearray(raw)
    copy = median_seconds(lambda: bytes(source), repeat)
    rows = [
        ("copy: bytes(bytearray)", copy, count, len(raw)),
        ("zelto decode_cbf", median_seconds(lambda: zelto.decode_cbf(count, stream), repeat),
         count, len(stream)),
        ("zelto decode_cbf_into (reused)",
         median_seconds(lambda: zelto.decode_cbf_into(count, stream, out), repeat),
         count, len(stream)),
        ("zelto encode_cbf", median_seconds(lambda: zelto.encode_cbf(count, raw), repeat),
         count, len(stream)),
    ]
    for name, compress, decompress in general_purpose_codecs():
        packed = compress(raw)
        assert decompress(packed) == raw
        rows.append((name + " decompress", median_seconds(lambda: decompress(packed), repeat),
                     count, len(packed)))
        rows.append((name + " compress", median_seconds(lambda: compress(raw), repeat),
                     count, len(packed)))
    report(rows, copy)


def run_threads(n, repeat, work):
    """Calls a second of n threads each calling work(i) `repeat` times,
    started together, and the page faults a call."""
    barrier = threading.Barrier(n + 1)

    def worker(i):
        barrier.wait()
        for _ in range(repeat):
            work(i)
    pool = [threading.Thread(target=worker, args=(i,)) for i in range(n)]
    for t in pool:
        t.start()
    barrier.wait()
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    start = time.perf_counter()
    for t in pool:
        t.join()
    seconds = time.perf_counter() - start
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
    return n * repeat / seconds, faults / (n * repeat)


def threads(frame, repeat):
    """Aggregate throughput of N threads each decoding its own frame: into
    a new bytes object (decode_cbf) and into its own reused array
    (decode_cbf_into), against N threads each copying the same bytes with
    numpy (which, like the decoder, lets go of the interpreter lock)."""
    count = frame.size
    stream = zelto.encode_cbf(count, frame.tobytes())
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (
        os.cpu_count() or 1)
    print("frames a second (%d cores usable); page faults a call" % cores)
    print("%8s %12s %12s %12s %12s %12s %8s %8s" % (
        "threads", "decode_cbf", "into reused", "copy", "cbf / into", "into / copy",
        "faults", "(into)"))
    for n in sorted(set([1, 2, 4, 8, cores])):
        if n > cores:
            continue
        outs = [numpy.empty_like(frame) for _ in range(n)]
        sources = [frame.copy() for _ in range(n)]
        decode_into = lambda i: zelto.decode_cbf_into(count, stream, outs[i])
        decode_new = lambda i: zelto.decode_cbf(count, stream)
        copy = lambda i: numpy.copyto(outs[i], sources[i])
        for work in (decode_into, decode_new):  # warm up
            run_threads(n, 2, work)
        # Interleaved rounds: the machine's load moves between rounds more
        # than within one, so each ratio is taken within a round, and the
        # medians are shown.
        rounds = []
        for _ in range(5):
            rounds.append([run_threads(n, repeat, work)
                           for work in (decode_new, decode_into, copy)])
        median = lambda column: sorted(column)[len(column) // 2]
        new_rate, into_rate, copy_rate = [median([r[k][0] for r in rounds]) for k in range(3)]
        new_vs_into = median([r[0][0] / r[1][0] for r in rounds])
        into_vs_copy = median([r[1][0] / r[2][0] for r in rounds])
        print("%8d %12.0f %12.0f %12.0f %12.2f %12.2f %8.1f %8.1f" % (
            n, new_rate, into_rate, copy_rate, new_vs_into, into_vs_copy,
            median([r[0][1] for r in rounds]), median([r[1][1] for r in rounds])))


def large_frame(repeat):
    """An 18-Mpixel frame, 72 MB decoded: above the C allocator's mapping
    threshold (32 MB at most), so every result and scratch area is a fresh
    mapping. Milliseconds and page faults a call."""
    frame = make_frame(4148, 4362, seed=1, kind="detector")
    count = frame.size
    stream = zelto.encode_cbf(count, frame)
    out = numpy.empty_like(frame)
    print("detector frame 4148 x 4362 (%.1f MB decoded)" % (frame.nbytes / 1e6))
    for name, call in (("decode_cbf", lambda: zelto.decode_cbf(count, stream)),
                       ("decode_cbf_into (reused)",
                        lambda: zelto.decode_cbf_into(count, stream, out)),
                       ("encode_cbf", lambda: zelto.encode_cbf(count, frame))):
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        seconds = median_seconds(call, repeat)
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
        print("%-28s %8.2f ms %8.0f faults a call" % (name, seconds * 1e3,
                                                     faults / (repeat + 1)))


FIRST_CALL = """
import sys, time, zelto
count = int(sys.argv[1])
with open(sys.argv[2], "rb") as f:
    stream = f.read()
start = time.perf_counter()
zelto.decode_cbf(count, stream)
first = time.perf_counter() - start
start = time.perf_counter()
zelto.decode_cbf(count, stream)
print("%.6f %.6f" % (first, time.perf_counter() - start))
"""


def first_calls(frame, repeat):
    """The first decode_cbf of a frame in a new process, whose result is a
    fresh mapping, and the second, each the median over new processes."""
    count = frame.size
    stream = zelto.encode_cbf(count, frame.tobytes())
    handle, path = tempfile.mkstemp()
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(stream)
        env = dict(os.environ)
        env["PYTHONPATH"] = os.path.dirname(os.path.abspath(zelto.__file__))
        runs = sorted(tuple(float(t) for t in subprocess.check_output(
            [sys.executable, "-c", FIRST_CALL, str(count), path], env=env).split())
            for _ in range(repeat))
    finally:
        os.unlink(path)
    firsts = sorted(r[0] for r in runs)
    seconds = sorted(r[1] for r in runs)
    print("decode_cbf in a new process: first call %.2f ms, second %.2f ms" % (
        firsts[len(firsts) // 2] * 1e3, seconds[len(seconds) // 2] * 1e3))


def small_calls(repeat):
    """Per-call cost of each function on 16 values, where argument handling
    is most of the work, beside zlib.crc32 of 64 bytes."""
    values = numpy.arange(16, dtype=numpy.int32)
    raw = values.tobytes()
    stream = zelto.encode_cbf(16, raw)
    out = bytearray(64)
    sixty_four = bytes(64)
    loops = 10000
    calls = [
        ("decode_cbf of 16 values", lambda: zelto.decode_cbf(16, stream)),
        ("decode_cbf_into of 16 values, bytearray",
         lambda: zelto.decode_cbf_into(16, stream, out)),
        ("decode_cbf_into of 16 values, int32 numpy",
         lambda: zelto.decode_cbf_into(16, stream, values)),
        ("encode_cbf of 16 values, bytes", lambda: zelto.encode_cbf(16, raw)),
        ("encode_cbf of 16 values, int32 numpy", lambda: zelto.encode_cbf(16, values)),
    ]
    crc = median_seconds(lambda: [zlib.crc32(sixty_four) for _ in range(loops)], repeat)
    print("zlib.crc32 of 64 bytes: %.0f ns a call" % (crc / loops * 1e9))
    for name, call in calls:
        seconds = median_seconds(lambda: [call() for _ in range(loops)], repeat)
        print("%-44s %6.0f ns a call, %.2f x crc32" % (name, seconds / loops * 1e9,
                                                      seconds / crc))


PARTS = ["single", "threads", "first", "large", "small"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=21)
    parser.add_argument("--part", action="append", choices=PARTS,
                        help="run only this part (may be given again); default: all")
    args = parser.parse_args()
    parts = args.part or PARTS
    print("zelto %s, Python %s, numpy %s" % (zelto.__version__, sys.version.split()[0],
                                            numpy.__version__))
    full = make_frame(2463, 2527, seed=1, kind="detector")
    if "single" in parts:
        for frame in (full, make_frame(1475, 1679, seed=1, kind="detector")):
            print("\ndetector frame %d x %d (%d values, %.1f MB decoded)" % (
                frame.shape[1], frame.shape[0], frame.size, frame.nbytes / 1e6))
            single_thread(frame, args.repeat)
    if "threads" in parts:
        print("\nthreads, each decoding its own 2463 x 2527 frame")
        threads(full, max(3, args.repeat // 4))
    if "first" in parts:
        print()
        first_calls(full, max(3, args.repeat // 2))
    if "large" in parts:
        print()
        large_frame(args.repeat)
    if "small" in parts:
        print()
        small_calls(args.repeat)

if __name__ == "__main__":
    main()
