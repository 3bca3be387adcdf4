"""Speed of the array-store routes, each beside what it is measured against.

    python3 python/bench/bench_stores.py [--repeat N] [--frames N] [--size WxH] [--kinds ...]

One thread throughout, files in the page cache, synthetic frames of each
kind (make_frame):
  1. reading one frame from a zarr folder store chunked a frame a chunk:
     ByteOffset(entropy="zstd", level=1) against blosc bitshuffle+LZ4 and
     bitshuffle+zstd (one blosc thread), with the bytes a pixel of each;
  2. reading a run through references() and open_references() against
     read_many(paths, workers=1), with and without the MD5 check;
  3. cbf_to_zarr(compression="none"), as `convert -o run.zarr --compression
     none` runs it, with and without the MD5 check, against copying the files;
  4. every store convert writes (zarr byte-offset and blosc, HDF5 with each
     compression whose filter runs): the run written with --jobs workers,
     then read back frame by frame with zarr or h5py alone, one thread,
     against the zarr byte-offset route.
Every figure is a median of repeated runs, the routes taking turns; compare
the ratios, which come from one run. Pin it (taskset) to a quiet core
(part 4 with --jobs N: to N quiet cores).
"""
from __future__ import division, print_function

import argparse
import os
import shutil
import sys
import tempfile

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

import numcodecs  # noqa: E402
import numcodecs.blosc  # noqa: E402
import zarr  # noqa: E402

import zelto_cbf  # noqa: E402
from zelto_cbf.synthetic import make_frame  # noqa: E402
from zelto_cbf.stores.zarr_store import cbf_to_zarr  # noqa: E402

from bench_cbf import median_seconds  # noqa: E402


def store_of(folder, name, frames, compressor):
    path = os.path.join(folder, name)
    array = zarr.open(path, mode="w", shape=frames.shape, chunks=(1,) + frames.shape[1:],
                      dtype=frames.dtype, compressor=compressor)
    array[...] = frames
    chunk_bytes = sum(os.path.getsize(os.path.join(path, c)) for c in os.listdir(path)
                      if not c.startswith("."))
    return zarr.open(path, mode="r"), chunk_bytes / frames.size


def frame_reads(folder, frames, repeat):
    blosc = dict(shuffle=numcodecs.Blosc.BITSHUFFLE, blocksize=0)
    routes = [("ByteOffset zstd 1", zelto_cbf.ByteOffset(entropy="zstd", level=1)),
              ("ByteOffset lz4", zelto_cbf.ByteOffset(entropy="lz4")),
              ("blosc bitshuffle+lz4", numcodecs.Blosc("lz4", 5, **blosc)),
              ("blosc bitshuffle+zstd 1", numcodecs.Blosc("zstd", 1, **blosc))]
    stores = [(name,) + store_of(folder, "%d.zarr" % i, frames, codec)
              for i, (name, codec) in enumerate(routes)]
    for _, array, _ in stores:
        assert (array[1] == frames[1]).all()
    middle = len(frames) // 2
    seconds = median_seconds([lambda a=array: a[middle] for _, array, _ in stores], repeat)
    reference = seconds[2]
    for (name, _, per_pixel), spent in zip(stores, seconds):
        print("  %-26s %6.2f ms  %5.3f bytes/pixel  %5.2fx blosc bitshuffle+lz4's speed"
              % (name, 1e3 * spent, per_pixel, reference / spent))


def run_reads(paths, repeat):
    refs = zelto_cbf.references(paths)
    unchecked = zelto_cbf.open_references(refs, verify=False)
    checked = zelto_cbf.open_references(refs)
    assert (checked[0] == zelto_cbf.read_cbf(paths[0]).frame).all()
    calls = [lambda: zelto_cbf.read_many(paths, workers=1, verify=False),
             lambda: unchecked[...],
             lambda: zelto_cbf.read_many(paths, workers=1),
             lambda: checked[...]]
    many, through_refs, many_checked, through_refs_checked = median_seconds(calls, repeat)
    for label, spent, against in [
            ("read_many(workers=1, verify=False)", many, None),
            ("open_references(verify=False), whole run", through_refs, many),
            ("read_many(workers=1), MD5 checked", many_checked, None),
            ("open_references, MD5 checked", through_refs_checked, many_checked)]:
        print("  %-42s %7.1f ms%s" % (label, 1e3 * spent, "" if against is None else
                                      "  %5.2fx read_many's speed" % (against / spent)))


def conversions(folder, paths, repeat):
    copies = os.path.join(folder, "copies")
    os.mkdir(copies)
    store = os.path.join(folder, "run.zarr")

    def copy_files():
        for path in paths:
            shutil.copyfile(path, os.path.join(copies, os.path.basename(path)))

    def convert(verify):
        def run():
            shutil.rmtree(store, ignore_errors=True)
            cbf_to_zarr(paths, store, compression="none", workers=1, verify=verify)
        return run

    copy, checked, unchecked = median_seconds([copy_files, convert(True), convert(False)],
                                              repeat)
    total = sum(os.path.getsize(p) for p in paths)
    print("  copy the files                      %7.1f ms  %6.0f MB/s"
          % (1e3 * copy, total / copy / 1e6))
    for name, spent in (("MD5 checked", checked), ("--no-verify", unchecked)):
        print("  convert -o run.zarr, none, %-11s%7.1f ms  %5.2fx the copy's speed"
              % (name, 1e3 * spent, copy / spent))


def store_routes(folder, paths, repeat, jobs):
    import h5py
    from zelto_cbf.stores.convert import cbf_to_hdf5
    routes = [("zarr byte-offset zstd", "run.zarr", dict(codec="byte-offset")),
              ("zarr blosc lz4", "run.zarr", dict(codec="blosc")),
              ("zarr blosc zstd", "run.zarr", dict(codec="blosc", compression="zstd"))]
    for compression in ("lz4", "zstd", "gzip"):
        routes.append(("HDF5 %s" % compression, "run.h5", dict(compression=compression)))
    pixels = len(paths) * zelto_cbf.read_cbf(paths[0]).frame.size
    reference = None
    for name, target, options in routes:
        target = os.path.join(folder, target)

        def write():
            shutil.rmtree(target, ignore_errors=True)
            if os.path.exists(target):
                os.remove(target)
            if target.endswith(".zarr"):
                cbf_to_zarr(paths, target, workers=jobs, **options)
            else:
                cbf_to_hdf5(paths, target, workers=jobs, **options)
        try:
            written = median_seconds([write], repeat)[0]
        except ImportError as e:
            print("  %-22s not here: %s" % (name, e))
            continue
        if target.endswith(".zarr"):
            data = zarr.open_group(target, mode="r")["data"]
            read = lambda: [data[i] for i in range(data.shape[0])]  # noqa: E731
            stored = sum(os.path.getsize(os.path.join(target, "data", c))
                         for c in os.listdir(os.path.join(target, "data"))
                         if not c.startswith("."))
            how = ""
        else:
            f = h5py.File(target, "r")
            data = f["data"]
            out = numpy.empty(data.shape[1:], data.dtype)
            read = lambda: [data.read_direct(out, numpy.s_[i])  # noqa: E731
                            for i in range(data.shape[0])]
            stored = os.path.getsize(target)
            how = "  filters %s" % dict(data._filters)
        spent = median_seconds([read], repeat)[0]
        if reference is None:
            reference = (written, spent)
        print("  %-22s %5.3f bytes/pixel  write %6.1f frames/s (%4.2fx)  read %6.1f "
              "frames/s (%4.2fx)%s" % (name, stored / pixels, len(paths) / written,
                                       reference[0] / written, len(paths) / spent,
                                       reference[1] / spent, how))
        if not target.endswith(".zarr"):
            f.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=15)
    parser.add_argument("--frames", type=int, default=16)
    parser.add_argument("--size", default="2463x2527", help="WIDTHxHEIGHT")
    parser.add_argument("--kinds", nargs="+", default=["detector", "bright"])
    parser.add_argument("--parts", nargs="+", type=int, default=[1, 2, 3, 4])
    parser.add_argument("--jobs", type=int, default=1, help="convert's workers in part 4")
    args = parser.parse_args()
    width, height = (int(n) for n in args.size.split("x"))
    numcodecs.blosc.set_nthreads(1)
    numcodecs.blosc.use_threads = False
    for kind in args.kinds:
        folder = tempfile.mkdtemp()
        try:
            frames = numpy.stack([make_frame(width, height, seed=seed, kind=kind)
                                  for seed in range(1, args.frames + 1)])
            paths = []
            for index, frame in enumerate(frames):
                path = os.path.join(folder, "frame_%04d.cbf" % index)
                zelto_cbf.write_cbf(path, frame)
                paths.append(path)
            stream = zelto_cbf.read_cbf(paths[0]).stream_size
            print("%s frames, %d x %d, %.3f stream bytes/pixel, %d frames, median of %d:"
                  % (kind, width, height, stream / frames[0].size, len(paths), args.repeat))
            if 1 in args.parts:
                print(" 1. one frame from a zarr folder store")
                frame_reads(folder, frames, args.repeat)
            if 2 in args.parts:
                print(" 2. the run through references")
                run_reads(paths, max(3, args.repeat // 3))
            if 3 in args.parts:
                print(" 3. CBF files to a zarr folder store")
                conversions(folder, paths, max(3, args.repeat // 3))
            if 4 in args.parts:
                print(" 4. the run written as each store (%d workers) and read back"
                      % args.jobs)
                store_routes(folder, paths, max(3, args.repeat // 3), args.jobs)
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    main()
