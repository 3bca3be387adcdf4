"""Hostile files: read right or refused with a CBFError; what is written reads back."""
from __future__ import absolute_import, division, print_function

import array
import os
import random
import sys
import unittest

import zelto_cbf
import zelto_cbf.convert
from zelto_cbf import CBFError
from zelto_cbf.element_types import INT32_TYPECODE

from cbf_fixtures import (HEIGHT, VALUES, WIDTH, TemporaryFolder, flat_values, good_file,
                          little_endian, numpy, run_cli, write_file)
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
                zelto_cbf.convert.npy_to_cbf(source, target)
                image = zelto_cbf.read_cbf(target)
                self.assertEqual(flat_values(image.frame), VALUES, raw)
                if raw.startswith(b"\xe6"):
                    # Each character beyond latin-1 is one '_' where the file
                    # system's encoding is UTF-8, one a byte where it is ASCII.
                    self.assertEqual(set(image.name), set("_"), raw)
                else:
                    self.assertEqual(image.name, name, raw)


if __name__ == "__main__":
    unittest.main()
