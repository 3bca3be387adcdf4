"""Speed of zelto_cbf reading files, beside the least a reader must do.

    python3 python/bench/bench_cbf.py [--repeat N] [--files N] [--workers 1,2,4,8]

One thread: read_cbf(path) of a 2.5-Mpixel (1475 x 1679) synthetic frame
and of a one-module (487 x 195) one, each with a detector's header of some
thirty lines, in the page cache, with and without the MD5 check, against
reading the file's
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
import random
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
SIZES = [(487, 195), (WIDTH, HEIGHT)]
# A header as detectors write it, parsed with every read.
HEADER_TEXT = """\
# Detector: PILATUS 2M, S/N 24-0107
# 2016-03-05T09:01:45.613
# Pixel_size 172e-6 m x 172e-6 m
# Silicon sensor, thickness 0.000450 m
# Exposure_time 0.0990000 s
# Exposure_period 0.1000000 s
# Tau = 383.8e-09 s
# Count_cutoff 1048500 counts
# Threshold_setting: 6342 eV
# Gain_setting: autog (vrf = 1.000)
# N_excluded_pixels = 0
# Excluded_pixels: badpix_mask.tif
# Flat_field: FF_p2m0107_E12684_T6342_vrf_m0p20.tif
# Trim_file: p2m0107_E12684_T6342_vrf_m0p20.bin
# Image_path: /ramdisk/
# Wavelength 0.97780 A
# Energy_range (0, 0) eV
# Detector_distance 0.29995 m
# Detector_Voffset 0.00000 m
# Beam_xy (730.00, 865.00) pixels
# Flux 0.000000
# Filter_transmission 1.0000
# Start_angle 12.3000 deg.
# Angle_increment 0.1000 deg.
# Detector_2theta 0.0000 deg.
# Polarization 0.990
# Alpha 0.0000 deg.
# Kappa 0.0000 deg.
# Phi 12.3000 deg.
# Phi_increment 0.1000 deg.
# Chi 0.0000 deg.
# Chi_increment 0.0000 deg.
# Oscillation_axis X, CW
# N_oscillations 1
"""


def median_seconds(calls, repeat):
    """The median time of each call; the calls take turns, so that a change
    in the machine's load falls on all of them alike, in an order shuffled
    each round, so that none always follows the same other: a read timed
    after the MD5 row, whose 2.5 MB it has just hashed, ran 5-28 % slower
    than after a plain read."""
    for call in calls:
        call()  # warm up: the page cache, the allocator
    times = [[] for _ in calls]
    order = list(range(len(calls)))
    shuffler = random.Random(1)
    for _ in range(repeat):
        shuffler.shuffle(order)
        for index in order:
            start = time.perf_counter()
            calls[index]()
            times[index].append(time.perf_counter() - start)
    return [sorted(spent)[len(spent) // 2] for spent in times]


def one_thread(path, repeat):
    image = zelto_cbf.read_cbf(path)
    width, height = image.width, image.height
    offset, size, count = image.stream_offset, image.stream_size, width * height
    reused = numpy.empty((height, width), "<i4")

    def read_bytes():
        with open(path, "rb") as f:
            return f.read()

    def bytes_and_decode_new():
        data = read_bytes()
        out = numpy.empty((height, width), "<i4")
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
    print("\none thread, %d x %d frame, stream %d bytes, file %d bytes, median of %d; "
          "load average before: %s" % (width, height, size, os.path.getsize(path), repeat,
                                       load_average()))
    print("| what | ms | x baseline |")
    print("|---|---|---|")
    for name, seconds in timings:
        print("| %s | %.3f | %.2f |" % (name, 1000 * seconds, seconds / baseline))
    md5 = timings[3][1]
    print("read_cbf, MD5 checked, x (bytes + MD5 of the stream): %.2f" % (timings[5][1] / md5))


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
        header = zelto_cbf.header.parse_header(HEADER_TEXT)
        for width, height in SIZES:
            path = os.path.join(folder, "frame_%dx%d.cbf" % (width, height))
            zelto_cbf.write_cbf(path, make_frame(width, height, seed=1), header=header)
            one_thread(path, args.repeat)
        paths = []
        for index in range(args.files):
            frame = make_frame(WIDTH, HEIGHT, seed=index)
            path = os.path.join(folder, "frame_%04d.cbf" % index)
            zelto_cbf.write_cbf(path, frame, header=header)
            paths.append(path)
        if args.files:
            threads(paths, workers_list, max(3, args.repeat // 4))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
