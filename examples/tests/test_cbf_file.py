from __future__ import absolute_import, division, print_function

import array
import base64
import hashlib
import os
import pickle
import re
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))

import zelto  # noqa: E402

import cbf_file  # noqa: E402
from cbf_file import CBFError  # noqa: E402

try:
    import numpy
except ImportError:
    numpy = None

# Every record form and both int32 extremes, next to each other so that the
# differences wrap.
VALUES = [0, 1, -1, 127, -127, 128, -128, 32767, -32767, 32768, -32768,
          2 ** 31 - 1, -2 ** 31, 2 ** 31 - 1, 0, -2 ** 31, -2, 5]
WIDTH, HEIGHT = 6, 3
HEADER = [("Exposure_time", "0.1 s"), ("Detector:", "test, S/N 0"), ("Flag", "")]


def little_endian(values):
    return struct.pack("<%di" % len(values), *values)


def good_file(**options):
    return cbf_file.to_cbf_bytes(little_endian(VALUES), WIDTH, HEIGHT, HEADER,
                                 "frame_1", **options)


def without_md5(data):
    return re.sub(b"Content-MD5: [^\r]*\r\n", b"", data)


def flat_values(frame):
    return [int(v) for v in (frame.ravel() if hasattr(frame, "ravel") else frame)]


class RoundTripTest(unittest.TestCase):

    def test_every_frame_form_reads_back_exactly(self):
        frames = [("bytes", little_endian(VALUES), WIDTH, HEIGHT),
                  ("bytearray", bytearray(little_endian(VALUES)), WIDTH, HEIGHT),
                  ("array", array.array(cbf_file.INT32_TYPECODE, VALUES), WIDTH, HEIGHT)]
        if numpy is not None:
            grid = numpy.array(VALUES, dtype=numpy.int64).reshape(HEIGHT, WIDTH)
            frames += [("numpy int64", grid, None, None),
                       ("numpy >i4 view", grid.astype(">i4")[:, :], None, None),
                       ("numpy transposed", grid.T.copy().T, WIDTH, HEIGHT)]
        readers = [False] + ([True] if numpy is not None else [])
        for label, frame, width, height in frames:
            data = cbf_file.to_cbf_bytes(frame, width, height, HEADER, "frame_1")
            for use_numpy in readers:
                image = cbf_file.from_cbf_bytes(data, use_numpy)
                where = "%s, use_numpy=%s" % (label, use_numpy)
                self.assertEqual(flat_values(image.frame), VALUES, where)
                self.assertEqual((image.width, image.height), (WIDTH, HEIGHT), where)
                self.assertEqual(image.header, HEADER, where)
                self.assertEqual(image.name, "frame_1", where)
                if use_numpy:
                    self.assertEqual(image.frame.shape, (HEIGHT, WIDTH))
                    self.assertEqual(image.frame.dtype, numpy.dtype("<i4"))
                else:
                    self.assertIsInstance(image.frame, array.array)

    def test_written_layout(self):
        stream = zelto.encode_cbf(len(VALUES), little_endian(VALUES))
        md5 = base64.b64encode(hashlib.md5(stream).digest()).decode("ascii")
        data = good_file(padding=7)
        text, marker, rest = data.partition(b"\x0c\x1a\x04\xd5")
        self.assertEqual(marker, b"\x0c\x1a\x04\xd5")
        lines = text.decode("ascii").split("\r\n")
        self.assertEqual(lines[:2], ["###CBF: VERSION 1.5", "data_frame_1"])
        self.assertIn("# Exposure_time 0.1 s", lines)
        boundary = lines.index("--CIF-BINARY-FORMAT-SECTION--")
        self.assertEqual(lines[boundary - 2:boundary], ["_array_data.data", ";"])
        self.assertEqual(lines[boundary + 1:], [
            "Content-Type: application/octet-stream;",
            '     conversions="x-CBF_BYTE_OFFSET"',
            "Content-Transfer-Encoding: BINARY",
            "X-Binary-Size: %d" % len(stream),
            "X-Binary-ID: 1",
            'X-Binary-Element-Type: "signed 32-bit integer"',
            "X-Binary-Element-Byte-Order: LITTLE_ENDIAN",
            "Content-MD5: %s" % md5,
            "X-Binary-Number-of-Elements: %d" % len(VALUES),
            "X-Binary-Size-Fastest-Dimension: %d" % WIDTH,
            "X-Binary-Size-Second-Dimension: %d" % HEIGHT,
            "X-Binary-Size-Padding: 7",
            "", ""])
        self.assertEqual(rest, stream + b"\0" * 7 +
                         b"\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n")

    def test_padding_does_not_change_what_is_read(self):
        for padding in (0, 1, 4095):
            image = cbf_file.from_cbf_bytes(good_file(padding=padding), False)
            self.assertEqual(list(image.frame), VALUES, padding)

    def test_reads_a_header_laid_out_otherwise(self):
        # LF line ends, other spacing and case, fields reordered, a tab on
        # the continuation line, no MD5, no byte order.
        stream = zelto.encode_cbf(len(VALUES), little_endian(VALUES))
        text = ("###CBF: VERSION 1.5\ndata_other\n_array_data.data\n;\n"
                "--CIF-BINARY-FORMAT-SECTION--\n"
                "x-binary-size-second-dimension:%d\n"
                "CONTENT-TYPE:   application/octet-stream ;\n"
                "\tconversions = \"X-CBF_BYTE_OFFSET\"\n"
                "x-binary-element-type:   \"signed  32-bit integer\"  \n"
                "X-Binary-Size-Fastest-Dimension:\t%d\n"
                "X-BINARY-NUMBER-OF-ELEMENTS: %d\n"
                "X-Binary-Size:%d\n\n" % (HEIGHT, WIDTH, len(VALUES), len(stream)))
        image = cbf_file.from_cbf_bytes(text.encode("ascii") + b"\x0c\x1a\x04\xd5" + stream)
        self.assertEqual(flat_values(image.frame), VALUES)
        self.assertEqual(image.name, "other")

    def test_image_pickles_for_worker_processes(self):
        for use_numpy in [False] + ([True] if numpy is not None else []):
            image = cbf_file.from_cbf_bytes(good_file(), use_numpy)
            copy = pickle.loads(pickle.dumps(image, pickle.HIGHEST_PROTOCOL))
            self.assertEqual(flat_values(copy.frame), VALUES)
            self.assertEqual((copy.header, copy.mime), (image.header, image.mime))

    def test_file_on_disk(self):
        folder = tempfile.mkdtemp()
        try:
            path = os.path.join(folder, "frame.cbf")
            size = cbf_file.write_cbf(path, array.array(cbf_file.INT32_TYPECODE, VALUES),
                                      WIDTH, HEIGHT, HEADER)
            self.assertEqual(size, os.path.getsize(path))
            self.assertEqual(flat_values(cbf_file.read_cbf(path).frame), VALUES)
        finally:
            shutil.rmtree(folder)


class DamagedFileTest(unittest.TestCase):
    """Each damage must be refused with a message naming the field and both values."""

    def assert_refused(self, cases):
        for label, data, words in cases:
            try:
                cbf_file.from_cbf_bytes(data)
            except CBFError as e:
                message = str(e)
            else:
                self.fail("%s: read without error" % label)
            for word in words:
                self.assertIn(word, message, "%s: %r lacks %r" % (label, message, word))

    def test_damage_is_refused(self):
        good = good_file()
        stream = zelto.encode_cbf(len(VALUES), little_endian(VALUES))
        md5 = base64.b64encode(hashlib.md5(stream).digest()).decode("ascii")
        start = good.index(b"\x0c\x1a\x04\xd5") + 4
        flipped = bytearray(good)
        flipped[start + 2] ^= 0x01
        flipped_md5 = base64.b64encode(
            hashlib.md5(bytes(flipped[start:start + len(stream)])).digest()).decode("ascii")
        size = "X-Binary-Size: %d" % len(stream)

        def edit(old, new, data=good):
            self.assertIn(old.encode("ascii"), data)
            return data.replace(old.encode("ascii"), new.encode("ascii"))

        self.assert_refused([
            ("stream byte flipped", bytes(flipped), ["Content-MD5", md5, flipped_md5]),
            ("MD5 field changed", edit(md5, "AAAAAAAAAAAAAAAAAAAAAA=="),
             ["Content-MD5", "AAAAAAAAAAAAAAAAAAAAAA==", md5]),
            ("truncated in the stream", good[:start + len(stream) - 1],
             ["truncated", "X-Binary-Size", str(len(stream)), str(len(stream) - 1)]),
            ("truncated at the marker", good[:start], ["truncated", "0 follow"]),
            ("element count", edit("Number-of-Elements: 18", "Number-of-Elements: 17"),
             ["X-Binary-Number-of-Elements", "17", "18"]),
            ("dimensions", edit("Second-Dimension: 3", "Second-Dimension: 4"),
             ["X-Binary-Number-of-Elements", "18", "6 x 4 = 24"]),
            ("no marker", good.replace(b"\x0c\x1a\x04\xd5", b"\x0c\x1a\x04\xd4"),
             ["0C 1A 04 D5"]),
            ("no boundary before the marker",
             good.replace(b"--CIF-BINARY-FORMAT-SECTION--\r\n", b""),
             ["--CIF-BINARY-FORMAT-SECTION--"]),
            ("conversion", edit("x-CBF_BYTE_OFFSET", "x-CBF_PACKED"),
             ["conversions", "x-CBF_PACKED", "x-CBF_BYTE_OFFSET"]),
            ("no conversion", edit('     conversions="x-CBF_BYTE_OFFSET"\r\n', ""),
             ["conversions", "none"]),
            ("element type", edit("signed 32-bit", "unsigned 32-bit"),
             ["X-Binary-Element-Type", "unsigned 32-bit integer", "signed 32-bit integer"]),
            ("element type 16-bit", edit("signed 32-bit", "signed 16-bit"),
             ["X-Binary-Element-Type", "signed 16-bit integer"]),
            ("byte order", edit("LITTLE_ENDIAN", "BIG_ENDIAN"),
             ["X-Binary-Element-Byte-Order", "BIG_ENDIAN", "LITTLE_ENDIAN"]),
            ("transfer encoding", edit("Encoding: BINARY", "Encoding: BASE64"),
             ["Content-Transfer-Encoding", "BASE64"]),
            ("size beyond the stream", edit(size, "X-Binary-Size: %d" % (len(stream) + 1),
                                            without_md5(good)),
             ["X-Binary-Size", str(len(stream) + 1), "take %d" % len(stream)]),
            ("size short of the stream", edit(size, "X-Binary-Size: %d" % (len(stream) - 1),
                                              without_md5(good)),
             ["X-Binary-Size", str(len(stream) - 1), "too few", "18"]),
            ("size not a number", edit(size, "X-Binary-Size: 12a"),
             ["X-Binary-Size", "12a"]),
            ("no width", edit("X-Binary-Size-Fastest-Dimension: 6\r\n", ""),
             ["X-Binary-Size-Fastest-Dimension"]),
            ("header line without colon", edit("X-Binary-ID: 1", "X-Binary-ID 1"),
             ["X-Binary-ID 1"]),
        ])

    def test_error_is_a_value_error(self):
        self.assertTrue(issubclass(CBFError, ValueError))


class WriterArgumentTest(unittest.TestCase):

    def test_unusable_frames_are_refused(self):
        data = little_endian(VALUES)
        cases = [("no width", dict(frame=data, height=HEIGHT)),
                 ("wrong length", dict(frame=data, width=WIDTH, height=HEIGHT + 1)),
                 ("array of shorts", dict(frame=array.array("h", VALUES[:6]), width=3,
                                          height=1)),
                 ("key with space", dict(frame=data, width=WIDTH, height=HEIGHT,
                                         header=[("two words", "x")])),
                 ("value with line break", dict(frame=data, width=WIDTH, height=HEIGHT,
                                                header={"Key": "a\r\n# Injected 1"})),
                 ("name with space", dict(frame=data, width=WIDTH, height=HEIGHT,
                                          name="a b")),
                 ("negative padding", dict(frame=data, width=WIDTH, height=HEIGHT,
                                           padding=-1))]
        if numpy is not None:
            cases += [("1-D numpy", dict(frame=numpy.zeros(4, numpy.int32))),
                      ("float numpy", dict(frame=numpy.zeros((2, 2)))),
                      ("int64 beyond int32", dict(frame=numpy.array([[2 ** 31]]))),
                      ("shape disagrees", dict(frame=numpy.zeros((2, 3), numpy.int32),
                                               width=2, height=3))]
        for label, arguments in cases:
            try:
                cbf_file.to_cbf_bytes(**arguments)
            except ValueError:
                continue
            self.fail("%s: written without error" % label)


if __name__ == "__main__":
    unittest.main()
