"""CBF files written in gzip, bzip2 or xz: by the name or the argument, at a level,
read back here and by each compression's own tool, by the library and the command."""
from __future__ import absolute_import, division, print_function

import array
import os
import subprocess
import unittest

import zelto_cbf
from zelto_cbf.element_types import INT32_TYPECODE
from zelto_cbf.sources import compression_of

from cbf_fixtures import (HEADER, HEIGHT, VALUES, WIDTH, TemporaryFolder, flat_values,
                          good_file, numpy, run_cli, write_file)

try:
    from shutil import which
except ImportError:  # Python 2.7
    from distutils.spawn import find_executable as which

# The native codes of the compressions, for has_compression.
CODES = {"gzip": 1, "bzip2": 2, "xz": 3}
KINDS = [kind for kind in ("gzip", "bzip2", "xz")
         if zelto_cbf._native.has_compression(CODES[kind])]


def frame():
    return array.array(INT32_TYPECODE, VALUES)


def written_as(folder, name, **arguments):
    """(compression of the file written at folder/name, or the error raised)."""
    path = os.path.join(folder, name)
    try:
        zelto_cbf.write_cbf(path, frame(), WIDTH, HEIGHT, HEADER, **arguments)
    except ValueError as e:
        return e
    with open(path, "rb") as f:
        return compression_of(f.read(6))


class CompressedWriteTest(unittest.TestCase):

    def test_the_name_implies_the_compression_and_an_argument_must_agree(self):
        cases = [("f.cbf.gz", None, "gzip"), ("f.cbf.gz", "gzip", "gzip"),
                 ("f.CBF.BZ2", None, "bzip2"), ("f.cbf.xz", None, "xz"),
                 ("f.cbf", "bzip2", "bzip2"), ("f.cbf", None, None),
                 ("g.cbf.gz", "xz", ("g.cbf.gz", "gzip", "'xz'")),
                 ("g.cbf.bz2", "gzip", ("g.cbf.bz2", "bzip2", "'gzip'")),
                 ("g.cbf.gz", "zip", ("'zip'", "'gzip', 'bzip2', 'xz'")),
                 ("g.cbf", "GZIP", ("'GZIP'",))]
        with TemporaryFolder() as folder:
            for name, compression, expected in cases:
                if expected in ("bzip2", "xz", "gzip") and expected not in KINDS:
                    continue
                found = written_as(folder, name, compression=compression)
                if isinstance(expected, tuple):
                    self.assertIsInstance(found, ValueError, (name, compression))
                    for word in expected:
                        self.assertIn(word, str(found), (name, compression))
                    self.assertFalse(os.path.exists(os.path.join(folder, name)))
                    continue
                self.assertEqual(found, expected, (name, compression))
                image = zelto_cbf.read_cbf(os.path.join(folder, name))
                self.assertEqual(flat_values(image.frame), VALUES)
                self.assertEqual(image.header["Exposure_time"], 0.1)
            self.assertEqual(sorted(os.listdir(folder)),
                             sorted(set(name for name, _, e in cases
                                        if not isinstance(e, tuple) and
                                        (e is None or e in KINDS))))

    def test_each_kind_expands_with_its_own_tool_to_the_plain_file(self):
        plain = zelto_cbf.to_cbf_bytes(frame(), WIDTH, HEIGHT, HEADER)
        with TemporaryFolder() as folder:
            for kind, suffix in (("gzip", ".gz"), ("bzip2", ".bz2"), ("xz", ".xz")):
                if kind not in KINDS:
                    continue
                path = os.path.join(folder, "frame.cbf" + suffix)
                size = zelto_cbf.write_cbf(path, frame(), WIDTH, HEIGHT, HEADER)
                self.assertEqual(size, os.path.getsize(path))
                packed = zelto_cbf.to_cbf_bytes(frame(), WIDTH, HEIGHT, HEADER,
                                                compression=kind)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), packed, kind)
                self.assertEqual(flat_values(zelto_cbf.from_cbf_bytes(packed).frame), VALUES)
                if which(kind) is None:
                    continue
                expanded = subprocess.check_output([kind, "-dc", path])
                self.assertEqual(expanded, plain, kind)
            self.assertEqual(len(os.listdir(folder)), len(KINDS))

    def test_levels_are_used_and_out_of_range_refused(self):
        if "bzip2" in KINDS:
            # bzip2 states its level in its first bytes.
            packed = zelto_cbf.to_cbf_bytes(frame(), WIDTH, HEIGHT, compression="bzip2",
                                            compression_level=1)
            self.assertEqual(packed[:4], b"BZh1")
        refused = [("gzip", 0, "gzip level 0 is not in 1..9"),
                   ("gzip", 10, "gzip level 10 is not in 1..9"),
                   ("bzip2", 0, "bzip2 level 0 is not in 1..9"),
                   ("xz", 10, "xz level 10 is not in 0..9"),
                   ("xz", -2, "xz level -2 is not in 0..9"),
                   ("gzip", 2 ** 40, "compression level %d is out of range" % 2 ** 40),
                   (None, 3, "compression level 3 given for a file written without "
                             "compression")]
        with TemporaryFolder() as folder:
            path = write_file(folder, "frame.cbf", b"as it was")
            for compression, level, message in refused:
                with self.assertRaises(ValueError) as caught:
                    zelto_cbf.write_cbf(path, frame(), WIDTH, HEIGHT, compression=compression,
                                        compression_level=level)
                self.assertEqual(str(caught.exception), message)
            with self.assertRaises(TypeError):
                zelto_cbf.to_cbf_bytes(frame(), WIDTH, HEIGHT, compression="gzip",
                                       compression_level="6")
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"as it was")
            self.assertEqual(os.listdir(folder), ["frame.cbf"])


class ConvertCompressedTest(unittest.TestCase):

    def test_convert_writes_compressed_files_by_name_or_option(self):
        if "xz" not in KINDS or "gzip" not in KINDS:
            self.skipTest("needs gzip and xz support")
        with TemporaryFolder() as folder:
            source = write_file(folder, "a.cbf", good_file())
            gzipped = os.path.join(folder, "a.cbf.gz")
            # One file: the name says it; back to a plain file, byte for byte.
            self.assertEqual(run_cli("convert", source, "-o", gzipped)[0], 0)
            plain = os.path.join(folder, "plain.cbf")
            self.assertEqual(run_cli("convert", gzipped, "-o", plain)[0], 0)
            with open(gzipped, "rb") as f:
                self.assertEqual(compression_of(f.read(6)), "gzip")
            with open(plain, "rb") as f:
                self.assertEqual(f.read(), good_file())
            # A folder: CBF files written again as CBF, in the option's compression.
            out = os.path.join(folder, "out")
            files = [source]
            if numpy is not None:
                files.append(os.path.join(folder, "c.npy"))
                numpy.save(files[-1], numpy.arange(12, dtype=numpy.uint16).reshape(3, 4))
            status, _, err = run_cli("convert", "-j", "2", *(files + [
                "-o", out, "--cbf-compression", "xz", "--level", "0"]))
            self.assertEqual(status, 0, err)
            self.assertEqual(sorted(os.listdir(out)), ["a.cbf.xz"] + (
                ["c.cbf.xz"] if numpy is not None else []))
            image = zelto_cbf.read_cbf(os.path.join(out, "a.cbf.xz"))
            self.assertEqual((flat_values(image.frame), image.name), (VALUES, "frame_1"))
            if numpy is not None:
                self.assertEqual(flat_values(zelto_cbf.read_cbf(
                    os.path.join(out, "c.cbf.xz")).frame), list(range(12)))
            # --force replaces a compressed CBF file, and a folder of them, as it
            # does plain ones; a gzip file that is no CBF file it leaves alone.
            self.assertEqual(run_cli("convert", source, "-o", gzipped, "--force")[0], 0)
            self.assertEqual(run_cli("convert", source, "-o", out, "--force",
                                     "--cbf-compression", "gzip")[0], 0)
            self.assertEqual(os.listdir(out), ["a.cbf.gz"])
            other = write_file(folder, "other.cbf.gz", b"\x1f\x8b" + b"\0" * 20)
            status, _, err = run_cli("convert", source, "-o", other, "--force")
            self.assertEqual(status, 1)
            self.assertIn("is not a CBF file", err)

    def test_convert_refuses_options_that_do_not_fit_before_writing(self):
        with TemporaryFolder() as folder:
            source = write_file(folder, "a.cbf", good_file())
            refused = [(["-o", "x.cbf.gz", "--cbf-compression", "bzip2"],
                        ["x.cbf.gz", "gzip", "'bzip2'"]),
                       (["-o", "x.cbf", "--level", "3"], ["--level", "--cbf-compression"]),
                       (["-o", "out", "--level", "3"], ["--level", "--cbf-compression"]),
                       (["-o", "x.npy", "--cbf-compression", "gzip"],
                        ["--cbf-compression", "x.npy"]),
                       (["-o", "run.zarr", "--cbf-compression", "gzip"],
                        ["--cbf-compression", "run.zarr"]),
                       (["-o", "x.cbf.gz", "--level", "12"], ["gzip level 12 is not in 1..9"])]
            for arguments, words in refused:
                arguments = [os.path.join(folder, a) if a.startswith(("x.", "out", "run."))
                             else a for a in arguments]
                status, _, err = run_cli("convert", source, *arguments)
                self.assertEqual(status, 1, (arguments, err))
                for word in words:
                    self.assertIn(word, err, arguments)
                self.assertEqual(os.listdir(folder), ["a.cbf"], arguments)


if __name__ == "__main__":
    unittest.main()
