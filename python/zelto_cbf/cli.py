"""The zelto-cbf command: info, verify, preview and convert CBF files.

    zelto-cbf info FILE...              what each file holds
    zelto-cbf verify FILE...            MD5 and a full decode; status 1 if any fails
    zelto-cbf preview FILE... -o OUT.png   one frame, or a contact sheet of several
    zelto-cbf convert FILE... -o OUT    CBF <-> .npy; many CBF <-> one zarr or HDF5 store
    zelto-cbf refs FILE... -o RUN.json  the files as one zarr array, read in place
    zelto-cbf stack --max OUT [--mean OUT] FILE...   with dask; .png, .npy, .h5 or .cbf
    zelto-cbf view FILE...|DIR|RUN.json  the browser viewer, served to this machine

-j N reads N files at a time (stack: N dask worker processes; convert of a store
back to CBF files: N worker processes); batches show their progress on a terminal.
dask, h5py and the array stores are imported by the commands that use them.
"""
from __future__ import absolute_import, division, print_function

import argparse
import os
import sys
import threading

from .atomic import write_atomically
from .errors import CBFError
from .many import batch_size, default_workers, thread_map, usable_cpus
from .outputs import check_output_folder, check_outputs, output_folder
from .contact_sheet import draw_sheet, sheet_layout, tile_levels
from .preview import CONTRASTS, preview_levels
from .png import encode_png, write_png
from .progress import Progress
from .stores.ranged_reads import DEFAULT_RETRIES, DEFAULT_TIMEOUT
from .reader import read_cbf, verify_paths
from .sources import COMPRESSED_SUFFIXES, COMPRESSIONS, compression_of_name, compression_suffix
from .statistics import frame_statistics
from .terminal import escaped

PROGRAM = "zelto-cbf"
# What convert writes, by the suffix of -o; anything else is a folder.
CONVERT_SUFFIXES = (".npy", ".cbf", ".zarr", ".h5", ".hdf5", ".hdf", ".nxs")
# The names of a CBF file convert writes: plain, or in the compression the
# suffix names.
CBF_NAMES = (".cbf",) + tuple(".cbf" + suffix for suffix in COMPRESSED_SUFFIXES)
CBF_COMPRESSIONS = tuple(name for _, name in COMPRESSIONS)
LEVELS_HELP = "gzip 1-9 (default 6), bzip2 1-9 (default 9), xz 0-9 (default 6)"
# What a file's name loses before a new suffix: a.cbf.gz gives a.npy.
CBF_SUFFIXES = (".cbf",) + tuple(".cbf" + suffix for suffix in COMPRESSED_SUFFIXES)
STACK_SUFFIXES = (".png", ".npy", ".h5", ".hdf5") + CBF_SUFFIXES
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


def counted(count, noun):
    """"1 frame", "2 frames"."""
    return "%d %s%s" % (count, noun, "" if count == 1 else "s")


def say(text, stream=None):
    """Prints a line whatever the stream's encoding can show; the rest is escaped.

    Headers are latin-1 and file names anything, while a pipe on Python 2.7
    or a C locale on 3.6 takes ASCII alone. Control characters, which a
    file may hold to drive the terminal, are escaped wherever it prints.
    """
    stream = stream or sys.stdout
    encoding = getattr(stream, "encoding", None) or "ascii"
    if not isinstance(text, type(u"")):
        text = text.decode(encoding, "replace")
    text = escaped(text)
    print(text.encode(encoding, "backslashreplace").decode(encoding), file=stream)


EXAMPLES = {
    None: """examples:
  zelto-cbf info frame_0001.cbf
  zelto-cbf verify -j 8 run/*.cbf
  zelto-cbf preview frame_0001.cbf -o frame.png
  zelto-cbf convert -j 8 run/*.cbf -o run.zarr
  zelto-cbf stack -j 8 --max max.png run/*.cbf

'zelto-cbf COMMAND --help' shows each command's options and examples.""",
    "info": """examples:
  zelto-cbf info frame_0001.cbf
  zelto-cbf info --no-verify -j 8 run/*.cbf.gz""",
    "verify": """examples:
  zelto-cbf verify frame_0001.cbf
  zelto-cbf verify -j 8 run/*.cbf     # status 1 if any file fails""",
    "preview": """examples:
  zelto-cbf preview frame_0001.cbf -o frame.png
  zelto-cbf preview frame_0001.cbf -o frame.png --size 600 --max 30
  zelto-cbf preview run/frame_000[1-9].cbf -o sheet.png   # a labelled contact sheet""",
    "convert": """examples:
  zelto-cbf convert frame_0001.cbf -o frame_0001.npy   # the frame alone, no header
  zelto-cbf convert frame_0001.npy -o frame_0001.cbf
  zelto-cbf convert -j 8 run/*.cbf -o run.zarr          # the streams and every header
  zelto-cbf convert -j 8 run/*.cbf -o run.zarr --codec blosc   # read by zarr alone
  zelto-cbf convert -j 8 run/*.cbf -o run.h5
  zelto-cbf convert -j 4 run.h5 -o frames/              # back to CBF files
  zelto-cbf convert frame_0001.cbf -o frame_0001.cbf.gz
  zelto-cbf convert -j 8 run/*.cbf -o packed/ --cbf-compression bzip2   # a.cbf.bz2 ...""",
    "refs": """examples:
  zelto-cbf refs run/*.cbf -o run.json
  zelto-cbf refs https://example.org/run/frame_0001.cbf ... -o run.json --timeout 10""",
    "stack": """examples:
  zelto-cbf stack --max max.png run/*.cbf
  zelto-cbf stack -j 8 --max max.npy --mean mean.cbf run/*.cbf
  zelto-cbf stack --scheduler tcp://host:8786 --mean mean.h5 run/*.cbf""",
    "view": """examples:
  zelto-cbf view run/                  # the folder's CBF files, in the default browser
  zelto-cbf view run/frame_000[1-9].cbf
  zelto-cbf view run.json              # a reference set (zelto-cbf refs)
  zelto-cbf view --port 8765 --no-open run/   # on host, after ssh -L 8765:127.0.0.1:8765 host""",
}
FILES_HELP = "CBF files (also gzip-, bzip2- or xz-compressed)"
JOBS_HELP = "files read at a time, on threads (default: 1)"


def build_parser():
    from zelto import __version__
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n")[0],
                                     epilog=EXAMPLES[None],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version="%(prog)s " + __version__,
                        help="show the version and exit")
    commands = parser.add_subparsers(title="commands")

    def command(name, function, help_text, files_help=FILES_HELP, jobs_help=JOBS_HELP):
        sub = commands.add_parser(name, help=help_text, description=help_text,
                                  epilog=EXAMPLES[name],
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
        sub.set_defaults(command=function)
        sub.add_argument("files", nargs="+", metavar="FILE", help=files_help)
        if jobs_help:
            sub.add_argument("-j", "--jobs", type=positive, default=1, metavar="N",
                             help=jobs_help)
        return sub

    info = command("info", run_info, "name, size, element type, counts and header of each file")
    info.add_argument("--no-verify", dest="verify", action="store_false",
                      help="skip the MD5 check")
    command("verify", run_verify, "check each file's MD5 and decode it whole")
    preview = command("preview", run_preview,
                      "a grey PNG of a frame, or a contact sheet of several")
    preview.add_argument("-o", "--output", required=True, metavar="OUT.png",
                         help="the PNG file to write")
    preview.add_argument("--size", type=positive, default=1024, metavar="PIXELS",
                         help="the PNG's longer side: a frame is shrunk (each pixel the "
                              "largest count it covers) or enlarged to it, a contact "
                              "sheet fitted to it (default: %(default)s)")
    preview.add_argument("--contrast", choices=CONTRASTS, default="log",
                         help="grey from the counts: log (the default) draws the "
                              "background, single photons included, dark grey and the "
                              "counts above it in a log scale, so that spots are bright; "
                              "linear stretches to the 99.5th percentile")
    preview.add_argument("--max", dest="top", type=float, metavar="COUNTS",
                         help="counts shown white (default: log, the median of the "
                              "spots, the pixels well above the background; linear, the "
                              "99.5th percentile)")
    convert = command("convert", run_convert,
                      "CBF to .npy, .npy or CBF to CBF (also gzip, bzip2 or xz), many "
                      "CBF files to one zarr or HDF5 store, or a store back to CBF files",
                      files_help="CBF or .npy files, or one zarr or HDF5 store",
                      jobs_help="files read at a time, on threads; for a store read back "
                                "to CBF files, worker processes (default: 1)")
    convert.add_argument("-o", "--output", required=True, metavar="OUT",
                         help="a .npy or .cbf (.cbf.gz, .cbf.bz2, .cbf.xz) file for one "
                              "FILE, a .zarr folder or a .h5 "
                              "file for a store of every FILE, or else a folder for one "
                              "output per FILE (or per frame of a store FILE)")
    convert.add_argument("--codec", choices=("byte-offset", "blosc"),
                         help="of a zarr store: byte-offset (default) keeps the files' "
                              "streams, read with zelto_cbf; blosc stores the values "
                              "through Blosc's bit shuffle, read with zarr and numcodecs "
                              "alone")
    convert.add_argument("--compression", metavar="NAME",
                         help="of a store: zarr zstd (default), lz4 or none after the "
                              "byte-offset stream, or with --codec blosc lz4 (default) or "
                              "zstd; HDF5 lz4 or zstd after a bit shuffle (bitshuffle's "
                              "filter, else Blosc's; default lz4), gzip after a byte "
                              "shuffle (default where neither filter runs) or none")
    convert.add_argument("--cbf-compression", choices=CBF_COMPRESSIONS,
                         help="of the CBF files written, each wrapped whole (named "
                              "NAME.cbf.gz, .cbf.bz2 or .cbf.xz in a folder); CBF FILEs "
                              "are then written again as CBF, not as .npy. An -o that "
                              "ends .cbf.gz, .cbf.bz2 or .cbf.xz says it alone")
    convert.add_argument("--level", type=int, metavar="N",
                         help="of --cbf-compression: " + LEVELS_HELP)
    convert.add_argument("--no-verify", dest="verify", action="store_false",
                         help="skip the MD5 check of the CBF files read")
    _add_force(convert, "an output already there, if it is of the kind written (a .npy, "
               "CBF or HDF5 file, a zarr store, a folder of CBF and .npy files only, "
               "replaced whole) and holds no FILE")
    refs = command("refs", run_refs, "a reference set (JSON) that opens the files as one "
                   "zarr array, read in place (zelto_cbf.open_references)",
                   files_help="CBF files, not compressed: paths, a glob or http(s) URLs")
    refs.add_argument("-o", "--output", required=True, metavar="RUN.json",
                      help="the reference set to write")
    _add_force(refs, "a reference set already there")
    refs.add_argument("--timeout", type=seconds, metavar="SECONDS[,SECONDS]",
                      help="for each http(s) request: to connect, then between bytes "
                           "(default: %g,%g); one number sets both" % DEFAULT_TIMEOUT)
    refs.add_argument("--retries", type=int, default=DEFAULT_RETRIES, metavar="N",
                      help="times a failed http(s) request is tried again, waiting "
                           "longer each time (default: %(default)s)")
    _add_stack(commands, command)
    _add_view(command)
    return parser


def _add_force(command, what):
    command.add_argument("--force", action="store_true",
                         help="replace %s; without it an output already there is refused" % what)


def _add_stack(commands, command):
    """The stack command; dask is imported when it runs, not to offer it."""
    stack = command("stack", run_stack,
                    "per-pixel maximum and mean of a run of frames, with dask: as a PNG "
                    "preview, or the frame itself as .npy, .h5 or .cbf (.cbf.gz ...)",
                    jobs_help="local dask worker processes (default: none, the run "
                              "computed in this process)")
    stack.add_argument("--max", dest="max_png", metavar="OUT",
                       help="write the per-pixel maximum: a .png preview, or the frame "
                            "as .npy, .h5 or .cbf (.cbf.gz ...)")
    stack.add_argument("--mean", dest="mean_png", metavar="OUT",
                       help="write the per-pixel mean, likewise (a .cbf file holds it "
                            "rounded to whole counts)")
    stack.add_argument("--scheduler", metavar="ADDRESS",
                       help="a dask scheduler to run on (default: in this process, or "
                            "with -j N on N local worker processes)")
    stack.set_defaults(jobs=None)


def _add_view(command):
    view = command("view", run_view, "the browser viewer of CBF files, a folder's or a "
                   "reference set's, served to this machine alone until Ctrl-C",
                   files_help="CBF files, one folder (its CBF files), or one reference "
                              "set (RUN.json, from refs)", jobs_help=None)
    view.add_argument("--port", type=port_number, default=0, metavar="N",
                      help="the port to listen on, on 127.0.0.1 (default: a free one)")
    view.add_argument("--no-open", dest="open", action="store_false",
                      help="print the page's URL without opening a browser")
    view.add_argument("--verbose", action="store_true",
                      help="one line on stderr for each request")


def port_number(text):
    value = int(text) if text.isdigit() else 0
    if not 0 < value < 65536:
        raise argparse.ArgumentTypeError("need a port from 1 to 65535, got %r" % text)
    return value


def positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError("need a positive whole number, got %r" % text)
    return value


def seconds(text):
    """--timeout: one number of seconds, or two separated by a comma."""
    parts = tuple(float(part) for part in text.split(","))
    return parts[0] if len(parts) == 1 else parts


def in_threads(function, files, jobs, label):
    """function(file) for each file on ``jobs`` threads, with progress; in order.

    A MemoryError stops the batch as a CBFError naming the file.
    """
    with Progress(len(files), label) as progress:
        return thread_map(naming_memory(function), files, jobs, progress.update)


def in_order(function, files, jobs, label, show, batches=False):
    """in_threads, calling show(result) for each file as soon as it and all before it are done.

    A pipe sees one line a file as the files finish, not all at the end.
    With ``batches``, ``function`` takes a list of files (as read_many
    shares them out) and gives a list of their results.
    """
    size = batch_size(files, default_workers(files, jobs)) if batches else 1
    chunks = [(start, files[start:start + size]) for start in range(0, len(files), size)]
    results, lock, shown = {}, threading.Lock(), [0]
    with Progress(len(files), label) as progress:
        def done(chunk):
            start, paths = chunk
            found = function(paths) if batches else [naming_memory(function)(paths[0])]
            with lock:
                progress.update(len(paths))
                results[start] = found
                while shown[0] in results:
                    shown_now = results[shown[0]]
                    for result in shown_now:
                        show(result)
                    sys.stdout.flush()
                    shown[0] += len(shown_now)
            return found
        return [result for found in thread_map(done, chunks, jobs) for result in found]


# ---------------------------------------------------------------- info

def run_info(args):
    """Each file's report as it is done; a file that fails is one line on stderr."""
    def report(path):
        try:
            return True, naming_memory(lambda p: describe(p, args.verify))(path)
        except FILE_FAULTS as e:
            text = str(e)
            return False, "%s: %s" % (PROGRAM, text if path in text else "%s: %s" % (path, e))

    def show(result):
        ok, text = result
        if not ok:
            sys.stdout.flush()
        say(text, None if ok else sys.stderr)

    results = in_order(report, args.files, args.jobs, "info", show)
    return 1 if any(not ok for ok, _ in results) else 0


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
    results = in_order(verify_lines, args.files, args.jobs, "verify",
                       lambda result: say(result[1]), batches=True)
    failed = sum(1 for ok, _ in results if not ok)
    if len(results) > 1:
        say("%d of %s verified%s" % (len(results) - failed, counted(len(results), "file"),
                                             ", %d failed" % failed if failed else ""))
    return 1 if failed else 0


def verify_lines(paths):
    """(ok, line) for each file: its MD5 and a full decode of every section."""
    lines = []
    for path, found in zip(paths, verify_paths(paths)):
        if isinstance(found, MemoryError):
            found = out_of_memory(path, found)
        if isinstance(found, FILE_FAULTS):
            lines.append((False, "FAIL  %s: %s" % (path, _without_path(path, found))))
            continue
        if isinstance(found, BaseException):
            raise found
        first = found[0]
        checked = all("content-md5" in section.mime for section in found)
        lines.append((True, "OK    %s: %d x %d %s, %s" % (
            path, first.width, first.height, first.element_type.name,
            "MD5 matches" if checked else "no MD5 stated, decoded whole")))
    return lines


def _without_path(path, error):
    text = str(error)
    prefix = "%s: " % path
    return text[len(prefix):] if text.startswith(prefix) else text


# ---------------------------------------------------------------- preview

def run_preview(args):
    check_outputs(args.files, [args.output])
    if not args.output.lower().endswith(".png"):
        raise ValueError("preview writes PNG files: name the output OUT.png, not %s"
                         % args.output)
    layout = None
    if len(args.files) > 1:
        # Every tile's box is the first frame's shape, scaled to the sheet.
        first = read_cbf(args.files[0], verify=False)
        layout = sheet_layout(len(args.files), first.width, first.height, args.size)
        del first

    def tile(path):
        image = read_cbf(path)
        if layout is None:
            levels = preview_levels(image.frame, image.width, image.height, args.size,
                                    args.contrast, args.top)
        else:
            levels = tile_levels(image.frame, image.width, image.height, layout,
                                 args.contrast, args.top)
        return levels, len(image.frames)

    tiles, sections = zip(*in_threads(tile, args.files, args.jobs, "preview"))
    for path, count in zip(args.files, sections):
        if count > 1:
            say("%s: %s holds %d binary sections; the preview shows the first"
                % (PROGRAM, path, count), sys.stderr)
    width, height, rows = tiles[0] if layout is None else draw_sheet(
        layout, tiles, [os.path.basename(path) for path in args.files])
    write_png(args.output, width, height, rows)
    say("%s: %d x %d, %s" % (args.output, width, height, counted(len(tiles), "frame")))
    return 0


# ---------------------------------------------------------------- convert

def run_refs(args):
    from .stores.store_commands import write_references
    check_outputs(args.files, [args.output], "reference set", args.force)
    frames = write_references(args.files, args.output, args.jobs, args.timeout,
                              args.retries)
    say("%s: %s" % (args.output, counted(frames, "frame")))
    return 0


def run_convert(args):
    from .stores.store_commands import (check_store_output, convert_from_store, convert_to_store,
                                 is_store, ZARR_SUFFIX)
    output = args.output
    suffix = os.path.splitext(output.rstrip(os.sep))[1].lower()
    one_file = output.lower().endswith((".npy",) + CBF_NAMES)
    if suffix and suffix not in CONVERT_SUFFIXES and not one_file and not os.path.isdir(output):
        raise ValueError("convert writes %s, or a folder of them: not %s (name a folder "
                         "without a suffix)" % (", ".join(CONVERT_SUFFIXES + CBF_NAMES[1:]),
                                                output))
    if (args.compression or args.codec) and not is_store(output):
        raise ValueError("--%s is for writing a store (-o .zarr or .h5)"
                         % ("compression" if args.compression else "codec"))
    _check_cbf_compression(args, output)
    stores = [path for path in args.files if is_store(path)]
    if stores and not is_store(output):
        if len(args.files) > 1:
            raise ValueError("%s is a store: convert takes one store at a time, alone"
                             % stores[0])
        if one_file:
            raise ValueError("-o %s names one file, but a store holds many frames: name a "
                             "folder" % output)
        targets = convert_from_store(args.files[0], output, args.force, args.verify,
                                     args.jobs, args.cbf_compression, args.level)
        say("%s -> %s: %s" % (args.files[0], output, counted(len(targets), "frame")))
        return 0
    if is_store(output):
        check_outputs(args.files, [output], "zarr" if suffix == ZARR_SUFFIX else "hdf5",
                      args.force)
        check_store_output(args.files, output)
        frames = convert_to_store(args.files, output, args.compression, args.jobs,
                                  args.verify, args.force, args.codec)
        say("%s: %s" % (output, counted(frames, "frame")))
        return 0
    if one_file and len(args.files) > 1:
        raise ValueError("-o %s names one file, for one FILE, but %d are given: name a "
                         "folder, or an HDF5 file (.h5)" % (output, len(args.files)))
    names = [_converted_name(path, args.cbf_compression) for path in args.files]
    targets = [output] if one_file else [os.path.join(output, name) for name in names]
    if one_file:
        check_outputs(args.files, targets, "npy" if output.lower().endswith(".npy")
                      else "cbf", args.force)
        convert_all(args, {args.files[0]: output})
    else:
        check_outputs(args.files, targets)
        check_output_folder(args.files, output, targets, args.force)
        with output_folder(output, args.force) as hidden:
            convert_all(args, dict(zip(args.files, [os.path.join(hidden, name)
                                                     for name in names])))
    for source, target in zip(args.files, targets):
        say("%s -> %s" % (source, target))
    if any(target.lower().endswith(".npy") for target in targets):
        say("%s: a .npy file holds the frame alone: the header is not kept (a .zarr or "
            ".h5 store keeps every header)" % PROGRAM, sys.stderr)
    return 0


def _check_cbf_compression(args, output):
    """ValueError unless --cbf-compression and --level go with what -o writes."""
    from .stores.store_commands import is_store
    if args.cbf_compression is None and args.level is None:
        return
    given = "--cbf-compression" if args.cbf_compression else "--level"
    if output.lower().endswith(".npy") or is_store(output):
        raise ValueError("%s is for the CBF files written, not for %s" % (given, output))
    if args.cbf_compression is None and compression_of_name(output) is None:
        raise ValueError("--level is the level of --cbf-compression, which is not given "
                         "(nor by an -o that ends .cbf.gz, .cbf.bz2 or .cbf.xz)")


def convert_all(args, written):
    """convert_one of each FILE, as the file ``written[FILE]``, ``-j`` at a time."""
    in_threads(lambda source: convert_one(source, written[source], args.verify,
                                          args.cbf_compression, args.level),
               args.files, args.jobs, "convert")


def _converted_name(path, compression=None):
    """What FILE ``path`` is named in a folder: a .npy file as CBF, a CBF file as .npy,
    or as CBF in ``compression`` when one is given."""
    if compression is None and not path.lower().endswith(".npy"):
        return converted_stem(path) + ".npy"
    return converted_stem(path) + ".cbf" + compression_suffix(compression)


def converted_stem(path):
    """A file's name less its suffixes: a.cbf, a.cbf.gz and a.npy all give a."""
    stem = os.path.basename(path)
    for suffix in COMPRESSED_SUFFIXES + (".cbf", ".npy"):
        if stem.lower().endswith(suffix) and len(stem) > len(suffix):
            stem = stem[:-len(suffix)]
    return stem


def convert_one(source, target, verify=True, compression=None, level=None):
    """Writes FILE ``source`` as ``target``: .npy from CBF, CBF (in ``compression`` at
    ``level``, or as the name says) from .npy or CBF."""
    from .stores.convert import cbf_to_cbf, cbf_to_npy, npy_to_cbf
    if source.lower().endswith(".npy"):
        if target.lower().endswith(".npy"):
            raise ValueError("%s -> %s: one of them must be a CBF file" % (source, target))
        npy_to_cbf(source, target, compression, level)
    elif target.lower().endswith(".npy"):
        cbf_to_npy(source, target, verify)
    elif target.lower().endswith(CBF_NAMES):
        cbf_to_cbf(source, target, verify, compression, level)
    else:
        raise ValueError("%s -> %s: convert writes .npy from CBF, CBF from .npy or CBF, "
                         "or an HDF5 stack (.h5)" % (source, target))


# ---------------------------------------------------------------- stack

def run_stack(args):
    """Per-pixel maximum and mean of a run, each written whole or not at all."""
    if not (args.max_png or args.mean_png):
        raise ValueError("stack: give --max OUT, --mean OUT or both")
    for path in (args.max_png, args.mean_png):
        if path and not path.lower().endswith(STACK_SUFFIXES):
            raise ValueError("stack writes %s, not %s" % (", ".join(STACK_SUFFIXES), path))
        if path:
            check_outputs(args.files, [path])
    from . import series
    if not series.dask_available():
        raise ImportError("stack needs dask (Debian: python3-dask, and python3-distributed "
                          "for -j or --scheduler), which does not import here")
    import dask
    from .cluster import scheduler
    run = series.open_series(args.files)
    wanted = [(path, reduce) for path, reduce in
              [(args.max_png, run.max), (args.mean_png, run.mean)] if path]
    with scheduler(args.scheduler, _local_workers(args)):
        results = dask.compute(*[reduce(axis=0) for _, reduce in wanted])
    for (path, _), frame in zip(wanted, results):
        write_stacked(path, frame)
        say("%s: %s, %d x %d" % (path, counted(run.shape[0], "frame"), run.shape[2],
                                 run.shape[1]))
    return 0


def write_stacked(path, frame):
    """A maximum or mean frame as a PNG preview, or the frame as .npy, .h5 or .cbf
    (.cbf.gz, .cbf.bz2, .cbf.xz).

    A CBF file holds whole counts: a mean is rounded to the nearest.
    """
    import io
    import numpy
    lower = path.lower()
    if lower.endswith(".png"):
        write_atomically(path, encode_png(*preview_levels(frame, frame.shape[1],
                                                          frame.shape[0])))
    elif lower.endswith(".npy"):
        data = io.BytesIO()
        numpy.save(data, frame)
        write_atomically(path, data.getvalue())
    elif lower.endswith(CBF_SUFFIXES):
        from .writer import write_cbf  # compressed as its name says
        write_cbf(path, numpy.rint(frame).astype(numpy.int32) if frame.dtype.kind == "f"
                  else frame)
    else:
        from .atomic import open_beside
        try:
            import h5py
        except ImportError:
            raise ImportError("%s: HDF5 output needs h5py (Debian: python3-h5py)" % path)
        with open_beside(path) as output:
            with h5py.File(output, "w") as f:
                f.create_dataset("data", data=frame)


def _local_workers(args):
    """-j, but no more worker processes than the CPUs this process may run on.

    None without -j: the run is computed in this process.
    """
    if args.scheduler or args.jobs is None:
        return args.jobs
    cpus = usable_cpus()
    if args.jobs <= cpus:
        return args.jobs
    say("%s stack: -j %d is more than the %d CPU%s here; starting %d worker process%s"
        % (PROGRAM, args.jobs, cpus, "s" if cpus > 1 else "", cpus,
           "es" if cpus > 1 else ""), sys.stderr)
    return cpus


# ---------------------------------------------------------------- view

def run_view(args):
    """Serves the run until Ctrl-C, which ends it with a line and status 0."""
    if sys.version_info[0] < 3:
        say("%s view needs Python 3 (its web server is Python 3's); this is Python %d.%d"
            % ((PROGRAM,) + sys.version_info[:2]), sys.stderr)
        return 2
    from .view_run import served_run
    from .view_server import LISTEN_ON, serve, start
    try:
        run = served_run(args.files, lambda line: say("%s view: %s" % (PROGRAM, line),
                                                      sys.stderr))
        try:
            server = start(run, args.port, args.verbose, lambda line: say(line, sys.stderr))
        except OSError as e:
            raise CBFError("cannot listen on %s:%d (%s)%s" % (
                LISTEN_ON, args.port, e.strerror or e,
                ": give another --port, or none for a free one" if args.port else ""))
        serve(server, run, args.open, say)
    except KeyboardInterrupt:
        say("%s view: stopped" % PROGRAM, sys.stderr)
    return 0
