# Encoding and decoding against the shared table of cases and a
# reference encoder written in Python, from single values to detector frames.
from __future__ import absolute_import, division, print_function

import os
import unittest

import zelto

from module_fixtures import (TestCase, detector_block, mixed_values, pack, read_format_cases,
                             records_length, reference_records, unpack)


class FormatCasesTest(TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cases = read_format_cases()

    def test_encoder_writes_the_stream_of_each_both_row(self):
        rows = [c for c in self.cases if c[0] == "both"]
        self.assertTrue(rows)
        for _, name, values, stream in rows:
            with self.case(name=name):
                self.assertEqual(zelto.encode_cbf(len(values), pack(values)),
                                 stream, name)

    def test_decoder_reads_the_values_of_every_row(self):
        self.assertTrue([c for c in self.cases if c[0] == "decode"])
        for _, name, values, stream in self.cases:
            with self.case(name=name):
                self.assertEqual(zelto.decode_cbf(len(values), stream),
                                 pack(values), name)

    def test_decode_into_reports_the_bytes_each_row_takes(self):
        # Rows with bytes past the last record make this differ from the length.
        self.assertTrue([c for c in self.cases
                         if records_length(len(c[2]), c[3]) != len(c[3])])
        for _, name, values, stream in self.cases:
            with self.case(name=name):
                out = bytearray(4 * len(values))
                self.assertEqual(zelto.decode_cbf_into(len(values), stream, out),
                                 records_length(len(values), stream), name)
                self.assertEqual(bytes(out), pack(values), name)


class RoundTripTest(TestCase):
    def test_empty(self):
        self.assertEqual(zelto.encode_cbf(0, b""), b"")
        self.assertEqual(zelto.decode_cbf(0, b""), b"")

    def test_data_past_the_count_ignored(self):
        self.assertEqual(zelto.encode_cbf(1, pack([5, 1000])), b"\x05")
        self.assertEqual(zelto.encode_cbf(0, pack([5])), b"")
        self.assertEqual(zelto.decode_cbf(0, b"\x05"), b"")

    def test_streams_around_two_bytes_a_value(self):
        # The encoder first tries an area of 2 x count + 64 bytes and encodes
        # again into the worst case only when the stream outgrows it.
        count = 200
        for longs in (44, 45, count):  # 464 bytes: just fits; 470; 1400
            values = []
            for i in range(count):
                previous = values[-1] if values else 0
                values.append(previous + (100000 if i < longs else 1))
            with self.case(longs=longs):
                self.assertEqual(zelto.encode_cbf(count, pack(values)),
                                 b"".join(reference_records(values)))

    def test_every_prefix_matches_the_reference(self):
        values = mixed_values(300, seed=1)
        numbers = pack(values)
        records = reference_records(values)
        stream = b"".join(records)
        for count in range(len(values) + 1):
            with self.case(count=count):
                prefix = b"".join(records[:count])
                self.assertEqual(zelto.encode_cbf(count, numbers), prefix)
                self.assertEqual(zelto.decode_cbf(count, stream),
                                 numbers[:4 * count])

    def test_detector_frame(self):
        block = detector_block(1 << 16, seed=5)
        tiles = 96  # 6.3 million pixels
        numbers = pack(block) * tiles
        first = len(b"".join(reference_records(block)))
        others = len(b"".join(reference_records(block, previous=block[-1])))
        count = len(block) * tiles
        stream = zelto.encode_cbf(count, numbers)
        self.assertEqual(len(stream), first + (tiles - 1) * others)
        self.assertEqual(zelto.decode_cbf(count, stream), numbers)
        out = bytearray(len(numbers))
        self.assertEqual(zelto.decode_cbf_into(count, stream, out), len(stream))
        self.assertEqual(out, numbers)

    def test_random_frame(self):
        count = 3000000
        numbers = os.urandom(4 * count)
        stream = zelto.encode_cbf(count, numbers)
        self.assertEqual(zelto.decode_cbf(count, stream), numbers)
        head = b"".join(reference_records(unpack(numbers[:4000])))
        self.assertEqual(stream[:len(head)], head)


if __name__ == "__main__":
    unittest.main()
