# The buffer objects the functions take, and the item formats they
# accept for numbers.
from __future__ import absolute_import, division, print_function

import array
import ctypes
import mmap
import sys
import unittest

import zelto

from module_fixtures import (PY2, TestCase, array_bytes, array_of, buffer_bytes,
                             fresh_interpreter_output, mixed_values, numpy, pack,
                             reference_records)


class BuffersTest(TestCase):
    @classmethod
    def setUpClass(cls):
        cls.values = mixed_values(50, seed=3)
        cls.numbers = pack(cls.values)
        cls.stream = b"".join(reference_records(cls.values))

    def buffer_kinds(self, data, array_code, numpy_type):
        """(name, object) pairs that each expose exactly the bytes `data`."""
        kinds = [("bytes", data), ("bytearray", bytearray(data)),
                 ("memoryview", memoryview(data)),
                 ("memoryview slice", memoryview(b"ab" + data + b"cd")[2:-2])]
        items = array_of(array_code, data)
        if PY2:
            kinds.append(("buffer", buffer(b"xyz" + data, 3)))  # noqa: F821
        if array_code == "i" and sys.byteorder == "big":
            items.byteswap()
        kinds.append(("array.array", items))
        mapped = mmap.mmap(-1, len(data))
        mapped.write(data)
        self.addCleanup(mapped.close)
        kinds.append(("mmap", mapped))
        if numpy is not None:
            kinds.append(("numpy", numpy.frombuffer(data, dtype=numpy_type).copy()))
        return kinds

    def test_encoder_takes_every_buffer_kind(self):
        count = len(self.values)
        for name, data in self.buffer_kinds(self.numbers, "i", "<i4"):
            with self.case(kind=name):
                self.assertEqual(zelto.encode_cbf(count, data), self.stream, name)

    def test_decoder_takes_every_buffer_kind(self):
        count = len(self.values)
        for name, data in self.buffer_kinds(self.stream, "B", "u1"):
            with self.case(kind=name):
                self.assertEqual(zelto.decode_cbf(count, data), self.numbers, name)

    def assert_not_contiguous_refused(self, data, out):
        """data and out alike: the one TypeError, naming the argument, not
        whatever the exporter would raise itself (BufferError, ValueError)."""
        calls = [(zelto.encode_cbf, (1, data), "encode_cbf: data"),
                 (zelto.decode_cbf, (1, data), "decode_cbf: data"),
                 (zelto.decode_cbf_into, (1, data, bytearray(4)), "decode_cbf_into: data"),
                 (zelto.decode_cbf_into, (1, b"\x01", out), "decode_cbf_into: out")]
        for function, args, argument in calls:
            with self.case(argument=argument):
                try:
                    function(*args)
                except Exception as e:
                    self.assertIs(type(e), TypeError, argument)
                    self.assertIn(argument + " must be a ", str(e))
                    self.assertIn("contiguous buffer", str(e))
                else:
                    self.fail(argument + " was taken")

    def test_closed_mmap_keeps_its_own_error(self):
        # Not a matter of layout: the exporter's ValueError says what is wrong.
        closed = mmap.mmap(-1, 64)
        closed.close()
        calls = [(zelto.encode_cbf, (1, closed)), (zelto.decode_cbf, (1, closed)),
                 (zelto.decode_cbf_into, (1, closed, bytearray(4))),
                 (zelto.decode_cbf_into, (1, b"\x01", closed))]
        for function, args in calls:
            with self.case(function=function.__name__, args=len(args)):
                self.assertRaisesMessage(ValueError, "closed", function, *args)

    @unittest.skipIf(PY2, "Python 2's memoryview has no strides")
    def test_strided_memoryview_refused(self):
        self.assert_not_contiguous_refused(memoryview(self.numbers + self.numbers)[::2],
                                           memoryview(bytearray(8))[::2])

    @unittest.skipIf(numpy is None, "needs numpy")
    def test_strided_and_fortran_order_numpy_arrays_refused(self):
        stream = numpy.frombuffer(self.stream * 2, dtype="u1")
        self.assert_not_contiguous_refused(stream[::2], numpy.zeros(16, dtype="<i4")[::2])
        # A transposed frame, as a caller may hand one over.
        frame = numpy.arange(12, dtype="<i4").reshape(3, 4)
        self.assert_not_contiguous_refused(frame.T, numpy.zeros((4, 3), dtype="<i4").T)
        # Its C-ordered copy is taken.
        self.assertEqual(zelto.decode_cbf(12, zelto.encode_cbf(12, frame.T.copy())),
                         frame.T.copy().tobytes())


class ItemFormatsTest(TestCase):
    """Buffers that declare their items: encode_cbf's data and
    decode_cbf_into's out must hold bytes or little-endian 4-byte integers;
    the stream of the decoders is bytes whatever it declares."""

    @classmethod
    def setUpClass(cls):
        cls.values = mixed_values(48, seed=41)
        cls.numbers = pack(cls.values)
        cls.stream = b"".join(reference_records(cls.values))
        # Padded to whole items of up to 8 bytes; the decoders ignore the tail.
        cls.padded_stream = cls.stream + b"\x00" * (-len(cls.stream) % 8)

    @staticmethod
    def kinds():
        """(name, make(data) -> a writable object over a copy of data,
        accepted as numbers)."""
        def from_array(code):
            return lambda data: array_of(code, data)

        def from_ctypes(item):
            return lambda data: (item * (len(data) // ctypes.sizeof(item))).from_buffer_copy(data)

        little = sys.byteorder == "little"
        four_byte_long = array.array("l").itemsize == 4
        kinds = [
            ("array b", from_array("b"), True),
            ("array B", from_array("B"), True),
            ("array i", from_array("i"), little),
            ("array I", from_array("I"), little),
            ("array l", from_array("l"), little and four_byte_long),
            ("array h", from_array("h"), False),
            ("array H", from_array("H"), False),
            ("array f", from_array("f"), False),
            ("array d", from_array("d"), False),
            ("ctypes <B", from_ctypes(ctypes.c_uint8), True),
            ("ctypes <c", from_ctypes(ctypes.c_char), True),
            ("ctypes <i", from_ctypes(ctypes.c_int32), True),
            ("ctypes <I", from_ctypes(ctypes.c_uint32), True),
            ("ctypes >i", from_ctypes(ctypes.c_int32.__ctype_be__), False),
            ("ctypes >I", from_ctypes(ctypes.c_uint32.__ctype_be__), False),
            ("ctypes int64", from_ctypes(ctypes.c_int64), False),
            ("ctypes <f", from_ctypes(ctypes.c_float), False),
            ("ctypes bool", from_ctypes(ctypes.c_bool), False),
        ]
        if not PY2:
            kinds.append(("array q", from_array("q"), False))
            for code, accepted in (("B", True), ("b", True), ("c", True), ("i", little),
                                   ("I", little), ("l", little and four_byte_long),
                                   ("q", False), ("h", False), ("f", False), ("d", False),
                                   ("?", False)):
                kinds.append(("memoryview cast " + code,
                              lambda data, code=code: memoryview(bytearray(data)).cast(code),
                              accepted))
        if numpy is not None:
            for dtype, accepted in (("u1", True), ("i1", True), ("<i4", True), ("<u4", True),
                                    (">i4", False), (">u4", False), ("<i8", False),
                                    ("<u8", False), ("<i2", False), ("<f4", False),
                                    ("<f8", False), ("?", False)):
                kinds.append(("numpy " + dtype,
                              lambda data, dtype=dtype: numpy.frombuffer(
                                  bytearray(data), dtype=dtype),
                              accepted))
        return kinds

    def test_encoder_takes_bytes_and_little_endian_int32_only(self):
        count = len(self.values)
        for name, make, accepted in self.kinds():
            with self.case(kind=name):
                data = make(self.numbers)
                if accepted:
                    self.assertEqual(zelto.encode_cbf(count, data), self.stream, name)
                else:
                    self.assertRaisesMessage(TypeError, "encode_cbf: data has items of format",
                                             zelto.encode_cbf, count, data)

    def test_decode_into_writes_bytes_and_little_endian_int32_only(self):
        count = len(self.values)
        for name, make, accepted in self.kinds():
            with self.case(kind=name):
                out = make(b"\xee" * len(self.numbers))
                if accepted:
                    self.assertEqual(zelto.decode_cbf_into(count, self.stream, out),
                                     len(self.stream), name)
                    self.assertEqual(buffer_bytes(out), self.numbers, name)
                else:
                    self.assertRaisesMessage(TypeError,
                                             "decode_cbf_into: out has items of format",
                                             zelto.decode_cbf_into, count, self.stream, out)
                    self.assertEqual(buffer_bytes(out), b"\xee" * len(self.numbers), name)

    def test_decoders_read_any_stream_as_bytes(self):
        count = len(self.values)
        for name, make, _ in self.kinds():
            with self.case(kind=name):
                stream = make(self.padded_stream)
                self.assertEqual(zelto.decode_cbf(count, stream), self.numbers, name)
                out = bytearray(len(self.numbers))
                self.assertEqual(zelto.decode_cbf_into(count, stream, out), len(self.stream))
                self.assertEqual(bytes(out), self.numbers, name)

    @unittest.skipUnless(PY2, "Python 3's array.array declares its items to the buffer protocol")
    def test_array_subclass_cannot_override_its_typecode(self):
        # An overriding typecode could lie, or run code that frees the memory
        # the call already holds.
        class Lying(array.array):
            typecode = "i"
            itemsize = 4

        class Emptying(array.array):
            @property
            def typecode(self):
                del self[:]
                return "i"

        self.assertRaisesMessage(TypeError, "format 'd' and size 8", zelto.encode_cbf, 2,
                                 Lying("d", [1.0, 2.0]))
        count = len(self.values)
        out = Emptying("i", [0] * count)
        self.assertEqual(zelto.decode_cbf_into(count, self.stream, out), len(self.stream))
        self.assertEqual(array_bytes(out), self.numbers)

    def test_array_in_a_fresh_interpreter(self):
        # Python 2.7 readies the array.array type only on the first attribute
        # lookup on an array: before it, the type has no dict to read the
        # typecode from. Each call runs in an interpreter of its own, so that
        # none readies the type for another.
        calls = [
            ("encode_cbf", 'print(list(bytearray(zelto.encode_cbf(2, array.array("i", [7, -3])))))',
             "[7, 246]"),
            ("decode_cbf_into", 'out = array.array("i", [0, 0])\n'
             'print("%d %s" % (zelto.decode_cbf_into(2, b"\\x07\\xf6", out), list(out)))',
             "2 [7, -3]"),
            ("refusal", 'try:\n    zelto.encode_cbf(1, array.array("d", [1.0]))\n'
             'except TypeError as e:\n    print(str(e).split(";")[0])',
             "encode_cbf: data has items of format 'd' and size 8"),
        ]
        for name, source, expected in calls:
            with self.case(call=name):
                self.assertEqual(fresh_interpreter_output("import array, zelto\n" + source),
                                 [expected])

    def test_refusal_names_what_it_got_and_wants(self):
        data = array.array("d", [1.0, 2.0])
        for function, args in ((zelto.encode_cbf, (2, data)),
                               (zelto.decode_cbf_into, (2, b"\x01\x01", data))):
            with self.case(function=function.__name__):
                self.assertRaisesMessage(
                    TypeError, "has items of format 'd' and size 8; it takes bytes or "
                    "4-byte little-endian integers", function, *args)


if __name__ == "__main__":
    unittest.main()
