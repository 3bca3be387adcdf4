"""Write, read back and preview a CBF detector image with zelto_cbf.

    python cbf_demo.py [--out DIR] [--size WxH] [--kind detector|bright]
                       [--seed N] [--no-numpy]
    python cbf_demo.py FILE.cbf [--out DIR] [--no-numpy]

Without FILE it makes a seeded synthetic frame, writes it as a CBF file in
DIR (default ./zelto-demo), reads it back and checks that it is unchanged.
With FILE it reads that file instead and writes nothing but the preview.
Either way it prints the header, the sizes and the timings, checks that the
frame survives an encode and decode, and writes a PNG preview into DIR.
Exits with status 1 on any mismatch or unreadable file.
"""
from __future__ import absolute_import, division, print_function

import argparse
import os
import sys
import timeit

try:
    import zelto
    import zelto_cbf
except ImportError as e:
    sys.exit("cbf_demo: %s; install zelto (pip install .) or put the folders "
             "holding zelto and zelto_cbf on PYTHONPATH" % e)

from zelto_cbf import preview, synthetic
from zelto_cbf.reader import read_streams

REPEAT = 5
DEMO_HEADER = zelto_cbf.CBFHeader(
    [("Detector", "synthetic 6M, 5 x 12 modules"),
     ("Pixel_size", (172e-6, 172e-6)),
     ("Exposure_time", 0.1),
     ("Wavelength", 0.9763),
     ("Detector_distance", 0.3),
     ("Beam_xy", (1280.7, 1213.0))],
    units={"Pixel_size": "m", "Exposure_time": "s", "Wavelength": "A",
           "Detector_distance": "m", "Beam_xy": "pixels"})


def main(argv=None):
    args = parse_arguments(argv)
    if not os.path.isdir(args.out):
        os.makedirs(args.out)
    try:
        if args.file:
            ok = show_file(args)
        else:
            ok = round_trip(args)
    except (zelto_cbf.CBFError, IOError, OSError) as e:
        print("cbf_demo: %s" % e, file=sys.stderr)
        return 1
    print("result: %s" % ("ok" if ok else "MISMATCH"))
    return 0 if ok else 1


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("file", nargs="?", help="a CBF file to read instead of a synthetic one")
    parser.add_argument("--out", default="zelto-demo",
                        help="folder for the CBF file and the preview (default: %(default)s)")
    parser.add_argument("--size", default="2463x2527", type=parse_size,
                        help="synthetic frame's WIDTHxHEIGHT (default: %(default)s)")
    parser.add_argument("--kind", default="detector", choices=["detector", "bright"])
    parser.add_argument("--seed", default=1, type=int)
    parser.add_argument("--no-numpy", dest="use_numpy", action="store_false",
                        help="use array.array even where numpy imports")
    parser.set_defaults(use_numpy=None)
    return parser.parse_args(argv)


def parse_size(text):
    try:
        width, height = [int(n) for n in text.lower().split("x")]
    except ValueError:
        raise argparse.ArgumentTypeError("size must be WIDTHxHEIGHT, got %r" % text)
    if width < 1 or height < 1:
        raise argparse.ArgumentTypeError("size must be positive, got %r" % text)
    return width, height


def round_trip(args):
    width, height = args.size
    frame = synthetic.make_frame(width, height, args.seed, args.kind, args.use_numpy)
    path = os.path.join(args.out, "%s_%dx%d.cbf" % (args.kind, width, height))
    timings = {}
    timings["write"], file_size = timed(zelto_cbf.write_cbf, path, frame, width, height,
                                        DEMO_HEADER, "synthetic_%s" % args.kind)
    timings["read"], image = timed(read, path, args.use_numpy)
    print("wrote %s" % path)
    ok = report(path, image, file_size, timings, args.out)
    if not same_frame(frame, image.frame):
        print("MISMATCH: the frame read back differs from the one written")
        ok = False
    if image.header != DEMO_HEADER:
        print("MISMATCH: header read back %r, written %r" % (image.header, DEMO_HEADER))
        ok = False
    return ok


def show_file(args):
    timings = {}
    timings["read"], image = timed(read, args.file, args.use_numpy)
    return report(args.file, image, os.path.getsize(args.file), timings, args.out)


def read(path, use_numpy):
    return zelto_cbf.read_cbf(path, use_numpy=use_numpy)


def report(path, image, file_size, timings, out_dir):
    """Prints the header, sizes and timings, writes the preview; False on a codec mismatch."""
    # The stream as read_cbf saw it: a .gz or .bz2 file's expanded.
    stream = read_streams(path, verify=False).frame
    count = image.width * image.height
    out = bytearray(4 * count)
    timings["decode"], consumed = timed(zelto.decode_cbf_into, count, stream, out)
    timings["encode"], encoded = timed(zelto.encode_cbf, count, out)
    # Another writer's stream may differ from zelto's and still be right.
    ok = consumed == image.stream_size and zelto.decode_cbf(count, encoded) == bytes(out)
    if not ok:
        print("MISMATCH: decoding and encoding again do not give the same frame")

    print("data block: %s" % image.name)
    for line in image.header.lines:
        print("  # %s" % line)
    print("binary section:")
    for key, value in image.mime.items():
        print("  %s: %s" % (key, value))
    raw_size = 4 * count
    print("sizes: %d x %d = %d pixels, %d raw bytes, %d stream bytes (ratio %.2f), "
          "file %d bytes" % (image.width, image.height, count, raw_size, image.stream_size,
                             raw_size / max(1, image.stream_size), file_size))
    shown = ["%s %.1f ms" % (name, 1000 * timings[name])
             for name in ("encode", "decode", "read", "write") if name in timings]
    print("timings (median of %d): %s" % (REPEAT, ", ".join(shown)))
    stem = os.path.basename(path)
    for suffix in (".gz", ".bz2", ".xz", ".cbf"):
        if stem.lower().endswith(suffix):
            stem = stem[:-len(suffix)]
    preview_path = os.path.join(out_dir, stem + ".png")
    size = preview.write_preview(preview_path, [(image.frame, image.width, image.height)])
    print("preview: %s (%d x %d)" % (preview_path, size[0], size[1]))
    return ok


def timed(function, *args):
    """(median seconds of REPEAT calls, the last call's result): this is a shared machine."""
    times = []
    for _ in range(REPEAT):
        start = timeit.default_timer()
        result = function(*args)
        times.append(timeit.default_timer() - start)
    return sorted(times)[REPEAT // 2], result


def same_frame(a, b):
    if hasattr(a, "shape"):
        return a.shape == b.shape and bool((a == b).all())
    return a == b


if __name__ == "__main__":
    sys.exit(main())
