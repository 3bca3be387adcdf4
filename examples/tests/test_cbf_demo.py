from __future__ import absolute_import, division, print_function

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "cbf_demo.py")

try:
    import numpy
except ImportError:
    numpy = None


def run_demo(*arguments):
    """Runs the demo from an unrelated folder; returns (exit status, output)."""
    folder = tempfile.mkdtemp()
    try:
        process = subprocess.Popen([sys.executable, DEMO] + list(arguments), cwd=folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = process.communicate()[0].decode("utf-8", "replace")
    finally:
        shutil.rmtree(folder)
    return process.returncode, output


class DemoTest(unittest.TestCase):

    def setUp(self):
        self.out = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.out)

    def test_synthetic_round_trip_then_reading_the_file(self):
        runs = [("detector", []), ("bright", [])]
        if numpy is not None:
            runs.append(("detector", ["--no-numpy"]))
        for kind, extra in runs:
            status, output = run_demo("--size", "97x61", "--kind", kind,
                                      "--out", self.out, *extra)
            where = (kind, extra, output)
            self.assertEqual(status, 0, where)
            self.assertIn("result: ok", output, where)
            self.assertIn("97 x 61 = 5917 pixels, 23668 raw bytes", output, where)
            for name in ("encode", "decode", "read", "write"):
                self.assertIn(name + " ", output, where)
            path = os.path.join(self.out, "%s_97x61.cbf" % kind)
            self.assertTrue(os.path.getsize(os.path.join(self.out, "%s_97x61.png" % kind)))

            status, output = run_demo(path, "--out", self.out, *extra)
            self.assertEqual(status, 0, (kind, extra, output))
            self.assertIn("x-binary-number-of-elements: 5917", output)
            self.assertIn("# Exposure_time 0.1000000 s", output)
            self.assertNotIn("write ", output)

    def test_compressed_files_show_as_the_plain_one(self):
        import bz2
        import gzip
        status, output = run_demo("--size", "20x10", "--out", self.out)
        self.assertEqual(status, 0, output)
        path = os.path.join(self.out, "detector_20x10.cbf")
        with open(path, "rb") as f:
            data = f.read()
        status, plain = run_demo(path, "--out", self.out)
        self.assertEqual(status, 0, plain)
        for suffix, compress in [(".gz", gzip.compress if hasattr(gzip, "compress") else None),
                                 (".bz2", bz2.compress)]:
            if compress is None:
                continue
            with open(path + suffix, "wb") as f:
                f.write(compress(data))
            status, output = run_demo(path + suffix, "--out", self.out)
            self.assertEqual(status, 0, output)
            self.assertIn("result: ok", output)
            self.assertIn("x-binary-number-of-elements: 200", output)
            self.assertIn(os.path.join(self.out, "detector_20x10.png"), output)

    def test_damaged_file_fails(self):
        status, output = run_demo("--size", "20x10", "--out", self.out)
        self.assertEqual(status, 0, output)
        path = os.path.join(self.out, "detector_20x10.cbf")
        with open(path, "rb") as f:
            data = bytearray(f.read())
        data[data.index(b"\x0c\x1a\x04\xd5") + 10] ^= 0x01
        with open(path, "wb") as f:
            f.write(data)
        status, output = run_demo(path, "--out", self.out)
        self.assertEqual(status, 1, output)
        self.assertIn("Content-MD5", output)

    def test_bad_size_is_refused(self):
        status, output = run_demo("--size", "20by10", "--out", self.out)
        self.assertEqual(status, 2, output)
        self.assertIn("WIDTHxHEIGHT", output)


if __name__ == "__main__":
    unittest.main()
