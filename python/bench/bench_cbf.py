"""Speed of zelto_cbf reading files, beside the least a reader must do.

    python3 python/bench/bench_cbf.py [--repeat N] [--files N] [--small-files N]
                                      [--workers 1,2,4,8] [--before REV]

One thread: read_cbf(path) of a one-module (487 x 195) synthetic frame, a
2.5-Mpixel (1475 x 1679) and a 6-Mpixel (2463 x 2527) one, each with a
detector's header of some thirty lines, in the page cache, with and without
the MD5 check, against reading the file's bytes and decode_cbf_into a new
array (what read_cbf must do at least) and into a reused one. Threads:
read_many (which keeps every frame) over a run of small frames and one of
2.5-Mpixel ones at each worker count, the default among them, against the
one-thread rate and against W = min(8, usable CPUs) processes that each
read their share of the same files (keeping their frames too); iter_many
(whose caller drops each in turn) over the large ones. --before REV times
the package as it stood at the commit REV (git archive of python/zelto_cbf,
on the same zelto module) by turns with the current one, in a process of
its own: read_cbf of each frame beside this one's in the benchmark's
process, and read_many on one worker and on the default beside this one's
in another process of its own alike. Every figure is a median of repeated runs; compare the ratios,
which come from one run. Needs numpy. Pin it (taskset) to quiet cores for
the one-thread figures.
"""
from __future__ import division, print_function

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

import zelto  # noqa: E402
import zelto_cbf  # noqa: E402
from zelto_cbf.many import default_workers, usable_cpus  # noqa: E402
from zelto_cbf.synthetic import make_frame  # noqa: E402

WIDTH, HEIGHT = 1475, 1679
SMALL = (487, 195)
SIZES = [SMALL, (WIDTH, HEIGHT), (2463, 2527)]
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
            said = calls[index]()
            spent = time.perf_counter() - start
            # A call run elsewhere (a process of its own) says what it took there.
            times[index].append(said if isinstance(said, float) else spent)
    return [sorted(spent)[len(spent) // 2] for spent in times]


class Server(object):
    """A Python process of its own that runs timed calls on request (see serve()):
    with the package on ``python_path``, the one as it stood before, or this one."""

    def __init__(self, python_path):
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join(python_path))
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=environment, universal_newlines=True)

    def send(self, **request):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()

    def answer(self):
        return json.loads(self.process.stdout.readline())["seconds"]

    def call(self, **request):
        self.send(**request)
        return self.answer()

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def serve():
    """Runs the requests a Server sends, one a line, and says how long each took."""
    lists = {}
    for line in sys.stdin:
        request = json.loads(line)
        op = request["op"]
        if op == "load":
            with open(request["list"]) as f:
                lists[request["list"]] = f.read().split("\n")
            seconds = 0.0
        else:
            paths = lists[request.get("list")] if "list" in request else None
            start = time.perf_counter()
            if op == "read_cbf":
                zelto_cbf.read_cbf(request["path"], verify=request["verify"])
            elif op == "read_many":
                zelto_cbf.read_many(paths, workers=request["workers"], verify=request["verify"])
            elif op == "read_share":
                # One of W processes: its share of the files, read in turn, every frame kept.
                kept = [zelto_cbf.read_cbf(path, request["verify"])
                        for path in paths[request["start"]:request["end"]]]
                del kept
            seconds = time.perf_counter() - start
        sys.stdout.write(json.dumps({"seconds": seconds}) + "\n")
        sys.stdout.flush()


def package_before(revision, folder):
    """The python/ folder holding zelto_cbf as it stood at ``revision``, unpacked into ``folder``."""
    root = os.path.dirname(os.path.dirname(HERE))
    archive = subprocess.Popen(["git", "-C", root, "archive", revision, "python/zelto_cbf"],
                               stdout=subprocess.PIPE)
    subprocess.check_call(["tar", "-x", "-C", folder], stdin=archive.stdout)
    if archive.wait() != 0:
        raise SystemExit("git archive %s failed" % revision)
    return os.path.join(folder, "python")


def module_folder():
    return os.path.dirname(os.path.abspath(zelto.__file__))


def one_thread(path, repeat, before):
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
    if before is not None:
        rows += [("before: read_cbf(path, verify=False)",
                  lambda: before.call(op="read_cbf", path=path, verify=False)),
                 ("before: read_cbf(path), MD5 checked",
                  lambda: before.call(op="read_cbf", path=path, verify=True))]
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


def threads(label, paths, list_file, workers_list, repeat, before, now, servers, drops):
    """read_many of ``paths`` at each worker count and the default, against
    len(servers) processes and, with ``before``, the package before (run, as
    is this one then, in ``now``, in a process of its own)."""
    default = default_workers(paths)
    shares = len(servers)
    counts = sorted(set(workers_list) | {usable_cpus(), shares})
    print("\nover %d files (%s each), median of %d, %d usable CPUs (default workers %d); "
          "load average before: %s" % (len(paths), label, repeat, usable_cpus(), default,
                                       load_average()))

    def in_processes(count, verify):
        # Started together, timed here from the first request to the last answer.
        start = time.perf_counter()
        for index, server in enumerate(servers[:count]):
            server.send(op="read_share", list=list_file, verify=verify,
                        start=index * len(paths) // count,
                        end=(index + 1) * len(paths) // count)
        for server in servers[:count]:
            server.answer()
        return time.perf_counter() - start

    for verify in (False, True):
        calls = [lambda w=w: zelto_cbf.read_many(paths, workers=w, verify=verify)
                 for w in counts]
        calls += [lambda: zelto_cbf.read_many(paths, verify=verify),
                  lambda: in_processes(1, verify), lambda: in_processes(shares, verify)]
        if before is not None:
            # Each package in a process of its own, alike but for the package.
            calls += [lambda server=server, workers=workers: server.call(
                          op="read_many", list=list_file, workers=workers, verify=verify)
                      for workers in (1, None) for server in (now, before)]
        seconds = median_seconds(calls, repeat)
        rates = [len(paths) / spent for spent in seconds]
        by_count = dict(zip(counts, rates))
        default_rate, one_process, processes = rates[len(counts):len(counts) + 3]
        print("read_many, %s (every frame kept)" % ("MD5 checked" if verify else "verify=False"))
        print("| workers | " + " | ".join(str(w) for w in counts) + " | default (%d) |" % default)
        print("|---" * (len(counts) + 2) + "|")
        print("| files/s | " + " | ".join("%.0f" % by_count[w] for w in counts) +
              " | %.0f |" % default_rate)
        print("| x 1 worker | " + " | ".join("%.2f" % (by_count[w] / by_count[1]) for w in counts) +
              " | %.2f |" % (default_rate / by_count[1]))
        threads_speedup = by_count[shares] / by_count[1]
        processes_speedup = processes / one_process
        print("%d processes, each its share: %.0f files/s, x 1 process (%.0f files/s) %.2f; "
              "read_many on %d workers x 1 worker %.2f; threads' speed-up / processes' %.2f"
              % (shares, processes, one_process, processes_speedup, shares, threads_speedup,
                 threads_speedup / processes_speedup))
        print("default x the fastest of %s: %.2f" % (", ".join(str(w) for w in counts),
                                                     default_rate / max(by_count.values())))
        if before is not None:
            now_one, before_one, now_default, before_default = rates[len(counts) + 3:]
            print("in processes of their own, now and before: 1 worker %.0f and %.0f files/s "
                  "(now x before %.2f), default %.0f and %.0f files/s (now x before %.2f)"
                  % (now_one, before_one, now_one / before_one, now_default, before_default,
                     now_default / before_default))
    if drops:
        def drain(images):
            for _ in images:
                pass
        for verify in (False, True):
            calls = [lambda w=w: drain(zelto_cbf.iter_many(paths, workers=w, verify=verify))
                     for w in counts]
            rates = [len(paths) / spent for spent in median_seconds(calls, repeat)]
            print("iter_many, %s (each frame dropped in turn)"
                  % ("MD5 checked" if verify else "verify=False"))
            print("| workers | " + " | ".join(str(w) for w in counts) + " |")
            print("|---" * (len(counts) + 1) + "|")
            print("| files/s | " + " | ".join("%.0f" % r for r in rates) + " |")
    print("load average after: %s" % load_average())


def write_run(folder, name, count, width, height, header):
    paths = []
    for index in range(count):
        path = os.path.join(folder, "%s_%04d.cbf" % (name, index))
        zelto_cbf.write_cbf(path, make_frame(width, height, seed=index), header=header)
        paths.append(path)
    list_file = os.path.join(folder, name + ".list")
    with open(list_file, "w") as f:
        f.write("\n".join(paths))
    return paths, list_file


def load_average():
    return " ".join("%.2f" % v for v in os.getloadavg())


def main():
    if sys.argv[1:] == ["--serve"]:
        return serve()
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=21)
    parser.add_argument("--files", type=int, default=64)
    parser.add_argument("--small-files", type=int, default=2000)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--before", metavar="REV",
                        help="time the package as it stood at the commit REV beside this one")
    args = parser.parse_args()
    workers_list = sorted(set([1] + [int(w) for w in args.workers.split(",")]))
    folder = tempfile.mkdtemp(prefix="zelto-cbf-bench-")
    servers, before, now = [], None, None
    try:
        if args.before:
            before = Server([package_before(args.before, folder), module_folder()])
            now = Server(sys.path[:1] + [os.path.join(HERE, "..")] + [module_folder()])
        header = zelto_cbf.header.parse_header(HEADER_TEXT)
        for width, height in SIZES:
            path = os.path.join(folder, "frame_%dx%d.cbf" % (width, height))
            zelto_cbf.write_cbf(path, make_frame(width, height, seed=1), header=header)
            one_thread(path, args.repeat, before)
        servers = [Server(sys.path[:1] + [os.path.join(HERE, "..")] + [module_folder()])
                   for _ in range(min(8, usable_cpus()))]
        runs = [("small", args.small_files, SMALL, False), ("large", args.files, (WIDTH, HEIGHT),
                                                            True)]
        for name, count, (width, height), drops in runs:
            if not count:
                continue
            paths, list_file = write_run(folder, name, count, width, height, header)
            for server in servers + ([before, now] if before else []):
                server.call(op="load", list=list_file)
            threads("%d x %d" % (width, height), paths, list_file, workers_list,
                    max(3, args.repeat // 4), before, now, servers, drops)
    finally:
        for server in servers + ([before, now] if before else []):
            server.close()
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
