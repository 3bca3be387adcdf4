# How the functions take their arguments: positions, keywords, text,
# and the types a count may have.
from __future__ import absolute_import, division, print_function

import decimal
import fractions
import inspect
import operator
import unittest

import zelto

from module_fixtures import (FUNCTIONS, INT32_MAX, INT32_MIN, PY2, TestCase, numpy, pack,
                             reference_records)


class ArgumentsTest(TestCase):
    def test_wrong_arguments_raise_type_error(self):
        calls = [(), (1,), (1, b"\x01\x00\x00\x00", 2), ("1", b"\x01"),
                 (1.0, b"\x01\x00\x00\x00"), (None, b""), (1, None), (1, 5)]
        cases = [(function, args) for function in FUNCTIONS for args in calls]
        out = bytearray(4)
        cases += [(zelto.decode_cbf_into, args) for args in [
            (), (1,), (1, b"\x01"), (1, b"\x01", out, 2), ("1", b"\x01", out),
            (1.0, b"\x01", out), (None, b"", out), (1, None, out), (1, 5, out),
            (1, b"\x01", None), (1, b"\x01", 5)]]
        for function, args in cases:
            with self.case(function=function.__name__, args=args):
                self.assertRaises(TypeError, function, *args)

    def test_keywords_refused(self):
        for function in FUNCTIONS:
            with self.case(function=function.__name__):
                self.assertRaises(TypeError, lambda: function(count=0, data=b""))
                self.assertRaises(TypeError, lambda: function(0, data=b""))
        out = bytearray()
        self.assertRaises(TypeError, lambda: zelto.decode_cbf_into(
            count=0, data=b"", out=out))
        self.assertRaises(TypeError, lambda: zelto.decode_cbf_into(0, b"", out=out))

    def test_count_outside_int32_raises_overflow_error(self):
        calls = [(zelto.decode_cbf, (b"",)), (zelto.encode_cbf, (b"",)),
                 (zelto.decode_cbf_into, (b"", bytearray()))]
        for function, rest in calls:
            for count in (INT32_MAX + 1, INT32_MIN - 1, 2 ** 64):
                with self.case(function=function.__name__, count=count):
                    self.assertRaises(OverflowError, function, count, *rest)

    @unittest.skipIf(PY2, "Python 2's str is the byte string")
    def test_text_refused(self):
        self.assertRaises(TypeError, zelto.decode_cbf, 1, u"\x01")
        self.assertRaises(TypeError, zelto.encode_cbf, 1, u"\x01\x00\x00\x00")
        self.assertRaises(TypeError, zelto.decode_cbf_into, 1, u"\x01", bytearray(4))
        self.assertRaises(TypeError, zelto.decode_cbf_into, 1, b"\x01", u"\x00" * 4)

    @unittest.skipUnless(PY2, "Python 3 refuses text")
    def test_python2_takes_ascii_unicode_as_bytes(self):
        self.assertEqual(zelto.decode_cbf(3, u"\x01\x02\x03"), pack([1, 3, 6]))

    @unittest.skipIf(PY2, "Python 2 has no text signatures")
    def test_signatures_name_the_positional_arguments(self):
        for function in FUNCTIONS:
            with self.case(function=function.__name__):
                self.assertEqual(str(inspect.signature(function)),
                                 "(count, data, /)")
        self.assertEqual(str(inspect.signature(zelto.decode_cbf_into)),
                         "(count, data, out, /)")


class CountTypesTest(TestCase):
    """The count is an int or has __index__; nothing is truncated to one."""

    class Index(object):
        def __index__(self):
            return 2

    class IntOnly(object):
        def __int__(self):
            return 2

    def count_cases(self):
        """(name, count, exception or None for the count 2)."""
        cases = [
            ("int", 2, None),
            ("bool", True, None),  # 1: a real int subclass
            ("__index__", self.Index(), None),
            ("float", 2.0, TypeError),
            ("float with a fraction", 2.9, TypeError),
            ("Decimal", decimal.Decimal("2.9"), TypeError),
            ("Fraction", fractions.Fraction(5, 2), TypeError),
            ("__int__ only", self.IntOnly(), TypeError),
            ("str", "2", TypeError),
            ("2 ** 31", 2 ** 31, OverflowError),
            ("-2 ** 31 - 1", -2 ** 31 - 1, OverflowError),
            ("-1", -1, zelto.Error),
        ]
        if PY2:
            cases.append(("long", long(2), None))  # noqa: F821
        if numpy is not None:
            cases += [("numpy int64", numpy.int64(2), None),
                      ("numpy uint8", numpy.uint8(2), None),
                      ("numpy int32", numpy.int32(2), None),
                      ("numpy float64", numpy.float64(2.0), TypeError),
                      ("numpy int64 2 ** 31", numpy.int64(2 ** 31), OverflowError),
                      ("numpy int8 -1", numpy.int8(-1), zelto.Error)]
        return cases

    def test_every_function_takes_the_same_counts(self):
        numbers = pack([1, 3, 6])
        stream = b"\x01\x02\x03"
        for name, count, exception in self.count_cases():
            expected = operator.index(count) if exception is None else None
            calls = [(zelto.encode_cbf, (numbers,), lambda: b"".join(
                         reference_records([1, 3, 6][:expected]))),
                     (zelto.decode_cbf, (stream,), lambda: numbers[:4 * expected]),
                     (zelto.decode_cbf_into, (stream, bytearray(12)),
                      lambda: expected)]
            for function, rest, result in calls:
                with self.case(count=name, function=function.__name__):
                    if exception is None:
                        self.assertEqual(function(count, *rest), result())
                    else:
                        self.assertRaises(exception, function, count, *rest)


if __name__ == "__main__":
    unittest.main()
