"""Mutation fuzz of the CBF library, run by hand on each Python:

    PYTHONPATH=BUILD/python/VERSION:python python python/fuzz/mutate_cbf.py [CASES] [SEED]

Each case mutates a valid file (plain or compressed, one or several
sections) in one of the ways hostile files differ from good ones, or makes
a header of hostile text to write. The properties:
  - a file read is a CBFImage or a CBFError (ImportError for a compression
    the native library was built without);
  - it reads alike from memory, from its path and from an open file (the
    native library's three sources): the same frames or the same error;
  - what is printed of it holds no control character but line feeds;
  - a header, unit or block name is written and reads back as given (a key
    less a trailing ':' or '=', as the reader takes keys), or is refused
    with a ValueError before anything is written.
Any other outcome prints the case's class and seed and saves the input in
the working folder as fuzz-failure-SEED.cbf; the exit status is 1.
"""
from __future__ import absolute_import, division, print_function

import bz2
import os
import random
import re
import shutil
import struct
import sys
import tempfile
import zlib

import zelto_cbf
from zelto_cbf import CBFError
from zelto_cbf.cli import describe
from zelto_cbf.terminal import escaped

try:
    import lzma
except ImportError:
    lzma = None

BOUNDARY = b"--CIF-BINARY-FORMAT-SECTION--"
MARKER = b"\x0c\x1a\x04\xd5"
FIELDS = [b"X-Binary-Size", b"X-Binary-Number-of-Elements", b"X-Binary-Size-Fastest-Dimension",
          b"X-Binary-Size-Second-Dimension", b"X-Binary-Size-Padding", b"Content-MD5",
          b"X-Binary-Element-Type", b"Content-Type"]
MIME_FIELDS = FIELDS + [b"Content-Transfer-Encoding", b"X-Binary-ID",
                       b"X-Binary-Element-Byte-Order"]
NASTY_TEXT = [u"\x1b]0;title\x07", u"\x1b[2K", u"\x9b2J", u"\u202e", u"\x85", u"\x0b", u"\r\n",
              BOUNDARY.decode("ascii"), u"--CIF-BINARY-FORMAT-SECTION----", u"\u65e5",
              u"0" * 5000, u"9" * 30, u"\xe9", u" ", u"=", u":", u"#", u";", u"data_x"]
CONTROLS = re.compile(u"[\x00-\x09\x0b-\x1f\x7f-\x9f]")


def seeds(generator):
    width, height = generator.randint(1, 40), generator.randint(1, 40)
    values = struct.pack("<%di" % (width * height), *[
        generator.choice([0, 1, -1, 127, 128, -32769, 2 ** 31 - 1, -2 ** 31,
                          generator.randint(-2 ** 31, 2 ** 31 - 1)])
        for _ in range(width * height)])
    header = [("Exposure_time", "0.1 s"), ("Pixel_size", "172e-6 m x 172e-6 m"),
              ("Beam_xy", "(730.00, 865.00) pixels"), ("Detector:", "test, S/N 0")]
    one = zelto_cbf.to_cbf_bytes(values, width, height, header, "frame_1",
                                 padding=generator.choice([0, 1, 4095]))
    return one, one + one[one.index(b"_array_data.data"):]


def compress(data, generator):
    kind = generator.choice(["gzip", "bzip2", "xz"] if lzma else ["gzip", "bzip2"])
    if kind == "gzip":
        compressor = zlib.compressobj(generator.randint(1, 9), zlib.DEFLATED, 31)
        return compressor.compress(data) + compressor.flush()
    if kind == "bzip2":
        return bz2.compress(data, generator.randint(1, 9))
    return lzma.compress(data, preset=generator.randint(0, 3))


def mutate(data, generator):
    """(class name, mutated bytes)."""
    kind = generator.choice(["flip", "insert", "delete", "cut", "zeros", "digits", "boundary",
                             "controls", "continuation", "duplicate", "value", "compressed-cut",
                             "compressed-flip", "compressed-bomb"])
    if kind == "flip":
        data = bytearray(data)
        for _ in range(generator.randint(1, 4)):
            data[generator.randrange(len(data))] ^= 1 << generator.randrange(8)
        return kind, bytes(data)
    if kind == "insert":
        at = generator.randrange(len(data) + 1)
        return kind, data[:at] + generator.choice([BOUNDARY, MARKER, b"\r\n", b"\0" * 9,
                                                   b"--", b" x\r\n"]) + data[at:]
    if kind == "delete":
        at = generator.randrange(len(data))
        return kind, data[:at] + data[at + generator.randint(1, 64):]
    if kind == "cut":
        return kind, data[:generator.randrange(len(data))]
    if kind in ("zeros", "digits"):
        field = generator.choice(FIELDS) + b": "
        at = data.find(field)
        if at < 0:
            return kind, data
        at += len(field)
        if kind == "zeros":
            return kind, data[:at] + b"0" * generator.choice([1, 4301, 5000, 20000]) + data[at:]
        end = data.index(b"\r\n", at)
        return kind, data[:at] + b"9" * generator.choice([12, 19, 4300, 5000]) + data[end:]
    if kind == "boundary":
        at = data.find(b"# ")
        return kind, data[:at + 2] + BOUNDARY + data[at + 2:]
    if kind == "controls":
        at = data.find(b"# ")
        text = generator.choice(NASTY_TEXT).encode("latin-1", "replace")
        return kind, data[:at + 2] + text + data[at + 2:]
    if kind == "continuation":
        at = data.find(b"Content-Type:")
        at = data.index(b"\r\n", at)
        return kind, data[:at] + b"\r\n ;" * generator.choice([1, 100, 15000]) + data[at:]
    if kind == "duplicate":
        at = data.find(b"X-Binary-ID")
        line = data[at:data.index(b"\r\n", at) + 2]
        return kind, data[:at] + line * generator.randint(2, 5) + data[at:]
    if kind == "value":
        # Values near the usual layout's edges: white space str.strip takes,
        # line breaks str.splitlines sees, numbers of 18 and 19 digits.
        at = data.find(generator.choice(MIME_FIELDS) + b": ")
        at = data.index(b": ", at) + 2
        end = data.index(b"\r\n", at)
        value = b"" if generator.random() < 0.2 else data[at:end]
        edit = generator.choice([b" ", b"\t", b"\xa0", b"\x85", b"\x0b", b"\n", b"0",
                                 b"0" * 17, b"9" * 19, b"+"])
        where = generator.choice([0, len(value), generator.randint(0, len(value))])
        return kind, data[:at] + value[:where] + edit + value[where:] + data[end:]
    packed = compress(data, generator)
    if kind == "compressed-cut":
        # Half the cuts in the header or the trailer, where Python 2.7's gzip reader failed.
        cut = generator.choice([generator.randrange(len(packed)), generator.randrange(24),
                                len(packed) - 1 - generator.randrange(12)])
        return kind, packed[:max(cut, 0)]
    if kind == "compressed-flip":
        packed = bytearray(packed)
        packed[generator.randrange(len(packed))] ^= 1 << generator.randrange(8)
        return kind, bytes(packed)
    return kind, compress(data + b"\0" * generator.choice([1 << 20, 5 << 20]), generator)


def check_sources_agree(data, folder):
    path = os.path.join(folder, "case.cbf")
    with open(path, "wb") as f:
        f.write(data)
    with open(path, "rb") as f:
        found = [outcome(lambda: zelto_cbf.from_cbf_bytes(data, use_numpy=False)),
                 outcome(lambda: zelto_cbf.read_cbf(path, use_numpy=False), path + ": "),
                 outcome(lambda: zelto_cbf.read_cbf(f, use_numpy=False))]
    if found[1:] != found[:1] * 2:
        raise AssertionError("read from memory, a path and an open file: %r"
                             % [str(one)[:300] for one in found])


def outcome(read, prefix=""):
    """The frames' values, or the message (less ``prefix``) of the error, of read()."""
    try:
        image = read()
    except (CBFError, ImportError) as e:
        said = str(e)
        return type(e).__name__, said[len(prefix):] if said.startswith(prefix) else said
    return [(section.element_type.name, section.width, section.height, frame.tobytes()
             if hasattr(frame, "tobytes") else frame.tostring())
            for section, frame in zip(image.sections, image.frames)]


def check_read(data, folder):
    check_sources_agree(data, folder)
    try:
        image = zelto_cbf.from_cbf_bytes(data)
    except CBFError as e:
        shown = escaped(u"%s" % e)
    except ImportError:
        return
    else:
        shown = escaped(describe_image(image))
    if CONTROLS.search(shown.replace(u"\n", u"")):
        raise AssertionError("printed a control character: %r" % shown)


def describe_image(image):
    # describe() takes a path; its header part is what a file controls.
    lines = [u"  name: %s" % image.name]
    for key, value in image.header.items():
        lines.append(u"    %s: %s %s" % (key, value, image.header.units.get(key, u"")))
    return u"\n".join(lines)


def check_write(generator):
    def text():
        return u"".join(generator.choice(NASTY_TEXT + [u"a", u"b", u"1"])
                        for _ in range(generator.randint(1, 3)))
    key, value, name = text().strip() or u"K", text(), text().strip() or u"n"
    unit = generator.choice([None, u"s", text().strip()])
    header = zelto_cbf.CBFHeader([(key, value)], units={key: unit} if unit else {})
    try:
        data = zelto_cbf.to_cbf_bytes(b"\1\0\0\0", 1, 1, header, name)
    except ValueError as e:
        if isinstance(e, CBFError):
            raise
        return
    image = zelto_cbf.from_cbf_bytes(data)
    # A key loses a trailing ':' or '=', as a header's keys do.
    if image.name != name or list(image.header) != [key.rstrip(u":=") or key]:
        raise AssertionError("written %r %r, read back %r %r"
                             % (name, key, image.name, list(image.header)))


def main():
    cases = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    first_seed = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    counts = {}
    failed = 0
    folder = tempfile.mkdtemp(prefix="zelto-cbf-fuzz-")
    try:
        failed = run_cases(first_seed, cases, counts, folder)
    finally:
        shutil.rmtree(folder)
    print("Python %d.%d: %d cases, %d failed; %s" % (
        sys.version_info[0], sys.version_info[1], cases, failed,
        ", ".join("%s %d" % item for item in sorted(counts.items()))))
    return 1 if failed else 0


def run_cases(first_seed, cases, counts, folder):
    """Runs the cases, counting them by kind in ``counts``; how many failed."""
    failed = 0
    for seed in range(first_seed, first_seed + cases):
        generator = random.Random(seed)
        plain, two = seeds(generator)
        if generator.random() < 0.1:
            kind, data = "write", None
        else:
            kind, data = mutate(generator.choice([plain, two]), generator)
        counts[kind] = counts.get(kind, 0) + 1
        try:
            if data is None:
                check_write(generator)
            else:
                check_read(data, folder)
        except Exception as e:
            failed += 1
            print("FAIL seed %d (%s): %s: %s" % (seed, kind, type(e).__name__, str(e)[:200]))
            if data is not None:
                with open("fuzz-failure-%d.cbf" % seed, "wb") as f:
                    f.write(data)
    return failed


if __name__ == "__main__":
    sys.exit(main())
