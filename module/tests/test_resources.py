# References and memory: nothing kept or leaked on any path.
from __future__ import absolute_import, division, print_function

import gc
import sys
import unittest

import zelto

from module_fixtures import (TestCase, detector_block, mixed_values, pack, reference_records,
                             resident_bytes)


class ResourcesTest(TestCase):
    def calls(self, numbers, stream):
        """One call down each path that holds a buffer: (function, args)."""
        count = len(numbers) // 4
        out = bytearray(len(numbers))
        return [
            (zelto.encode_cbf, (count, numbers)),            # encoded
            (zelto.decode_cbf, (count, stream)),             # decoded
            (zelto.decode_cbf, (count, stream[:-1])),        # stream ends early
            (zelto.decode_cbf, (len(stream) + 1, stream)),   # stream too short
            (zelto.encode_cbf, (count + 1, numbers)),        # data too short
            (zelto.encode_cbf, (-1, numbers)),               # negative count
            (zelto.decode_cbf, (-1, stream)),
            (zelto.decode_cbf, ("1", stream)),               # count not an int
            (zelto.decode_cbf_into, (count, stream, out)),            # decoded
            (zelto.decode_cbf_into, (count, stream[:-1], out)),       # stream ends early
            (zelto.decode_cbf_into, (len(stream) + 1, stream, out)),  # stream too short
            (zelto.decode_cbf_into, (count, stream, out[:-1])),       # out too small
            (zelto.decode_cbf_into, (count, stream, stream)),         # out read-only
            (zelto.decode_cbf_into, (-1, stream, out)),
            (zelto.decode_cbf_into, ("1", stream, out)),
        ]

    @staticmethod
    def call(function, args):
        try:
            return function(*args)
        except (zelto.Error, TypeError):
            return None

    @staticmethod
    def with_data(args, data_type):
        """args with a new copy of the data, of data_type; out stays."""
        return (args[0], data_type(bytearray(args[1]))) + args[2:]

    def test_buffers_released_on_every_path(self):
        values = mixed_values(100, seed=9)
        numbers, stream = pack(values), b"".join(reference_records(values))
        for function, args in self.calls(numbers, stream):
            with self.case(function=function.__name__, count=args[0],
                           out=len(args) > 2 and len(args[2])):
                # bytearray refuses to resize while a buffer is exported;
                # bytes keeps the reference the buffer took.
                held = self.with_data(args, bytearray)
                self.call(function, held)
                for buffer_arg in held[1:]:
                    if isinstance(buffer_arg, bytearray):
                        buffer_arg.append(0)
                        buffer_arg.pop()
                refs = [sys.getrefcount(arg) for arg in args[1:]]
                for _ in range(100):
                    self.call(function, args)
                self.assertEqual([sys.getrefcount(arg) for arg in args[1:]], refs)

    def test_memory_steady_over_many_calls(self):
        values = detector_block(4096, seed=11)
        numbers, stream = pack(values), b"".join(reference_records(values))
        calls = self.calls(numbers, stream)

        def run(times):
            for _ in range(times):
                for function, args in calls:
                    # Fresh 16 kB data, so a reference kept on one leaks it;
                    # decode_cbf_into writes into the same out every time.
                    self.call(function, self.with_data(args, bytes))
                    self.call(function, self.with_data(args, bytearray))
            gc.collect()

        run(1000)
        before = resident_bytes()
        run(10000)
        grown = resident_bytes() - before
        self.assertLess(grown, 32 << 20, "resident memory grew by %d bytes" % grown)


if __name__ == "__main__":
    unittest.main()
