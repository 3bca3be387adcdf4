from __future__ import absolute_import, division, print_function

import array
import base64
import bz2
import gzip
import hashlib
import io
import mmap
import os
import pickle
import stat
import unittest

import zelto

import zelto_cbf
from zelto_cbf.element_types import ELEMENT_TYPES, INT32_TYPECODE

from cbf_fixtures import (HEADER, HEIGHT, READERS, VALUES, WIDTH, TemporaryFolder,
                          flat_values, good_file, little_endian, numpy, run_python,
                          write_file)

try:
    import lzma
except ImportError:
    lzma = None

# The text a file may hold beside its sections' streams, as the reader allows.
MAX_TEXT = 1 << 22
# The table of test files the native library's tests share.
SHARED_FILES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "cbf", "tests", "files")


class RoundTripTest(unittest.TestCase):

    def test_every_frame_form_reads_back_exactly(self):
        frames = [("bytes", little_endian(VALUES), WIDTH, HEIGHT),
                  ("bytearray", bytearray(little_endian(VALUES)), WIDTH, HEIGHT),
                  ("array", array.array(INT32_TYPECODE, VALUES), WIDTH, HEIGHT)]
        if numpy is not None:
            grid = numpy.array(VALUES, dtype=numpy.int64).reshape(HEIGHT, WIDTH)
            frames += [("numpy int64", grid, None, None),
                       ("numpy >i4 view", grid.astype(">i4")[:, :], None, None),
                       ("numpy transposed", grid.T.copy().T, WIDTH, HEIGHT)]
        for label, frame, width, height in frames:
            data = zelto_cbf.to_cbf_bytes(frame, width, height, HEADER, "frame_1")
            for use_numpy in READERS:
                image = zelto_cbf.from_cbf_bytes(data, use_numpy=use_numpy)
                where = "%s, use_numpy=%s" % (label, use_numpy)
                self.assertEqual(flat_values(image.frame), VALUES, where)
                self.assertEqual((image.width, image.height), (WIDTH, HEIGHT), where)
                self.assertEqual(image.header, {"Exposure_time": 0.1,
                                                "Detector": "test, S/N 0", "Flag": ""})
                self.assertEqual(image.name, "frame_1", where)
                self.assertEqual(image.element_type, "signed 32-bit integer")
                if use_numpy:
                    self.assertEqual(image.frame.shape, (HEIGHT, WIDTH))
                    self.assertEqual(image.frame.dtype, numpy.dtype("<i4"))
                else:
                    self.assertIsInstance(image.frame, array.array)

    def test_every_element_type(self):
        for element_type in ELEMENT_TYPES:
            values = [element_type.low, element_type.high, 0, element_type.high,
                      element_type.low, 1]
            frames = [array.array(element_type.typecode, values)]
            if numpy is not None:
                frames.append(numpy.array(values, element_type.dtype).reshape(2, 3))
            for frame in frames:
                data = zelto_cbf.to_cbf_bytes(frame, 3, 2)
                self.assertIn(('"%s"' % element_type.name).encode("ascii"), data)
                for use_numpy in READERS:
                    image = zelto_cbf.from_cbf_bytes(data, use_numpy=use_numpy)
                    where = (element_type.name, type(frame), use_numpy)
                    self.assertEqual(flat_values(image.frame), values, where)
                    if use_numpy:
                        self.assertEqual(image.frame.dtype, numpy.dtype(element_type.dtype))
                    else:
                        self.assertEqual(image.frame.typecode, element_type.typecode, where)

    def test_written_layout(self):
        stream = zelto.encode_cbf(len(VALUES), little_endian(VALUES))
        md5 = base64.b64encode(hashlib.md5(stream).digest()).decode("ascii")
        data = good_file(padding=7)
        text, marker, rest = data.partition(b"\x0c\x1a\x04\xd5")
        self.assertEqual(marker, b"\x0c\x1a\x04\xd5")
        lines = text.decode("ascii").split("\r\n")
        self.assertEqual(lines[:2], ["###CBF: VERSION 1.5", "data_frame_1"])
        self.assertIn("# Exposure_time 0.1 s", lines)
        self.assertIn("# Detector: test, S/N 0", lines)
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
            image = zelto_cbf.from_cbf_bytes(good_file(padding=padding), use_numpy=False)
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
        image = zelto_cbf.from_cbf_bytes(text.encode("ascii") + b"\x0c\x1a\x04\xd5" + stream)
        self.assertEqual(flat_values(image.frame), VALUES)
        self.assertEqual(image.name, "other")

    def test_image_pickles_for_worker_processes(self):
        for use_numpy in READERS:
            image = zelto_cbf.from_cbf_bytes(good_file(), use_numpy=use_numpy)
            copy = pickle.loads(pickle.dumps(image, pickle.HIGHEST_PROTOCOL))
            self.assertEqual(flat_values(copy.frame), VALUES)
            self.assertEqual((copy.name, copy.header, copy.header.units, copy.mime),
                             (image.name, image.header, image.header.units, image.mime))
        error = pickle.loads(pickle.dumps(zelto_cbf.CBFError("X-Binary-Size is 3")))
        self.assertEqual((type(error), str(error)), (zelto_cbf.CBFError, "X-Binary-Size is 3"))


class SourceTest(unittest.TestCase):
    """A path, an open file, bytes and an mmap read alike, compressed or not."""

    def test_every_source_and_compression(self):
        data = good_file()
        packed = [("plain", data), ("gzip", gzip_bytes(data)), ("bzip2", bz2.compress(data))]
        if lzma is not None:
            packed.append(("xz", lzma.compress(data)))
        with TemporaryFolder() as folder:
            for label, content in packed:
                # The name says nothing: the first bytes do.
                path = write_file(folder, "frame_%s.cbf" % label, content)
                with open(path, "rb") as f:
                    from_file = zelto_cbf.read_cbf(f)
                with open(path, "rb") as f:
                    mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
                    try:
                        from_mmap = zelto_cbf.read_cbf(mapped)
                    finally:
                        # The image holds no view of the mapping.
                        mapped.close()
                for how, image in [("path", zelto_cbf.read_cbf(path)),
                                   ("bytes", zelto_cbf.read_cbf(content)),
                                   ("bytearray", zelto_cbf.read_cbf(bytearray(content))),
                                   ("file", from_file), ("mmap", from_mmap)]:
                    self.assertEqual(flat_values(image.frame), VALUES, (label, how))
                    self.assertEqual(image.name, "frame_1", (label, how))

    def test_gzip_members_past_a_piece_then_more_bytes(self):
        # Once a member that filled a piece ends, what follows it must be
        # taken up once: fed again, it looped for ever.
        program = (
            "import gzip, io, sys\n"
            "sys.path.insert(0, %r)\n"
            "import zelto_cbf\n"
            "from cbf_fixtures import VALUES, flat_values, good_file\n"
            "def packed(data):\n"
            "    out = io.BytesIO()\n"
            "    with gzip.GzipFile(fileobj=out, mode='wb') as f:\n"
            "        f.write(data)\n"
            "    return out.getvalue()\n"
            "data = good_file(padding=3 << 20)\n"
            "cut = len(data) - 100\n"
            "for content in [packed(data) + b'\\0' * 16,\n"
            "                packed(data[:cut]) + packed(data[cut:])]:\n"
            "    print(flat_values(zelto_cbf.from_cbf_bytes(content).frame) == VALUES)\n"
            % os.path.dirname(os.path.abspath(__file__)))
        status, out, err = run_python("-c", program, timeout=30)
        self.assertEqual((status, out.split()), (0, ["True", "True"]), err)

    def test_xz_reads_on_every_python_with_liblzma_and_says_so_without(self):
        # The native library decompresses, so Python 2.7, which has no lzma
        # module, reads xz files as well.
        xz = b"\xfd7zXZ\x00" + b"\0" * 30
        if not zelto_cbf._native.has_compression(3):
            with self.assertRaises(ImportError) as caught:
                zelto_cbf.from_cbf_bytes(xz)
            self.assertIn("xz support", str(caught.exception))
            return
        path = os.path.join(SHARED_FILES, "leading_zeros_size_in_xz.cbf")
        self.assertEqual(flat_values(zelto_cbf.read_cbf(path).frame), VALUES)

    def test_path_errors_name_the_file(self):
        with TemporaryFolder() as folder:
            path = write_file(folder, "broken.cbf", good_file(padding=0)[:-40])
            with self.assertRaises(zelto_cbf.CBFError) as caught:
                zelto_cbf.read_cbf(path)
            self.assertTrue(str(caught.exception).startswith(path + ": "), caught.exception)
            # Neither blocks for good, nor reads without end.
            refused = [(folder, "a folder")]
            if hasattr(os, "mkfifo"):
                refused.append((os.path.join(folder, "fifo.cbf"), "a FIFO"))
                os.mkfifo(refused[-1][0])
            if os.path.exists("/dev/zero"):
                refused.append(("/dev/zero", "a device"))
            for path, kind in refused:
                with self.assertRaises(zelto_cbf.CBFError) as caught:
                    zelto_cbf.read_cbf(path)
                self.assertEqual(str(caught.exception), "%s: not a regular file but %s"
                                 % (path, kind))


def gzip_bytes(data):
    buffer = io.BytesIO()
    with gzip.GzipFile(fileobj=buffer, mode="wb") as f:
        f.write(data)
    return buffer.getvalue()


@unittest.skipIf(numpy is None, "read_cbf_into decodes into numpy arrays")
class ReadIntoTest(unittest.TestCase):

    def test_decodes_into_the_arrays_given_and_refuses_others(self):
        for dtype in ("<i4", "<u2"):
            with TemporaryFolder() as folder:
                frame = numpy.array(VALUES).astype(dtype).reshape(HEIGHT, WIDTH)
                path = os.path.join(folder, "frame.cbf")
                zelto_cbf.write_cbf(path, frame)
                into = numpy.zeros((HEIGHT, WIDTH), dtype)
                image = zelto_cbf.read_cbf_into(path, lambda sections: [into])
                self.assertIs(image.frame, into)
                numpy.testing.assert_array_equal(into, frame)
                # The counts' bits as floats or byte-swapped, or cut short.
                wrong = [numpy.zeros((HEIGHT, WIDTH), "<f4"),
                         numpy.zeros((HEIGHT, WIDTH), ">" + dtype[1:]),
                         numpy.zeros((WIDTH, HEIGHT), dtype),
                         numpy.zeros((HEIGHT, 2 * WIDTH), dtype)[:, ::2], [0] * len(VALUES)]
                for given in wrong:
                    with self.assertRaises(ValueError, msg=(dtype, given)) as raised:
                        zelto_cbf.read_cbf_into(path, lambda sections: [given])
                    self.assertNotIsInstance(raised.exception, zelto_cbf.CBFError)


class _Trickle(io.RawIOBase):
    """An unbuffered file that returns at most 1000 bytes a read, as a pipe may."""

    def __init__(self, data):
        self.data, self.position = data, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        n = min(len(buffer), 1000, len(self.data) - self.position)
        buffer[:n] = self.data[self.position:self.position + n]
        self.position += n
        return n


class OpenFileTest(unittest.TestCase):
    """An open file is read no further than its headers allow, a piece at a time."""

    def test_files_past_the_first_piece_and_short_reads(self):
        # 1.1 MB of stream, past the first piece (1 MiB); the MD5 check
        # tells that every byte came.
        data = zelto_cbf.to_cbf_bytes(b"\x05\0\0\0" * (1100 * 1000), 1100, 1000)
        packed = [("plain", data), ("gzip", gzip_bytes(data)), ("bzip2", bz2.compress(data))]
        for label, content in packed:
            for how, source in [("buffered", io.BytesIO(content)), ("trickle", _Trickle(content))]:
                image = zelto_cbf.read_cbf(source)
                self.assertEqual((image.width, image.height), (1100, 1000), (label, how))



class SectionsTest(unittest.TestCase):

    def two_sections(self):
        first = good_file()
        second = zelto_cbf.to_cbf_bytes(little_endian([7, 8, 9, 10]), 2, 2)
        # The second file's binary section, appended as another array.
        return first + second[second.index(b"_array_data.data"):]

    def test_every_section_is_read(self):
        image = zelto_cbf.from_cbf_bytes(self.two_sections())
        self.assertEqual(len(image.frames), 2)
        self.assertEqual(flat_values(image.frames[0]), VALUES)
        self.assertEqual(flat_values(image.frames[1]), [7, 8, 9, 10])
        self.assertEqual([(s.width, s.height) for s in image.sections], [(6, 3), (2, 2)])

    def test_every_section_of_a_compressed_file_is_read(self):
        data = self.two_sections()
        cut = len(data) // 2
        packed = [gzip_bytes(data), bz2.compress(data),
                  # Streams one after another, as parallel compressors write.
                  gzip_bytes(data[:cut]) + gzip_bytes(data[cut:]),
                  bz2.compress(data[:cut]) + bz2.compress(data[cut:])]
        if lzma is not None:
            packed.append(lzma.compress(data))
        for content in packed:
            image = zelto_cbf.from_cbf_bytes(content)
            self.assertEqual([flat_values(f) for f in image.frames][1], [7, 8, 9, 10])
        # Sections padded as writers pad them, more than the text of one
        # file may be in all.
        second = data[data.index(b"_array_data.data", 200):]
        many = data + second * (MAX_TEXT // len(second) + 10)
        self.assertGreater(len(many) - len(data), MAX_TEXT)
        self.assertEqual(len(zelto_cbf.from_cbf_bytes(gzip_bytes(many)).frames),
                         2 + MAX_TEXT // len(second) + 10)

    def test_frames_read_are_memory_the_lock_is_let_go_over(self):
        # Writing a frame read, or handing it to zelto, runs beside other threads.
        if numpy is None:
            self.skipTest("needs numpy")
        with TemporaryFolder() as folder:
            path = write_file(folder, "frame.cbf", good_file())
            for image in (zelto_cbf.from_cbf_bytes(good_file()), zelto_cbf.read_many([path])[0]):
                self.assertTrue(zelto._releases_lock_over(image.frame))
                self.assertTrue(zelto._releases_lock_over(image.frame[1:]))

    def test_verify_false_skips_the_checksum(self):
        data = good_file().replace(b"Content-MD5: ", b"Content-MD5: AAAA")
        self.assertRaises(zelto_cbf.CBFError, zelto_cbf.from_cbf_bytes, data)
        image = zelto_cbf.from_cbf_bytes(data, verify=False)
        self.assertEqual(flat_values(image.frame), VALUES)

    def test_checksum_of_a_large_stream_overlapping_the_decode(self):
        values = list(range(0, 3 * 10 ** 5, 3)) * 4
        data = zelto_cbf.to_cbf_bytes(little_endian(values), len(values) // 8, 8)
        self.assertEqual(flat_values(zelto_cbf.from_cbf_bytes(data).frame), values)
        damaged = bytearray(data)
        damaged[-5000] ^= 0x40
        with self.assertRaises(zelto_cbf.CBFError) as caught:
            zelto_cbf.from_cbf_bytes(bytes(damaged))
        self.assertIn("Content-MD5", str(caught.exception))


class WriteTest(unittest.TestCase):

    def test_file_on_disk_and_nothing_left_beside_it(self):
        with TemporaryFolder() as folder:
            path = os.path.join(folder, "frame.cbf")
            plain = write_file(folder, "plain", b"")
            # Once new, once over the file already there.
            for values in (VALUES[::-1], VALUES):
                size = zelto_cbf.write_cbf(path, array.array(INT32_TYPECODE, values),
                                           WIDTH, HEIGHT, HEADER)
            self.assertEqual(size, os.path.getsize(path))
            self.assertEqual(flat_values(zelto_cbf.read_cbf(path).frame), VALUES)
            self.assertEqual(sorted(os.listdir(folder)), ["frame.cbf", "plain"])
            # The mode open() gives a new file, not a private temporary's;
            # the mode of a file replaced.
            self.assertEqual(os.stat(path).st_mode, os.stat(plain).st_mode)
            os.chmod(path, 0o600)
            zelto_cbf.write_cbf(path, array.array(INT32_TYPECODE, VALUES), WIDTH, HEIGHT)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

    def test_failed_write_keeps_the_old_file(self):
        with TemporaryFolder() as folder:
            path = write_file(folder, "frame.cbf", good_file())
            self.assertRaises(ValueError, zelto_cbf.write_cbf, path,
                              little_endian(VALUES), WIDTH, HEIGHT + 1)
            self.assertEqual(flat_values(zelto_cbf.read_cbf(path).frame), VALUES)
            self.assertEqual(os.listdir(folder), ["frame.cbf"])

    def test_unusable_frames_are_refused(self):
        data = little_endian(VALUES)
        cases = [("no width", dict(frame=data, height=HEIGHT)),
                 ("wrong length", dict(frame=data, width=WIDTH, height=HEIGHT + 1)),
                 ("array of doubles", dict(frame=array.array("d", VALUES[:6]), width=3,
                                           height=2)),
                 ("array of floats", dict(frame=array.array("f", VALUES[:6]), width=3,
                                          height=2)),
                 ("array too short", dict(frame=array.array("h", VALUES[:5]), width=3,
                                          height=2)),
                 ("key with space", dict(frame=data, width=WIDTH, height=HEIGHT,
                                         header=[("two words", "x")])),
                 ("value with line break", dict(frame=data, width=WIDTH, height=HEIGHT,
                                                header={"Key": "a\r\n# Injected 1"})),
                 ("value with a vertical tab", dict(frame=data, width=WIDTH, height=HEIGHT,
                                                    header={"Key": "a\x0b# Injected 1"})),
                 ("value beyond latin-1", dict(frame=data, width=WIDTH, height=HEIGHT,
                                               header={"Key": u"\u20ac"})),
                 ("unit with a line break", dict(
                     frame=data, width=WIDTH, height=HEIGHT, header=zelto_cbf.CBFHeader(
                         [("Key", 1)], units={"Key": "s\r\n;\r\n_injected.item 1"}))),
                 ("unit read back as text", dict(
                     frame=data, width=WIDTH, height=HEIGHT,
                     header=zelto_cbf.CBFHeader([("Key", 1)], units={"Key": "2 s"}))),
                 ("value of no kind", dict(frame=data, width=WIDTH, height=HEIGHT,
                                           header={"Key": [1, 2]})),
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
                zelto_cbf.to_cbf_bytes(**arguments)
            except ValueError:
                continue
            self.fail("%s: written without error" % label)


if __name__ == "__main__":
    unittest.main()
