"""Each damaged or hostile file is refused with a CBFError naming the field and both values."""
from __future__ import absolute_import, division, print_function

import base64
import bz2
import hashlib
import unittest
import zlib

import zelto

import zelto_cbf
from zelto_cbf import CBFError

from cbf_fixtures import VALUES, flat_values, good_file, little_endian

try:
    import lzma
except ImportError:
    lzma = None

MARKER = b"\x0c\x1a\x04\xd5"
MEGABYTE = 1 << 20


def compressions():
    """(name, compress) of each compression this Python writes, at its fastest."""
    def gzip(data):
        compressor = zlib.compressobj(1, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
        return compressor.compress(data) + compressor.flush()

    found = [("gzip", gzip), ("bzip2", lambda data: bz2.compress(data, 1))]
    if lzma is not None:
        found.append(("xz", lambda data: lzma.compress(data, preset=0)))
    return found


def without_md5(data):
    start = data.index(b"Content-MD5: ")
    return data[:start] + data[data.index(b"\r\n", start) + 2:]


class BrokenFileTest(unittest.TestCase):

    def test_damage_is_refused(self):
        good = good_file()
        stream = zelto.encode_cbf(len(VALUES), little_endian(VALUES))
        md5 = base64.b64encode(hashlib.md5(stream).digest()).decode("ascii")
        start = good.index(MARKER) + 4
        flipped = bytearray(good)
        flipped[start + 2] ^= 0x01
        flipped_md5 = base64.b64encode(
            hashlib.md5(bytes(flipped[start:start + len(stream)])).digest()).decode("ascii")
        size = "X-Binary-Size: %d" % len(stream)
        # Four elements in a stream of 8 bytes.
        small = zelto_cbf.to_cbf_bytes(little_endian([1, 2, 300, 4]), 2, 2)
        gzipped = dict(compressions())["gzip"](good)

        def edit(old, new, data=good):
            self.assertIn(old.encode("ascii"), data)
            return data.replace(old.encode("ascii"), new.encode("ascii"), 1)

        huge = edit("Number-of-Elements: 4", "Number-of-Elements: 2147483647",
                    edit("Dimension: 2\r\nX-Binary-Size-Second-Dimension: 2",
                         "Dimension: 1\r\nX-Binary-Size-Second-Dimension: 2147483647",
                         edit("X-Binary-Size: 8", "X-Binary-Size: 2147483647", small)))
        cases = [
            ("stream byte flipped", bytes(flipped), ["Content-MD5", md5, flipped_md5]),
            ("MD5 field changed", edit(md5, "AAAAAAAAAAAAAAAAAAAAAA=="),
             ["Content-MD5", "AAAAAAAAAAAAAAAAAAAAAA==", md5]),
            ("truncated in the stream", good[:start + len(stream) - 1],
             ["truncated", "X-Binary-Size", str(len(stream)), str(len(stream) - 1)]),
            ("truncated at the marker", good[:start], ["truncated", "0 follow"]),
            ("truncated in the MIME header", good[:good.index(b"X-Binary-ID")],
             ["truncated inside the header", "0C 1A 04 D5"]),
            ("a claim of 2^31-1 elements in a small file", huge,
             ["truncated", "X-Binary-Size is 2147483647", "only"]),
            ("more elements than the reader takes",
             edit("Number-of-Elements: 4", "Number-of-Elements: 4294967296",
                  edit("Second-Dimension: 2", "Second-Dimension: 2147483648", small)),
             ["X-Binary-Number-of-Elements is 4294967296", "2147483647"]),
            ("element count", edit("Number-of-Elements: 18", "Number-of-Elements: 17"),
             ["X-Binary-Number-of-Elements", "17", "18"]),
            ("dimensions", edit("Second-Dimension: 3", "Second-Dimension: 4"),
             ["X-Binary-Number-of-Elements", "18", "6 x 4 = 24"]),
            ("a third dimension", edit("X-Binary-Size-Padding", "X-Binary-Size-Third-Dimension: 2"
                                       "\r\nX-Binary-Size-Padding"),
             ["X-Binary-Size-Third-Dimension", "2"]),
            ("fewer bytes than elements", edit(size, "X-Binary-Size: 17", without_md5(good)),
             ["X-Binary-Size is 17", "Number-of-Elements 18"]),
            ("more bytes than 7 an element", edit(size, "X-Binary-Size: 127",
                                                  without_md5(good) + b"\0" * 200),
             ["X-Binary-Size is 127", "Number-of-Elements 18", "126"]),
            ("no marker", good.replace(MARKER, b"\x0c\x1a\x04\xd4"), ["0C 1A 04 D5"]),
            ("no boundary before the marker",
             good.replace(b"--CIF-BINARY-FORMAT-SECTION--\r\n", b""),
             ["--CIF-BINARY-FORMAT-SECTION--"]),
            ("conversion", edit("x-CBF_BYTE_OFFSET", "x-CBF_PACKED"),
             ["conversions", "x-CBF_PACKED", "x-CBF_BYTE_OFFSET"]),
            ("no conversion", edit('     conversions="x-CBF_BYTE_OFFSET"\r\n', ""),
             ["conversions", "none"]),
            ("element type", edit("signed 32-bit", "signed 64-bit"),
             ["X-Binary-Element-Type", "signed 64-bit integer", "signed 32-bit integer"]),
            ("values beyond the element type", edit("signed 32-bit", "signed 8-bit", small),
             ["signed 8-bit integer", "-128..127", "1..300"]),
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
            ("size of thousands of digits", edit(size, "X-Binary-Size: " + "9" * 5000),
             ["X-Binary-Size", "5000 digits"]),
            ("size of thousands of zeros, then too many digits",
             edit(size, "X-Binary-Size: " + "0" * 5000 + "9" * 19), ["X-Binary-Size", "19 digits"]),
            ("negative dimension", edit("Second-Dimension: 3", "Second-Dimension: -3"),
             ["X-Binary-Size-Second-Dimension", "-3"]),
            ("no pixels", edit("Number-of-Elements: 18", "Number-of-Elements: 0",
                               edit("Fastest-Dimension: 6", "Fastest-Dimension: 0")),
             ["X-Binary-Size-Fastest-Dimension", "0 x 3"]),
            ("size stated twice", edit("X-Binary-ID: 1", "X-Binary-Size: 3"),
             ["X-Binary-Size", "stated twice", str(len(stream)), "'3'"]),
            ("no width", edit("X-Binary-Size-Fastest-Dimension: 6\r\n", ""),
             ["X-Binary-Size-Fastest-Dimension"]),
            ("header line without colon", edit("X-Binary-ID: 1", "X-Binary-ID 1"),
             ["X-Binary-ID 1"]),
            ("second section cut short", good + good[good.index(b"_array_data.data"):
                                                      good.index(b"X-Binary-ID")],
             ["truncated inside the header of binary section 2"]),
            ("second boundary damaged", good + good[good.index(b"_array_data.data"):].replace(
                b"--CIF-BINARY-FORMAT-SECTION--\r\n", b"--CIF-BINARY-FORMAT-SECTION-\r\n"),
             ["binary section 1 ends at byte %d" % (start + len(stream)), "data marker",
              "--CIF-BINARY-FORMAT-SECTION-- line"]),
            ("damaged gzip", b"\x1f\x8b\x08\x00" + b"\xff" * 40, ["gzip-compressed"]),
            ("gzip cut inside its header", gzipped[:7], ["gzip-compressed", "end-of-stream"]),
            ("gzip cut inside its trailer", gzipped[:-3], ["gzip-compressed", "end-of-stream"]),
            ("not a CBF file", b"P6\n1 1\n255\n\0\0\0", ["no binary section"]),
            # Python 2's str is bytes, and names no file here.
            ("empty", b"", ["no binary section"]),
            ("short bzip2", b"BZh9", ["bzip2-compressed", "end-of-stream"]),
        ]
        for label, data, words in cases:
            try:
                zelto_cbf.from_cbf_bytes(data)
            except CBFError as e:
                message = str(e)
            else:
                self.fail("%s: read without error" % label)
            for word in words:
                self.assertIn(word, message, "%s: %r lacks %r" % (label, message, word))

    def test_large_stream_hashed_beside_its_decode(self):
        # Streams this large are hashed while a second thread decodes them.
        values = [1000 * (i % 2) for i in range(100000)]
        good = zelto_cbf.to_cbf_bytes(little_endian(values), 400, 250)
        stream = zelto.encode_cbf(len(values), little_endian(values))
        self.assertGreater(len(stream), 1 << 18)
        start = good.index(MARKER) + 4
        md5 = base64.b64encode(hashlib.md5(stream).digest()).decode("ascii")
        short_md5 = base64.b64encode(hashlib.md5(stream[:-1]).digest()).decode("ascii")
        flipped = bytearray(good)
        flipped[start + 1000] ^= 0x01
        cut = good.replace(("X-Binary-Size: %d" % len(stream)).encode("ascii"),
                           ("X-Binary-Size: %d" % (len(stream) - 1)).encode("ascii"), 1)
        cut = cut.replace(md5.encode("ascii"), short_md5.encode("ascii"), 1)
        self.assertEqual(flat_values(zelto_cbf.from_cbf_bytes(good).frame), values)
        for label, data, words in [("stream byte flipped", bytes(flipped), ["Content-MD5", md5]),
                                   ("size one short, its MD5 right", cut,
                                    ["X-Binary-Size is %d" % (len(stream) - 1), "too few"])]:
            with self.assertRaises(CBFError) as caught:
                zelto_cbf.from_cbf_bytes(data)
            for word in words:
                self.assertIn(word, str(caught.exception), label)

    def test_compressed_file_stops_where_its_headers_end(self):
        good = good_file()
        section = good[good.index(b"_array_data.data"):]
        size = len(zelto.encode_cbf(len(VALUES), little_endian(VALUES)))
        bombs = [
            ("zeros after the stream", good + b"\0" * (12 * MEGABYTE),
             ["X-Binary-Size of its 1 binary section totals %d bytes" % size]),
            ("text and no section", b"###CBF: VERSION 1.5\r\n" + b"#" * (12 * MEGABYTE),
             ["with no binary section"]),
            # A text allowance a section would let a run of them grow unbounded.
            ("sections with text between", good + (b"\0" * MEGABYTE + section) * 12,
             ["binary sections totals"]),
        ]
        for compression, compress in compressions():
            for label, data, words in bombs:
                # Cut short, so that a reader that expanded it whole would
                # report the cut instead.
                packed = compress(data)[:-12]
                with self.assertRaises(CBFError) as caught:
                    zelto_cbf.from_cbf_bytes(packed)
                message = str(caught.exception)
                for word in ["%s-compressed" % compression, "expands to more than"] + words:
                    self.assertIn(word, message, (compression, label))

    def test_error_is_a_value_error(self):
        self.assertTrue(issubclass(CBFError, ValueError))


if __name__ == "__main__":
    unittest.main()
