"""Hostile files, names and disks: read right or refused with a CBFError, written whole or not at all."""
from __future__ import absolute_import, division, print_function

import array
import bz2
import json
import os
import random
import struct
import sys
import unittest
import zlib

import zelto_cbf
import zelto_cbf.stores.convert
from zelto_cbf import CBFError
from zelto_cbf.element_types import INT32_TYPECODE

from cbf_fixtures import (HEIGHT, VALUES, WIDTH, TemporaryFolder, flat_values, good_file,
                          little_endian, numpy, run_cli, run_python, snapshot, write_file)
from store_fixtures import STORES
from test_broken_files import compressions

try:
    import h5py
except ImportError:
    h5py = None

BOUNDARY = "--CIF-BINARY-FORMAT-SECTION--"
SIZE_FIELDS = ["X-Binary-Size", "X-Binary-Number-of-Elements",
               "X-Binary-Size-Fastest-Dimension", "X-Binary-Size-Second-Dimension"]
# More than Python 3.11's limit on the digits int() takes (4300).
ZEROS = "0" * 5000


def with_size(data, text):
    """``data`` with its X-Binary-Size value replaced by ``text``."""
    start = data.index(b"X-Binary-Size: ") + len(b"X-Binary-Size: ")
    return data[:start] + text.encode("ascii") + data[data.index(b"\r\n", start):]


def padded_with_zeros(data, field):
    start = data.index((field + ": ").encode("ascii")) + len(field) + 2
    return data[:start] + ZEROS.encode("ascii") + data[start:]


def noisy_values(count, seed=1):
    """Counts that compress badly, so that every output of them is some kilobytes."""
    generator = random.Random(seed)
    return [generator.randint(0, 1 << 20) for _ in range(count)]


def on_disk_name(raw):
    """The name this Python gives the file whose name on disk is the bytes ``raw``."""
    return os.fsdecode(raw) if hasattr(os, "fsdecode") else raw


class NumberTest(unittest.TestCase):

    def test_leading_zeros_read_right_in_every_field_and_compression(self):
        good = good_file()
        third = good.replace(b"X-Binary-Size-Padding", b"X-Binary-Size-Third-Dimension: 1"
                             b"\r\nX-Binary-Size-Padding")
        files = [(field, padded_with_zeros(good, field)) for field in SIZE_FIELDS]
        files.append(("X-Binary-Size-Third-Dimension",
                      padded_with_zeros(third, "X-Binary-Size-Third-Dimension")))
        for field, data in files:
            for compression, compress in [("none", lambda d: d)] + compressions():
                image = zelto_cbf.from_cbf_bytes(compress(data))
                self.assertEqual(flat_values(image.frame), VALUES, (field, compression))
        header = zelto_cbf.from_cbf_bytes(good.replace(
            b"# Exposure_time 0.1 s", b"# Exposure_time -" + ZEROS.encode("ascii") + b"7 s")).header
        self.assertEqual((header["Exposure_time"], header.units["Exposure_time"]), (-7, "s"))

    def test_too_many_digits_behind_zeros_is_refused_in_every_compression(self):
        data = with_size(good_file(), ZEROS + "9" * 19)
        for compression, compress in [("none", lambda d: d)] + compressions():
            with self.assertRaises(CBFError) as caught:
                zelto_cbf.from_cbf_bytes(compress(data))
            self.assertIn("X-Binary-Size is a number of 19 digits", str(caught.exception),
                          compression)

    def test_verify_reports_every_file_past_a_bad_number(self):
        with TemporaryFolder() as folder:
            good = write_file(folder, "good.cbf", good_file())
            bad = write_file(folder, "bad.cbf", with_size(good_file(), ZEROS + "9" * 19))
            status, out, err = run_cli("verify", good, bad, good)
            self.assertEqual(status, 1, err)
            lines = out.splitlines()
            self.assertEqual([line.split()[0] for line in lines[:3]], ["OK", "FAIL", "OK"])
            self.assertIn("19 digits", lines[1])
            self.assertEqual(lines[3], "2 of 3 files verified, 1 failed")

    @unittest.skipUnless(STORES, "refs needs Python 3 with numpy, numcodecs, zarr and fsspec")
    def test_refs_refuses_a_bad_number_in_one_line(self):
        with TemporaryFolder() as folder:
            bad = write_file(folder, "bad.cbf", with_size(good_file(), ZEROS + "9" * 19))
            target = os.path.join(folder, "run.json")
            status, out, err = run_cli("refs", bad, "-o", target)
            self.assertEqual(status, 1, err)
            self.assertEqual(err.strip().splitlines(), [
                "zelto-cbf: %s: X-Binary-Size is a number of 19 digits, more than any frame "
                "needs (18)" % bad])
            self.assertEqual(os.listdir(folder), ["bad.cbf"])


def convert_outputs(folder):
    """The outputs convert can write here, each read a different way: .npy and
    HDF5 through read_cbf, zarr through read_streams."""
    found = []
    if numpy is not None:
        found.append(os.path.join(folder, "out.npy"))
    if STORES:
        found.append(os.path.join(folder, "out.zarr"))
        if h5py is not None:
            found.append(os.path.join(folder, "out.h5"))
    return found


def gzip_member(data, flags):
    """(header, deflate stream, trailer) of a gzip member of ``data`` with the header ``flags``."""
    header = b"\x1f\x8b\x08" + struct.pack("<B", flags) + b"\0\0\0\0\0\xff"
    if flags & 4:
        header += struct.pack("<H", 5) + b"extra"
    if flags & 8:
        header += b"frame.cbf\0"
    if flags & 16:
        header += b"a comment\0"
    if flags & 2:
        header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    compressor = zlib.compressobj(6, zlib.DEFLATED, -zlib.MAX_WBITS)
    stream = compressor.compress(data) + compressor.flush()
    return header, stream, struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data))


class CompressedFileTest(unittest.TestCase):

    def test_a_cut_anywhere_is_a_cbf_error(self):
        good = good_file()
        # Each optional part of a gzip header: its CRC, extra field, name, comment.
        for flags in (0, 2, 4, 8, 16, 2 | 4 | 8 | 16):
            header, stream, trailer = gzip_member(good, flags)
            whole = header + stream + trailer
            self.assertEqual(flat_values(zelto_cbf.from_cbf_bytes(whole).frame), VALUES)
            self.assertEqual(flat_values(zelto_cbf.from_cbf_bytes(
                whole + b"\0" * 3 + whole + b"\0").frame), VALUES)
            cuts = list(range(1, len(header) + 2)) + list(range(len(header) + len(stream),
                                                                  len(whole)))
            for cut in cuts:
                with self.assertRaises(CBFError, msg=(flags, cut)):
                    zelto_cbf.from_cbf_bytes(whole[:cut])
        for compression, compress in compressions()[1:]:
            whole = compress(good)
            for cut in range(1, len(whole)):
                with self.assertRaises(CBFError, msg=(compression, cut)):
                    zelto_cbf.from_cbf_bytes(whole[:cut])

    def test_expansion_stays_within_what_the_headers_allow(self):
        # 64 MB of text in a few hundred bytes: read, it may grow the
        # process by the text allowance (4 MB) and some pieces, not more.
        with TemporaryFolder() as folder:
            bombs = []
            for compression, compress in compressions():
                if compression == "bzip2":
                    # Blocks of 900 KB, each of which can stand for 45 MB.
                    compress = lambda data: bz2.compress(data, 9)  # noqa: E731
                bombs.append(write_file(folder, "bomb." + compression,
                                        compress(b"#" * (64 << 20))))
            script = ("import resource, sys, zelto_cbf\n"
                      "for path in sys.argv[1:]:\n"
                      "    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
                      "    try:\n"
                      "        zelto_cbf.read_cbf(path)\n"
                      "    except zelto_cbf.CBFError as e:\n"
                      "        print('%d %s' % (resource.getrusage(resource.RUSAGE_SELF)"
                      ".ru_maxrss - before, e))\n")
            status, out, err = run_python("-c", script, *bombs)
            self.assertEqual(status, 0, err)
            lines = out.splitlines()
            self.assertEqual(len(lines), len(bombs), out)
            for line in lines:
                grown, message = line.split(" ", 1)
                self.assertIn("expands to more than", message)
                self.assertLess(int(grown), 40 << 10, line)

    def test_convert_refuses_a_gzip_bomb_in_one_line(self):
        with TemporaryFolder() as folder:
            bomb = write_file(folder, "bomb.cbf", compressions()[0][1](b"#" * (64 << 20)))
            outputs = convert_outputs(folder)
            if not outputs:
                self.skipTest("convert writes .npy with numpy, stores with zarr or h5py")
            for output in outputs:
                status, out, err = run_cli("convert", bomb, "-o", output)
                self.assertEqual(status, 1, (output, err))
                self.assertEqual(len(err.strip().splitlines()), 1, (output, err))
                self.assertIn("%s: the file is gzip-compressed and expands to more than "
                              "4194304 bytes with no binary section" % bomb, err)
                self.assertEqual(os.listdir(folder), ["bomb.cbf"])

    def test_a_file_of_many_small_sections_is_refused(self):
        # Each section allows its stream and some text more, and identical
        # sections compress to almost nothing: 200,000 of them expanded 13
        # KB of xz to 90 MB and took 780 MB of frames and their objects.
        from zelto_cbf.sections import BOUNDARY, MAX_SECTIONS
        one = zelto_cbf.to_cbf_bytes(b"\0\0\0\0", 1, 1, padding=0)
        start = one.index(BOUNDARY)
        section = one[start:one.index(BOUNDARY + b"--")]
        for sections, refused in ((MAX_SECTIONS, False), (MAX_SECTIONS + 1, True)):
            data = one[:start] + section * sections + one[one.index(BOUNDARY + b"--"):]
            for compression, compress in [("none", lambda d: d)] + compressions():
                label = (sections, compression)
                if not refused:
                    self.assertEqual(len(zelto_cbf.from_cbf_bytes(compress(data)).frames),
                                     sections, label)
                    continue
                with self.assertRaises(CBFError, msg=label) as raised:
                    zelto_cbf.from_cbf_bytes(compress(data))
                self.assertIn("more than %d binary sections" % MAX_SECTIONS,
                              str(raised.exception), label)


class WrittenTextReadsBackTest(unittest.TestCase):

    def test_structure_in_written_text_is_refused(self):
        data = little_endian(VALUES)

        def header(key="Key", value="1", unit=None):
            return zelto_cbf.CBFHeader([(key, value)], units={key: unit} if unit else {})

        cases = [("boundary as a value", dict(header=header(value=BOUNDARY))),
                 ("boundary inside a value", dict(header=header(value="a%sb" % BOUNDARY))),
                 ("closing boundary in a value", dict(header=header(value=BOUNDARY + "--"))),
                 ("boundary as a key", dict(header=header(key=BOUNDARY))),
                 ("boundary inside a key", dict(header=header(key="K" + BOUNDARY))),
                 ("boundary inside a unit", dict(header=header(value=1, unit="s" + BOUNDARY))),
                 ("boundary in a convention keyword's text",
                  dict(header=header(key="Detector", value="x " + BOUNDARY))),
                 ("boundary in a sensor keyword's unit",
                  dict(header=header(key="Silicon sensor, thickness", value=1, unit=BOUNDARY))),
                 ("separator inside a key", dict(header=header(key="Ke,y"))),
                 ("note word as a key", dict(header=header(key="FIXME"))),
                 ("boundary as a name", dict(name=BOUNDARY)),
                 ("boundary inside a name", dict(name="frame" + BOUNDARY + "1")),
                 ("line break in a name", dict(name=u"frame\x1c1")),
                 ("name beyond latin-1", dict(name=u"frame\u20ac"))]
        for label, arguments in cases:
            with self.assertRaises(ValueError) as caught:
                zelto_cbf.to_cbf_bytes(data, WIDTH, HEIGHT, **arguments)
            self.assertNotIsInstance(caught.exception, CBFError, label)

    def test_convert_makes_a_name_the_reader_takes_back_from_any_file_name(self):
        if numpy is None:
            self.skipTest("convert reads .npy with numpy")
        frame = numpy.array(VALUES, numpy.int32).reshape(HEIGHT, WIDTH)
        stems = [(b"run " + BOUNDARY.encode("ascii") + b" 1", "run___CIF_BINARY_FORMAT_SECTION___1"),
                 (b"\xe6\x97\xa5\xe6\x9c\xac", "__"),
                 (b"tab\tand\x1bescape", "tab_and_escape"),
                 (b"latin \xc3\xa9t\xc3\xa9", u"latin_\xe9t\xe9")]
        with TemporaryFolder() as folder:
            for raw, name in stems:
                source = os.path.join(folder, on_disk_name(raw + b".npy"))
                numpy.save(source, frame)
                target = os.path.join(folder, "out.cbf")
                zelto_cbf.stores.convert.npy_to_cbf(source, target)
                image = zelto_cbf.read_cbf(target)
                self.assertEqual(flat_values(image.frame), VALUES, raw)
                if raw.startswith(b"\xe6"):
                    # Each character beyond latin-1 is one '_' where the file
                    # system's encoding is UTF-8, one a byte where it is ASCII.
                    self.assertEqual(set(image.name), set("_"), raw)
                else:
                    self.assertEqual(image.name, name, raw)


class FileNameTest(unittest.TestCase):

    def test_every_name_the_file_system_takes_is_written(self):
        with TemporaryFolder() as folder:
            # 80 CJK characters are 240 bytes; the longest name is 255 bytes.
            for raw in (b"\xe6\x97\xa5" * 80 + b".cbf", b"a" * 251 + b".cbf"):
                path = os.path.join(folder, on_disk_name(raw))
                zelto_cbf.write_cbf(path, array.array(INT32_TYPECODE, VALUES), WIDTH, HEIGHT)
                zelto_cbf.write_cbf(path, array.array(INT32_TYPECODE, VALUES), WIDTH, HEIGHT)
                self.assertEqual(flat_values(zelto_cbf.read_cbf(path).frame), VALUES)
                self.assertEqual(os.listdir(folder), [os.path.basename(path)])
                os.remove(path)


class FullDiskTest(unittest.TestCase):
    """Each writer on a full disk: one line naming the target, status 1, the target as it was."""

    LIMIT = 3000

    def assert_one_line_naming(self, target, status, err):
        self.assertEqual(status, 1, err)
        self.assertEqual(len(err.strip().splitlines()), 1, err)
        self.assertIn(target, err)
        self.assertIn("File too large", err)

    def writers(self, folder):
        """(target, command) of each writer there is here, each writing some kilobytes."""
        width = height = 64
        values = noisy_values(width * height)
        source = os.path.join(folder, "source.cbf")
        zelto_cbf.write_cbf(source, array.array(INT32_TYPECODE, values), width, height)
        others = [os.path.join(folder, "other%d.cbf" % i) for i in range(2)]
        for other in others:
            zelto_cbf.write_cbf(other, array.array(INT32_TYPECODE, values[::-1]), width, height)
        cbf = os.path.join(folder, "written.cbf")
        script = ("import sys, array, zelto_cbf\ntry:\n    zelto_cbf.write_cbf(sys.argv[1], "
                  "array.array(%r, %r), %d, %d)\nexcept EnvironmentError as e:\n"
                  "    sys.exit(str(e))" % (INT32_TYPECODE, values, width, height))
        png = os.path.join(folder, "preview.png")
        found = [(cbf, lambda limit: run_python("-c", script, cbf, file_size=limit)),
                 (png, lambda limit: run_cli("preview", source, "-o", png, file_size=limit))]
        if numpy is not None:
            npy = os.path.join(folder, "frame.npy")
            found.append((npy, lambda limit: run_cli("convert", source, "-o", npy, "--force",
                                                     file_size=limit)))
        if h5py is not None:
            stack = os.path.join(folder, "stack.h5")
            found.append((stack, lambda limit: run_cli("convert", source, others[0], others[1],
                                                       "-o", stack, "--force",
                                                       file_size=limit)))
        return found

    def test_new_and_old_targets(self):
        with TemporaryFolder() as folder:
            writers = self.writers(folder)
            inputs = sorted(os.listdir(folder))
            for target, run in writers:
                self.assert_one_line_naming(target, *run(self.LIMIT)[::2])
                self.assertEqual(sorted(os.listdir(folder)), inputs, target)
                status, _, err = run(None)
                self.assertEqual(status, 0, err)
                with open(target, "rb") as f:
                    before = f.read()
                self.assertGreater(len(before), self.LIMIT, target)
                self.assert_one_line_naming(target, *run(self.LIMIT)[::2])
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), before, target)
                self.assertEqual(sorted(os.listdir(folder)),
                                 sorted(inputs + [os.path.basename(target)]), target)
                inputs = sorted(os.listdir(folder))

    def test_targets_no_file_can_be_written_as(self):
        with TemporaryFolder() as folder:
            source = write_file(folder, "source.cbf", good_file())
            fifo = os.path.join(folder, "fifo.png")
            os.mkfifo(fifo)
            folder_target = os.path.join(folder, "folder.png")
            os.mkdir(folder_target)
            missing = os.path.join(folder, "missing", "out.png")
            for target, words in [(fifo, "not a regular file"),
                                  (folder_target, "not a regular file"),
                                  (missing, "No such file")]:
                status, _, err = run_cli("preview", source, "-o", target)
                self.assertEqual(status, 1, err)
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                self.assertIn(target, err)
                self.assertIn(words, err)
            self.assertEqual(sorted(os.listdir(folder)), ["fifo.png", "folder.png", "source.cbf"])
            self.assertEqual(os.listdir(folder_target), [])


class OutputsAndInputsTest(unittest.TestCase):

    def test_no_command_writes_over_one_of_its_inputs(self):
        with TemporaryFolder() as folder:
            inputs = [write_file(folder, name, good_file()) for name in ("a.cbf", "b.cbf", "c.h5")]
            a, b, c = inputs
            hard = os.path.join(folder, "hard.png")
            os.link(a, hard)
            soft = os.path.join(folder, "soft.png")
            os.symlink(b, soft)
            for command in [("preview", a, "-o", a),
                            ("preview", a, b, "-o", b),
                            ("preview", a, "-o", hard),
                            ("preview", b, "-o", soft),
                            ("convert", a, c, "-o", c),
                            ("stack", "--mean", a, a, b)]:
                status, out, err = run_cli(*command)
                self.assertEqual(status, 1, (command, out, err))
                self.assertIn("one of the FILEs given", err, command)
                for path in inputs:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), good_file(), command)

    def test_force_replaces_only_an_output_of_the_kind_written(self):
        with TemporaryFolder() as folder:
            a, b = [write_file(folder, name, good_file()) for name in ("a.cbf", "b.cbf")]
            reference_set = write_file(folder, "set.json", b'{"version": 1, "refs": {}}')
            other_json = write_file(folder, "other.json", b'{"name": "not a set"}')
            npy = write_file(folder, "frame.npy", b"\x93NUMPY" + b"\0" * 120)
            text = write_file(folder, "text.npy", b"notes")
            as_hdf5 = write_file(folder, "frame.h5", b"\x93NUMPY" + b"\0" * 120)
            fifo = os.path.join(folder, "fifo.npy")
            os.mkfifo(fifo)
            link = os.path.join(folder, "link.npy")
            os.symlink(npy, link)
            named = os.path.join(folder, "folder.npy")
            os.mkdir(named)
            notes = os.path.join(folder, "notes.zarr")
            os.mkdir(notes)
            write_file(notes, "notes.txt", b"mine")
            mixed = os.path.join(folder, "mixed")
            os.mkdir(mixed)
            write_file(mixed, "notes.txt", b"mine")
            write_file(mixed, "x.npy", b"\x93NUMPY")
            inputs = os.path.join(folder, "inputs")
            os.mkdir(inputs)
            inside = write_file(inputs, "c.cbf", good_file())
            cases = [
                (["refs", a, "-o", reference_set], "already exists: give --force"),
                (["convert", a, "-o", npy], "already exists: give --force"),
                (["refs", a, "-o", other_json, "--force"], "is not a reference set"),
                (["refs", a, "-o", a, "--force"], "one of the FILEs given"),
                (["convert", a, "-o", text, "--force"], "is not a .npy file"),
                (["convert", a, "-o", fifo, "--force"], "is not a .npy file"),
                (["convert", a, "-o", link, "--force"], "is a symbolic link"),
                (["convert", a, "-o", named, "--force"], "is not a .npy file"),
                (["convert", a, b, "-o", as_hdf5, "--force"], "is not an HDF5 file"),
                (["convert", a, "-o", notes, "--force"], "is not a zarr store"),
                (["convert", a, b, "-o", mixed, "--force"], "is not a folder of CBF and .npy"),
                (["convert", inside, "-o", inputs, "--force"], "one of the FILEs given"),
            ]
            before = snapshot(folder)
            for arguments, words in cases:
                status, out, err = run_cli(*arguments)
                self.assertEqual(status, 1, (arguments, err))
                self.assertEqual(len(err.strip().splitlines()), 1, (arguments, err))
                self.assertIn(words, err, arguments)
                self.assertEqual(snapshot(folder), before, arguments)

    def test_force_replaces_a_file_of_the_kind_written(self):
        # Each output written from three files (or another frame), then from
        # one: refused without --force (a set of 200 frames was replaced by
        # one of 1), replaced with it.
        def frames_in_set(path):
            with open(path) as f:
                return json.loads(json.load(f)["refs"]["data/.zarray"])["shape"][0]

        def frames_in_stack(path):
            with h5py.File(path, "r") as f:
                return f["data"].shape[0]

        outputs = [(command, name, read) for command, name, read, here in [
            ("refs", "run.json", frames_in_set, STORES),
            ("convert", "run.h5", frames_in_stack, h5py is not None and STORES),
            ("convert", "run.npy", lambda path: numpy.load(path).tolist(),
             numpy is not None)] if here]
        if not outputs:
            self.skipTest("needs numpy")
        with TemporaryFolder() as folder:
            one = write_file(folder, "one.cbf", good_file())
            other = os.path.join(folder, "other.cbf")
            zelto_cbf.write_cbf(other, array.array(INT32_TYPECODE, [0] * len(VALUES)),
                                WIDTH, HEIGHT)
            for command, name, read in outputs:
                target = os.path.join(folder, name)
                first = [other] if name.endswith(".npy") else [one] * 3
                self.assertEqual(run_cli(*[command] + first + ["-o", target])[0], 0, name)
                before = read(target)
                status, out, err = run_cli(command, one, "-o", target)
                self.assertEqual(status, 1, (name, err))
                self.assertIn("%s already exists: give --force" % target, err)
                self.assertEqual(read(target), before, name)
                status, out, err = run_cli(command, one, "-o", target, "--force")
                self.assertEqual(status, 0, (name, err))
                self.assertNotEqual(read(target), before, name)

    def test_preview_replaces_a_symbolic_link_instead_of_writing_through_it(self):
        with TemporaryFolder() as folder:
            source = write_file(folder, "a.cbf", good_file())
            victim = write_file(folder, "victim", b"someone else's")
            png = os.path.join(folder, "out.png")
            os.symlink(victim, png)
            status, _, err = run_cli("preview", source, "-o", png)
            self.assertEqual(status, 0, err)
            self.assertFalse(os.path.islink(png))
            with open(png, "rb") as f:
                self.assertTrue(f.read().startswith(b"\x89PNG"))
            with open(victim, "rb") as f:
                self.assertEqual(f.read(), b"someone else's")


class TerminalTest(unittest.TestCase):
    """Nothing from a file reaches the terminal raw: no title set, no line erased."""

    TITLE, ERASE, CSI = u"\x1b]0;owned\x07", u"\x1b[2K", u"\x9b2J"

    def assert_printable(self, text, label):
        for character in text:
            self.assertTrue(character == "\n" or not (ord(character) < 0x20 or
                                                      0x7f <= ord(character) < 0xa0),
                            "%s: %r" % (label, text))

    def test_info_verify_and_errors_escape_what_a_file_holds(self):
        header = zelto_cbf.CBFHeader([("Note", u"a%sb" % self.TITLE), (u"K%s" % self.ERASE, 1),
                                      ("Time", 1)], units={"Time": u"s" + self.CSI})
        data = zelto_cbf.to_cbf_bytes(little_endian(VALUES), WIDTH, HEIGHT, header,
                                      name=u"frame" + self.ERASE)
        with TemporaryFolder() as folder:
            shown = write_file(folder, "shown.cbf", data)
            damaged = [
                write_file(folder, name, good_file().replace(old, new, 1)) for name, old, new in [
                    ("md5.cbf", b"Content-MD5: ", b"Content-MD5: \x1b]0;owned\x07"),
                    ("type.cbf", b'"signed 32-bit integer"', b"\x1b[2J\x9b2J"),
                    ("colon.cbf", b"X-Binary-ID: 1", b"X-Binary-\x1b[2JID 1"),
                    ("twice.cbf", b"X-Binary-ID: 1", b"X-Binary-Size: \x1b]0;owned\x07")]]
            named = write_file(folder, on_disk_name(b"name\x1b[2J.cbf"), good_file())
            runs = [("info", shown), ("verify", named)] + [("verify", path) for path in damaged]
            runs += [("info", path) for path in damaged]
            for command, path in runs:
                status, out, err = run_cli(command, path)
                self.assertEqual(status, 0 if path in (shown, named) else 1, (path, err))
                self.assert_printable(out + err, (command, path))
            out = run_cli("info", shown)[1]
            for escape in ("\\x1b]0;owned\\x07", "K\\x1b[2K", "s\\x9b2J", "frame\\x1b[2K"):
                self.assertIn(escape, out)


class TimeAndMemoryTest(unittest.TestCase):

    def test_a_huge_sparse_file_is_refused_before_it_is_read(self):
        # Compressed ones too: their bytes are read as their expansion needs them.
        magics = [b"\x1f\x8b\x08\x00", b"BZh9"]
        if sys.version_info[0] > 2:
            magics.append(b"\xfd7zXZ\x00")
        with TemporaryFolder() as folder:
            empty = write_file(folder, "empty.cbf", b"")
            headed = write_file(folder, "headed.cbf", good_file())
            packed = [write_file(folder, "packed%d.cbf" % i, magic)
                      for i, magic in enumerate(magics)]
            # A whole gzip member, then zeros: the padding gzip files may hold.
            padded = write_file(folder, "padded.cbf", compressions()[0][1](good_file()))
            for path in [empty, headed, padded] + packed:
                with open(path, "r+b") as f:
                    f.truncate(20 << 30)
            status, out, err = run_cli("verify", empty, headed, padded, *packed,
                                       address_space=1536 << 20)
            self.assertEqual(status, 1, err)
            lines = out.splitlines()
            self.assertIn("FAIL  %s: the file holds more than 4194304 bytes with no binary "
                          "section" % empty, lines[0])
            self.assertIn("FAIL  %s: the file holds more than" % headed, lines[1])
            self.assertIn("X-Binary-Size of its 1 binary section totals", lines[1])
            self.assertIn("FAIL  %s: the file is gzip-compressed but does not decompress: "
                          "more than 4194304 zero bytes" % padded, lines[2])
            for path, line in zip(packed, lines[3:]):
                self.assertIn("FAIL  %s: the file is " % path, line)
                self.assertIn("-compressed but does not decompress", line)
        # An open file that never ends, as a device or a pipe may not.
        script = ("import zelto_cbf\n"
                  "try:\n"
                  "    zelto_cbf.read_cbf(open('/dev/zero', 'rb'))\n"
                  "except zelto_cbf.CBFError as e:\n"
                  "    print(e)\n")
        status, out, err = run_python("-c", script, address_space=1536 << 20)
        self.assertEqual((status, err), (0, ""))
        self.assertIn("more than 4194304 bytes with no binary section", out)

    def test_convert_refuses_a_huge_sparse_file_in_one_line(self):
        with TemporaryFolder() as folder:
            headed = write_file(folder, "headed.cbf", good_file())
            with open(headed, "r+b") as f:
                f.truncate(20 << 30)
            outputs = convert_outputs(folder)
            if not outputs:
                self.skipTest("convert writes .npy with numpy, stores with zarr or h5py")
            for output in outputs:
                status, out, err = run_cli("convert", headed, "-o", output,
                                           address_space=1536 << 20)
                self.assertEqual(status, 1, (output, err))
                self.assertEqual(len(err.strip().splitlines()), 1, (output, err))
                self.assertIn("%s: the file holds more than" % headed, err)
                self.assertIn("X-Binary-Size of its 1 binary section totals", err)
                self.assertEqual(os.listdir(folder), ["headed.cbf"])

    def test_header_text_costs_a_small_multiple_of_itself(self):
        # Python 2.7 holds text as 4 bytes a character, and its OrderedDict
        # takes some hundred bytes a key; a key a line is the costliest text.
        distinct = 12 if sys.version_info[0] > 2 else 30
        shapes = [("a key a line", distinct, lambda i: "# Key_%d %d\r\n" % (i, i)),
                  ("one key again and again", 6, lambda i: "# Exposure_time 0.1 s\r\n"),
                  ("bare marks", 6, lambda i: "#x\r\n")]
        script = ("import resource, sys, zelto_cbf\n"
                  "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
                  "header = zelto_cbf.read_cbf(sys.argv[1]).header\n"
                  "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n")
        good = good_file()
        with TemporaryFolder() as folder:
            for label, most, line in shapes:
                # Within the 4 MB of text a file may hold before its first section.
                lines, size = [], 0
                while size < 3 << 20:
                    lines.append(line(len(lines)))
                    size += len(lines[-1])
                text = "".join(lines).encode("ascii")
                path = write_file(folder, "header.cbf", good.replace(
                    b"# Exposure_time", text + b"# Exposure_time", 1))
                status, out, err = run_python("-c", script, path)
                self.assertEqual(status, 0, err)
                grown = int(out) * 1024
                self.assertLess(grown, most * len(text), (label, grown, len(text)))
            # What the header no longer keeps for each line, it finds when asked.
            header = zelto_cbf.read_cbf(path).header
            self.assertEqual(header.lines[:2] + header.lines[-3:],
                             ["x", "x", "Exposure_time 0.1 s", "Detector: test, S/N 0", "Flag"])
            self.assertEqual((header.raw["x"], header.raw["Detector"]),
                             (("x", ""), ("Detector:", "test, S/N 0")))


if __name__ == "__main__":
    unittest.main()
