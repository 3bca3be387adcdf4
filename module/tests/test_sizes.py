# Sizes: streams of 7 bytes a value, streams and data too short for the
# count, negative counts, and the allocations the count could ask for.
from __future__ import absolute_import, division, print_function

import textwrap
import unittest

import zelto

from module_fixtures import (INT32_MAX, INT32_MIN, TestCase, decode_into_bytearray,
                             fresh_interpreter_output, pack, reference_records)


class SizesTest(TestCase):
    def test_encode_output_holds_seven_bytes_a_value(self):
        # Every difference is +-2^31: each record is a long one, nearly twice
        # the bytes of the numbers.
        for count in (1, 2, 3, 1000, 100001):
            with self.case(count=count):
                values = [INT32_MIN, 0] * (count // 2) + [INT32_MIN] * (count % 2)
                stream = zelto.encode_cbf(count, pack(values))
                self.assertEqual(len(stream), 7 * count)
                self.assertEqual(zelto.decode_cbf(count, stream), pack(values))

    def test_truncated_stream_at_every_cut(self):
        values = [0x12345678, 5, -300, 70000, 1, INT32_MAX, -1, 40000, 3]
        records = reference_records(values)
        stream = b"".join(records)
        self.assertEqual(zelto.decode_cbf(len(values), stream), pack(values))
        ends = [sum(len(r) for r in records[:i + 1]) for i in range(len(records))]
        for cut in range(len(stream)):
            if cut < len(values):
                expected = "too short for %d values" % len(values)
            else:
                complete = len([end for end in ends if end <= cut])
                expected = "stream ended after %d of %d values" % (
                    complete, len(values))
            for decode in (zelto.decode_cbf, decode_into_bytearray):
                with self.case(cut=cut, decode=decode.__name__):
                    self.assertRaisesMessage(zelto.Error, expected, decode,
                                             len(values), stream[:cut])

    def test_stream_shorter_than_count_refused(self):
        self.assertRaisesMessage(zelto.Error, "too short for 2147483647 values",
                                 zelto.decode_cbf, INT32_MAX, b"\x01")

    def test_data_shorter_than_the_count_needs_refused(self):
        numbers = pack(range(1000))
        for count, size in ((1, 0), (1, 3), (2, 7), (1000, 3999), (INT32_MAX, 4000)):
            with self.case(count=count, size=size):
                self.assertRaisesMessage(
                    zelto.Error, "encode_cbf: data has %d bytes, %d values need %d"
                    % (size, count, 4 * count),
                    zelto.encode_cbf, count, memoryview(numbers)[:size])

    def test_negative_count_refused(self):
        calls = [(zelto.decode_cbf, ()), (zelto.encode_cbf, ()),
                 (zelto.decode_cbf_into, (bytearray(8),))]
        for function, rest in calls:
            for count in (-1, INT32_MIN):
                with self.case(function=function.__name__, count=count):
                    self.assertRaisesMessage(
                        zelto.Error, "%s: count must not be negative" % function.__name__,
                        function, count, b"\x00" * 8, *rest)

    def test_allocation_limits(self):
        # A child whose address space is capped a little above its use: any
        # allocation of gigabytes fails there, so it shows which calls try
        # one. The inputs are sparse files, address space without memory.
        child = textwrap.dedent("""
            import mmap, os, resource, tempfile, zelto

            def sparse(size):
                fd, path = tempfile.mkstemp()
                try:
                    os.ftruncate(fd, size)
                    return mmap.mmap(fd, size, access=mmap.ACCESS_READ)
                finally:
                    os.close(fd)
                    os.unlink(path)

            def outcome(call):
                try:
                    call()
                    return "no error"
                except MemoryError:
                    return "MemoryError"
                except zelto.Error as e:
                    return "zelto.Error: " + str(e)
                except Exception as e:
                    return "%s: %s" % (type(e).__name__, e)

            count = 2 ** 29 + 1  # 4 x count and 7 x count overflow 32 bits
            stream, numbers = sparse(count), sparse(4 * count)
            with open("/proc/self/statm") as statm:
                used = int(statm.read().split()[0]) * mmap.PAGESIZE
            limit = used + (256 << 20)
            resource.setrlimit(resource.RLIMIT_AS,
                               (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
            print(outcome(lambda: bytearray(1 << 30)))
            print(outcome(lambda: zelto.decode_cbf(2 ** 31 - 1, b"\\x01")))
            print(outcome(lambda: zelto.decode_cbf(count, stream)))
            print(outcome(lambda: zelto.encode_cbf(count, numbers)))
            print(outcome(lambda: zelto.decode_cbf_into(2 ** 31 - 1, b"\\x01",
                                                        bytearray(4))))
            print(outcome(lambda: zelto.decode_cbf_into(count, stream, bytearray(8))))
            """)
        self.assertEqual(fresh_interpreter_output(child), [
            "MemoryError",  # the cap holds
            "zelto.Error: decode_cbf: stream is too short for 2147483647 values (1 bytes)",
            "MemoryError",
            "MemoryError",
            "zelto.Error: decode_cbf_into: stream is too short for 2147483647 values"
            " (1 bytes)",
            "zelto.Error: decode_cbf_into: out has 8 bytes, 536870913 values need"
            " 2147483652",
        ])


if __name__ == "__main__":
    unittest.main()
