"""The zelto-cbf command: info, verify, preview and convert CBF files.

    zelto-cbf info FILE...              what each file holds
    zelto-cbf verify FILE...            MD5 and a full decode; status 1 if any fails
    zelto-cbf preview FILE... -o OUT.png   one frame, or a contact sheet of several
    zelto-cbf convert FILE... -o OUT    CBF <-> .npy; many CBF <-> one zarr or HDF5 store
    zelto-cbf refs FILE... -o RUN.json  the files as one zarr array, read in place
    zelto-cbf stack --max OUT.png [--mean OUT.png] FILE...   with dask

-j N reads N files at a time; batches show their progress on a terminal.
"""
from __future__ import absolute_import, division, print_function

import argparse
import os
import sys

from . import series
from .atomic import write_atomically
from .convert import HDF5_COMPRESSIONS, cbf_to_npy, npy_to_cbf
from .errors import CBFError
from .many import thread_map, usable_cpus
from .preview import preview_levels, sheet_of_tiles, tile_side
from .png import encode_png, write_png
from .progress import Progress
from .reader import read_cbf
from .statistics import frame_statistics
from .store_commands import (check_store_output, convert_from_store, convert_to_store,
                             is_store, write_references)

PROGRAM = "zelto-cbf"
# What a command reports as a failure of one file rather than a crash.
FILE_FAULTS = (CBFError, IOError, OSError, ImportError)


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    if not getattr(args, "command", None):
        parser.print_help(sys.stderr)
        return 2
    try:
        return args.command(args)
    except MemoryError as e:
        # Raised where no one file was to blame (a sheet, a stack): what the
        # command was making, or else its files.
        say("%s: %s" % (PROGRAM, out_of_memory(_what_was_made(args), e)), sys.stderr)
        return 1
    except FILE_FAULTS + (ValueError,) as e:
        say("%s: %s" % (PROGRAM, e), sys.stderr)
        return 1


def out_of_memory(path, error):
    """The CBFError a MemoryError while handling ``path`` is reported as."""
    detail = str(error)
    return CBFError("%s: not enough memory%s" % (path, " (%s)" % detail if detail else ""))


def naming_memory(function):
    """function(path), a MemoryError in it raised as a CBFError naming the path."""
    def guarded(path):
        try:
            return function(path)
        except MemoryError as e:
            raise out_of_memory(path, e)
    return guarded


def _what_was_made(args):
    if getattr(args, "output", None):
        return args.output
    if len(args.files) == 1:
        return args.files[0]
    return "%s and %d other files" % (args.files[0], len(args.files) - 1)


def say(text, stream=None):
    """Prints a line whatever the stream's encoding can show; the rest is escaped.

    Headers are latin-1 and file names anything, while a pipe on Python 2.7
    or a C locale on 3.6 takes ASCII alone.
    """
    stream = stream or sys.stdout
    encoding = getattr(stream, "encoding", None) or "ascii"
    if not isinstance(text, type(u"")):
        text = text.decode(encoding, "replace")
    print(text.encode(encoding, "backslashreplace").decode(encoding), file=stream)


def build_parser():
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(title="commands")

    def command(name, function, help_text, many=True):
        sub = commands.add_parser(name, help=help_text, description=help_text)
        sub.set_defaults(command=function)
        sub.add_argument("files", nargs="+", metavar="FILE")
        if many:
            sub.add_argument("-j", "--jobs", type=positive, default=1, metavar="N",
                             help="files read at a time (default: 1)")
        return sub

    info = command("info", run_info, "name, size, element type, counts and header of each file")
    info.add_argument("--no-verify", dest="verify", action="store_false",
                      help="skip the MD5 check")
    command("verify", run_verify, "check each file's MD5 and decode it whole")
    preview = command("preview", run_preview,
                      "a grey PNG of a frame, or a contact sheet of several")
    preview.add_argument("-o", "--output", required=True, metavar="OUT.png")
    preview.add_argument("--size", type=positive, default=1024, metavar="PIXELS",
                         help="longest side of the PNG (default: %(default)s)")
    convert = command("convert", run_convert,
                      "CBF to .npy, .npy to CBF, many CBF files to one zarr or HDF5 "
                      "store, or a store back to CBF files")
    convert.add_argument("-o", "--output", required=True, metavar="OUT",
                         help="a .npy or .cbf file for one FILE, a .zarr folder or a .h5 "
                              "file for a store of every FILE, or else a folder for one "
                              "output per FILE (or per frame of a store FILE)")
    convert.add_argument("--compression", choices=HDF5_COMPRESSIONS,
                         help="of a store: zarr zstd (default), lz4 or none, after the "
                              "byte-offset stream; HDF5 lz4 or zstd after a bitshuffle "
                              "(default lz4, with hdf5plugin), gzip (default without "
                              "it) or none")
    convert.add_argument("--no-verify", dest="verify", action="store_false",
                         help="skip the MD5 check of the CBF files read")
    refs = command("refs", run_refs, "a reference set (JSON) that opens the files as one "
                   "zarr array, read in place through fsspec")
    refs.add_argument("-o", "--output", required=True, metavar="RUN.json")
    _add_stack(commands, command)
    return parser


def _add_stack(commands, command):
    """The stack command, where dask imports."""
    if not series.dask_available():
        return
    stack = command("stack", run_stack,
                    "per-pixel maximum and mean of a run of frames, as PNGs, with dask")
    stack.add_argument("--max", dest="max_png", metavar="OUT.png")
    stack.add_argument("--mean", dest="mean_png", metavar="OUT.png")
    stack.add_argument("--scheduler", metavar="ADDRESS",
                       help="a dask scheduler to run on (default: N local worker "
                            "processes, from -j)")


def positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError("need a positive whole number, got %r" % text)
    return value


def in_threads(function, files, jobs, label):
    """function(file) for each file on ``jobs`` threads, with progress; in order.

    A MemoryError stops the batch as a CBFError naming the file.
    """
    with Progress(len(files), label) as progress:
        return thread_map(naming_memory(function), files, jobs, progress.update)


# ---------------------------------------------------------------- info

def run_info(args):
    reports = in_threads(lambda path: describe(path, args.verify), args.files, args.jobs,
                         "info")
    say("\n".join(reports))
    return 0


def describe(path, verify=True):
    """The info command's text for one file."""
    image = read_cbf(path, verify)
    lines = [path, "  name: %s" % image.name]
    for index, (section, frame) in enumerate(zip(image.sections, image.frames)):
        if len(image.sections) > 1:
            lines.append("  binary section %d of %d:" % (index + 1, len(image.sections)))
        raw = section.count * section.element_type.bits // 8
        lines.append("  dimensions: %d x %d (columns x rows), %s"
                     % (section.width, section.height, section.element_type.name))
        lines.append("  sizes: %d pixels, %d raw bytes, %d stream bytes (ratio %.2f), "
                     "file %d bytes" % (section.count, raw, section.stream_size,
                                        raw / max(1, section.stream_size),
                                        os.path.getsize(path)))
        stats = frame_statistics(frame)
        mean = "none" if stats.mean is None else "%.4g" % stats.mean
        lines.append("  counts: min %s, max %s, mean %s of the unmasked; %d masked "
                     "(negative)" % (stats.low, stats.high, mean, stats.masked))
    if image.header:
        lines.append("  header:")
        for key, value in image.header.items():
            unit = image.header.units.get(key)
            lines.append("    %s: %s%s" % (key, _shown(value), " " + unit if unit else ""))
    return "\n".join(lines)


def _shown(value):
    if isinstance(value, tuple):
        return "(%s)" % ", ".join("%g" % v for v in value)
    return "%s" % (value,)


# ---------------------------------------------------------------- verify

def run_verify(args):
    results = in_threads(verify_one, args.files, args.jobs, "verify")
    for ok, line in results:
        say(line)
    failed = sum(1 for ok, _ in results if not ok)
    if len(results) > 1:
        say("%d of %d files verified%s" % (len(results) - failed, len(results),
                                             ", %d failed" % failed if failed else ""))
    return 1 if failed else 0


def verify_one(path):
    """(ok, line) for one file: its MD5 and a full decode of every section."""
    try:
        image = naming_memory(read_cbf)(path)
    except FILE_FAULTS as e:
        return False, "FAIL  %s: %s" % (path, _without_path(path, e))
    checked = all("content-md5" in section.mime for section in image.sections)
    return True, "OK    %s: %d x %d %s, %s" % (
        path, image.width, image.height, image.element_type,
        "MD5 matches" if checked else "no MD5 stated, decoded whole")


def _without_path(path, error):
    text = str(error)
    prefix = "%s: " % path
    return text[len(prefix):] if text.startswith(prefix) else text


# ---------------------------------------------------------------- preview

def run_preview(args):
    side = tile_side(len(args.files), args.size) if len(args.files) > 1 else args.size

    def tile(path):
        image = read_cbf(path)
        return (preview_levels(image.frame, image.width, image.height, side),
                len(image.frames))

    tiles, sections = zip(*in_threads(tile, args.files, args.jobs, "preview"))
    for path, count in zip(args.files, sections):
        if count > 1:
            say("%s: %s holds %d binary sections; the preview shows the first"
                % (PROGRAM, path, count), sys.stderr)
    width, height, rows = tiles[0] if len(tiles) == 1 else sheet_of_tiles(tiles)
    write_png(args.output, width, height, rows)
    say("%s: %d x %d, %d frame%s" % (args.output, width, height, len(tiles),
                                       "s" if len(tiles) > 1 else ""))
    return 0


# ---------------------------------------------------------------- convert

def run_refs(args):
    frames = write_references(args.files, args.output, args.jobs)
    say("%s: %d frames" % (args.output, frames))
    return 0


def run_convert(args):
    output = args.output
    if len(args.files) == 1 and is_store(args.files[0]) and not is_store(output):
        targets = convert_from_store(args.files[0], output, _check_targets)
        say("%s -> %s: %d frames" % (args.files[0], output, len(targets)))
        return 0
    if is_store(output):
        check_store_output(args.files, output)
        _check_targets(args.files, [output])
        frames = convert_to_store(args.files, output, args.compression, args.jobs,
                                  args.verify)
        say("%s: %d frames" % (output, frames))
        return 0
    if args.compression:
        raise ValueError("--compression is for a store (-o .zarr or .h5)")
    one_file = output.lower().endswith((".npy", ".cbf"))
    if one_file and len(args.files) > 1:
        raise ValueError("-o %s names one file, for one FILE, but %d are given: name a "
                         "folder, or an HDF5 file (.h5)" % (output, len(args.files)))
    targets = [output] if one_file else [os.path.join(output, _converted_name(path))
                                         for path in args.files]
    _check_targets(args.files, targets)
    if not one_file and not os.path.isdir(output):
        os.makedirs(output)
    target_of = dict(zip(args.files, targets))
    in_threads(lambda source: convert_one(source, target_of[source], args.verify),
               args.files, args.jobs, "convert")
    for source, target in zip(args.files, targets):
        say("%s -> %s" % (source, target))
    return 0


def _check_targets(sources, targets):
    """ValueError before anything is written if one output would replace another, or an input."""
    written = {}
    inputs = set(os.path.realpath(path) for path in sources)
    for source, target in zip(sources, targets):
        where = os.path.realpath(target)
        if where in written:
            raise ValueError("%s and %s would both be written as %s"
                             % (written[where], source, target))
        if where in inputs:
            raise ValueError("%s would be written over %s, one of the FILEs given"
                             % (source, target))
        written[where] = source


def _converted_name(path):
    stem, suffix = os.path.splitext(os.path.basename(path))
    return stem + (".cbf" if suffix.lower() == ".npy" else ".npy")


def convert_one(source, target, verify=True):
    if source.lower().endswith(".npy"):
        if target.lower().endswith(".npy"):
            raise ValueError("%s -> %s: one of them must be a CBF file" % (source, target))
        npy_to_cbf(source, target)
    elif target.lower().endswith(".npy"):
        cbf_to_npy(source, target, verify)
    else:
        raise ValueError("%s -> %s: convert writes .npy from CBF, CBF from .npy, or an "
                         "HDF5 stack (.h5)" % (source, target))


# ---------------------------------------------------------------- stack

def run_stack(args):
    """Per-pixel maximum and mean of a run, as PNGs, each written whole or not at all."""
    import dask
    from .cluster import scheduler
    if not (args.max_png or args.mean_png):
        raise ValueError("stack: give --max OUT.png, --mean OUT.png or both")
    run = series.open_series(args.files)
    wanted = [(path, reduce) for path, reduce in
              [(args.max_png, run.max), (args.mean_png, run.mean)] if path]
    with scheduler(args.scheduler, _local_workers(args)):
        results = dask.compute(*[reduce(axis=0) for _, reduce in wanted])
    for (path, _), frame in zip(wanted, results):
        write_atomically(path, encode_png(*preview_levels(frame, frame.shape[1],
                                                          frame.shape[0])))
        say("%s: %d frames, %d x %d" % (path, run.shape[0], run.shape[2], run.shape[1]))
    return 0


def _local_workers(args):
    """-j, but no more worker processes than the CPUs this process may run on."""
    if args.scheduler:
        return args.jobs
    cpus = usable_cpus()
    if args.jobs <= cpus:
        return args.jobs
    say("%s stack: -j %d is more than the %d CPU%s here; starting %d worker process%s"
        % (PROGRAM, args.jobs, cpus, "s" if cpus > 1 else "", cpus,
           "es" if cpus > 1 else ""), sys.stderr)
    return cpus
