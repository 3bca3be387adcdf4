"""Speed of the zelto module from Python, beside what a user would compare
it with: copying the decoded bytes, and the general-purpose codecs that are
importable here (zlib level 1, lz4, zstd, blosc).

    python3 module/bench/bench_module.py [--repeat N]

Run it with the built module on the path (see the README). Every figure is a
median of repeated calls; ratios are taken within the one run, which is what
to compare on a shared machine. Needs numpy for the frames.
"""
from __future__ import division, print_function

import argparse
import os
import sys
import threading
import time
import zlib

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cbf"))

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


def threads(frame, repeat):
    """Aggregate throughput of N threads each decoding its own frame into
    its own buffer, against N threads each copying the same bytes with
    numpy (which, like the decoder, lets go of the interpreter lock)."""
    count = frame.size
    stream = zelto.encode_cbf(count, frame.tobytes())
    cores = os.cpu_count() or 1
    print("%8s %16s %16s %8s" % ("threads", "decode Mvalues/s", "copy Mvalues/s", "ratio"))
    for n in sorted(set([1, 2, 4, 8, cores])):
        if n > cores:
            continue
        outs = [numpy.empty_like(frame) for _ in range(n)]
        sources = [frame.copy() for _ in range(n)]

        def run(work):
            barrier = threading.Barrier(n + 1)
            def worker(i):
                barrier.wait()
                for _ in range(repeat):
                    work(i)
            pool = [threading.Thread(target=worker, args=(i,)) for i in range(n)]
            for t in pool:
                t.start()
            barrier.wait()
            start = time.perf_counter()
            for t in pool:
                t.join()
            return n * repeat * count / (time.perf_counter() - start) / 1e6

        run(lambda i: zelto.decode_cbf_into(count, stream, outs[i]))  # warm up
        decode = run(lambda i: zelto.decode_cbf_into(count, stream, outs[i]))
        copy = run(lambda i: numpy.copyto(outs[i], sources[i]))
        print("%8d %16.0f %16.0f %8.2f" % (n, decode, copy, decode / copy))


def small_calls(repeat):
    values = numpy.arange(16, dtype=numpy.int32)
    stream = zelto.encode_cbf(16, values.tobytes())
    sixty_four = bytes(64)
    loops = 10000
    decode = median_seconds(lambda: [zelto.decode_cbf(16, stream) for _ in range(loops)], repeat)
    crc = median_seconds(lambda: [zlib.crc32(sixty_four) for _ in range(loops)], repeat)
    print("decode_cbf of 16 values: %.0f ns a call; zlib.crc32 of 64 bytes: %.0f ns; ratio %.2f"
          % (decode / loops * 1e9, crc / loops * 1e9, decode / crc))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=21)
    args = parser.parse_args()
    print("zelto %s, Python %s, numpy %s" % (zelto.__version__, sys.version.split()[0],
                                            numpy.__version__))
    for title, width, height in (("detector frame 2463 x 2527", 2463, 2527),
                                 ("detector frame 1475 x 1679", 1475, 1679)):
        frame = make_frame(width, height, seed=1, kind="detector")
        print("\n%s (%d values, %.1f MB decoded)" % (title, frame.size, frame.nbytes / 1e6))
        single_thread(frame, args.repeat)
    print("\nthreads, each decoding its own 2463 x 2527 frame")
    threads(make_frame(2463, 2527, seed=1, kind="detector"), max(3, args.repeat // 4))
    print()
    small_calls(args.repeat)


if __name__ == "__main__":
    main()
