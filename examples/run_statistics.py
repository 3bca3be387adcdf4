"""Per-pixel maximum and mean of a run of CBF frames, on dask, with a PNG of each.

    python run_statistics.py [FILE... | PATTERN] [--out DIR] [--workers N]
                             [--scheduler ADDRESS] [--frames N] [--size WxH]

Without files it first writes a seeded synthetic run of --frames frames
(default 16) of --size pixels (default 1475x1679) into DIR (default
./zelto-run). The frames are read by
zelto_cbf.open_series in dask worker processes: --workers local ones
(default 2), or those of the scheduler at ADDRESS, which must see the files
at the same paths. Writes DIR/max.png and DIR/mean.png and prints the
run's figures.
"""
from __future__ import absolute_import, division, print_function

import argparse
import os
import sys

try:
    import zelto_cbf
    from dask.distributed import Client
except ImportError as e:
    sys.exit("run_statistics: %s; it needs zelto, zelto_cbf, dask and "
             "dask.distributed" % e)

from cbf_demo import parse_size
from zelto_cbf.cluster import local_cluster
from zelto_cbf.png import write_png
from zelto_cbf.preview import preview_levels
from zelto_cbf.synthetic import make_frame

def main(argv=None):
    args = parse_arguments(argv)
    if not os.path.isdir(args.out):
        os.makedirs(args.out)
    sources = args.files or write_synthetic_run(args.out, args.frames, args.size)
    sources = sources[0] if len(sources) == 1 else sources
    if args.scheduler:
        client, cluster = Client(args.scheduler), None
    else:
        cluster = local_cluster(args.workers)
        client = Client(cluster)
    try:
        series = zelto_cbf.open_series(sources)
        maximum, mean = client.compute([series.max(axis=0), series.mean(axis=0)], sync=True)
    except (zelto_cbf.CBFError, IOError, OSError) as e:
        print("run_statistics: %s" % e, file=sys.stderr)
        return 1
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print("%d frames of %d x %d (%s), on %s" % (
        series.shape[0], series.shape[2], series.shape[1], series.dtype,
        args.scheduler or "%d local worker processes" % args.workers))
    shown = mean[mean >= 0]
    print("per-pixel maximum: up to %d; mean: %.3f over the unmasked pixels"
          % (maximum.max(), shown.mean() if shown.size else float("nan")))
    for name, frame in (("max", maximum), ("mean", mean)):
        path = os.path.join(args.out, name + ".png")
        write_png(path, *preview_levels(frame, frame.shape[1], frame.shape[0]))
        print("wrote %s" % path)
    return 0


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="*", help="CBF files, or one glob pattern")
    parser.add_argument("--out", default="zelto-run")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--scheduler", help="address of a dask scheduler to use")
    parser.add_argument("--frames", type=int, default=16,
                        help="frames of the synthetic run (default: %(default)s)")
    parser.add_argument("--size", default="1475x1679", type=parse_size,
                        help="WIDTHxHEIGHT of the synthetic frames (default: %(default)s)")
    return parser.parse_args(argv)


def write_synthetic_run(folder, frames, size):
    paths = []
    for index in range(frames):
        path = os.path.join(folder, "synthetic_%04d.cbf" % index)
        zelto_cbf.write_cbf(path, make_frame(size[0], size[1], seed=index + 1),
                            header={"Exposure_time": "0.1 s"}, name="synthetic_%04d" % index)
        paths.append(path)
    return paths


if __name__ == "__main__":
    sys.exit(main())
