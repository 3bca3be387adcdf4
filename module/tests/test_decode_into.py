# decode_cbf_into: the values written into the caller's buffer, the
# bytes of the stream reported, and what it refuses.
from __future__ import absolute_import, division, print_function

import mmap
import unittest

import zelto

from module_fixtures import (INT32_MAX, PY2, TestCase, array_bytes, array_of, detector_block,
                             mixed_values, numpy, pack, reference_records)


class DecodeIntoTest(TestCase):
    @classmethod
    def setUpClass(cls):
        cls.values = mixed_values(50, seed=13)
        cls.numbers = pack(cls.values)
        cls.stream = b"".join(reference_records(cls.values))

    def writable_kinds(self, data):
        """(name, out, read) triples: writable buffers that each hold the
        bytes `data`, and a function giving a buffer's bytes."""
        items = array_of("i", data)
        mapped = mmap.mmap(-1, len(data))
        mapped.write(data)
        self.addCleanup(mapped.close)
        kinds = [("bytearray", bytearray(data), bytes),
                 ("memoryview", memoryview(bytearray(data)), memoryview.tobytes),
                 ("array.array", items, array_bytes),
                 ("mmap", mapped, lambda m: m[:])]
        if numpy is not None:
            kinds.append(("numpy", numpy.frombuffer(data, dtype="<i4").copy(),
                          lambda a: a.tobytes()))
        return kinds

    def read_only_kinds(self):
        size = len(self.numbers)
        mapped = mmap.mmap(-1, size, access=mmap.ACCESS_READ)
        self.addCleanup(mapped.close)
        kinds = [("bytes", b"\0" * size), ("memoryview of bytes", memoryview(b"\0" * size)),
                 ("read-only mmap", mapped)]
        if PY2:
            kinds.append(("buffer", buffer(bytearray(size))))  # noqa: F821
        if hasattr(memoryview, "toreadonly"):
            kinds.append(("read-only memoryview",
                          memoryview(bytearray(size)).toreadonly()))
        if numpy is not None:
            frozen = numpy.zeros(len(self.values), dtype="<i4")
            frozen.flags.writeable = False
            kinds.append(("read-only numpy", frozen))
        return kinds

    def test_values_go_to_the_start_of_every_writable_kind(self):
        count = len(self.values)
        for extra in (0, 12):
            tail = b"\xee" * extra
            for name, out, read in self.writable_kinds(b"\xee" * (4 * count) + tail):
                with self.case(kind=name, extra=extra):
                    self.assertEqual(zelto.decode_cbf_into(count, self.stream, out),
                                     len(self.stream))
                    self.assertEqual(read(out), self.numbers + tail)

    def test_slice_written_at_its_own_offset(self):
        count = len(self.values)
        backing = bytearray(b"\xee" * (4 * count + 8))
        zelto.decode_cbf_into(count, self.stream, memoryview(backing)[3:-5])
        self.assertEqual(bytes(backing), b"\xee" * 3 + self.numbers + b"\xee" * 5)

    def test_returned_offsets_walk_concatenated_streams(self):
        parts = [mixed_values(40, seed=21), detector_block(300, seed=22), [7]]
        streams = [b"".join(reference_records(values)) for values in parts]
        data = b"".join(streams) + b"\x05\x80\x00"
        offset = 0
        for values, stream in zip(parts, streams):
            with self.case(offset=offset):
                out = bytearray(4 * len(values))
                used = zelto.decode_cbf_into(len(values), memoryview(data)[offset:], out)
                self.assertIs(type(used), int)
                self.assertEqual(used, len(stream))
                self.assertEqual(bytes(out), pack(values))
                offset += used
        self.assertEqual(data[offset:], b"\x05\x80\x00")
        self.assertEqual(zelto.decode_cbf_into(0, b"\x05", bytearray()), 0)

    def test_errors(self):
        # (count, stream, bytes of out, message, out left untouched)
        cases = [
            (3, b"\x01\x02", 12, "stream is too short for 3 values (2 bytes)", True),
            (INT32_MAX, b"\x01", 4, "stream is too short for 2147483647 values", True),
            (3, b"\x01\x02\x03", 11, "out has 11 bytes, 3 values need 12", True),
            (1, b"\x01", 0, "out has 0 bytes, 1 values need 4", True),
            (2, b"\x01\x80\x00", 8, "stream ended after 1 of 2 values", False),
        ]
        for count, stream, size, message, untouched in cases:
            with self.case(message=message):
                out = bytearray(b"\xee" * size)
                self.assertRaisesMessage(zelto.Error, "decode_cbf_into: " + message,
                                         zelto.decode_cbf_into, count, stream, out)
                if untouched:
                    self.assertEqual(out, b"\xee" * size)

    def test_out_overlapping_the_stream_refused(self):
        # The decoder would overwrite records before reading them.
        count = len(self.values)
        size = len(self.stream)
        backing = bytearray(self.stream + b"\xee" * (4 * count))
        view = memoryview(backing)
        for start in (0, size - 1, 1):
            with self.case(out_starts_at=start):
                self.assertRaisesMessage(zelto.Error, "decode_cbf_into: out overlaps the stream",
                                         zelto.decode_cbf_into, count, view[:size],
                                         view[start:start + 4 * count])
        self.assertEqual(bytes(backing[:size]), self.stream)
        # Neighbours in one buffer are fine.
        self.assertEqual(zelto.decode_cbf_into(count, view[:size], view[size:]), size)
        self.assertEqual(bytes(backing[size:]), self.numbers)

    def test_read_only_out_refused(self):
        count = len(self.values)
        for name, out in self.read_only_kinds():
            with self.case(kind=name):
                self.assertRaises(TypeError, zelto.decode_cbf_into, count,
                                  self.stream, out)


if __name__ == "__main__":
    unittest.main()
