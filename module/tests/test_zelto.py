# Tests of the zelto extension module, in syntax that Python 2.7 and every
# Python 3 from 3.6 on accept. zelto is imported from sys.path (the build's
# folder on PYTHONPATH, or an installed copy).
from __future__ import absolute_import, division, print_function

import array
import contextlib
import ctypes
import decimal
import fractions
import gc
import inspect
import mmap
import multiprocessing
import operator
import os
import pickle
import random
import struct
import subprocess
import sys
import textwrap
import threading
import unittest

import zelto

try:
    import numpy
except ImportError:
    numpy = None

PY2 = sys.version_info[0] == 2
HERE = os.path.dirname(os.path.abspath(__file__))
FORMAT_CASES = os.path.join(HERE, os.pardir, os.pardir, "codec", "tests",
                            "format_cases.txt")
VERSION_FILE = os.path.join(HERE, os.pardir, os.pardir, "VERSION")
INT32_MIN = -2 ** 31
INT32_MAX = 2 ** 31 - 1
FUNCTIONS = (zelto.decode_cbf, zelto.encode_cbf)
PUBLIC_FUNCTIONS = FUNCTIONS + (zelto.decode_cbf_into,)


# --- numbers and streams, built without the module --------------------------

def wrap32(value):
    return (value - INT32_MIN) % 2 ** 32 + INT32_MIN


def pack(values):
    """The number array of `values`: int32, least significant byte first."""
    return struct.pack("<%di" % len(values), *values)


def unpack(data):
    return list(struct.unpack("<%di" % (len(data) // 4), data))


def reference_records(values, previous=0):
    """Each value's record, in the shortest form, as the encoder writes it."""
    records = []
    for value in values:
        diff = wrap32(value - previous)
        if -127 <= diff <= 127:
            records.append(struct.pack("<b", diff))
        elif -32767 <= diff <= 32767:
            records.append(struct.pack("<Bh", 0x80, diff))
        else:
            records.append(struct.pack("<BHi", 0x80, 0x8000, diff))
        previous = value
    return records


def records_length(count, stream):
    """The bytes the first `count` records of `stream` take, read by hand."""
    stream = bytearray(stream)
    end = 0
    for _ in range(count):
        if stream[end] != 0x80:
            end += 1
        elif stream[end + 1:end + 3] != b"\x00\x80":
            end += 3
        else:
            end += 7
    return end


def decode_into_bytearray(count, stream):
    """decode_cbf_into's values, returned as decode_cbf returns them."""
    out = bytearray(4 * count)
    zelto.decode_cbf_into(count, stream, out)
    return bytes(out)


def array_bytes(items):
    return items.tostring() if PY2 else items.tobytes()


def buffer_bytes(items):
    """The bytes of any buffer, array.array of Python 2.7 included."""
    if isinstance(items, array.array):
        return array_bytes(items)
    return bytes(bytearray(memoryview(items)))


def picklers():
    """(name, dumps, loads) for each pickle implementation here."""
    kinds = [("pickle", pickle.dumps, pickle.loads)]
    if PY2:
        import cPickle
        kinds.append(("cPickle", cPickle.dumps, cPickle.loads))
    else:
        kinds.append(("pure-Python pickle", pickle._dumps, pickle._loads))
    return kinds


def mixed_values(count, seed):
    """Values whose differences take every record form and wrap around."""
    rng = random.Random(seed)
    values = []
    value = 0
    for _ in range(count):
        pick = rng.random()
        if pick < 0.5:
            value += rng.randint(-127, 127)
        elif pick < 0.8:
            value += rng.randint(-32767, 32767)
        else:
            value = rng.randint(INT32_MIN, INT32_MAX)
        value = wrap32(value)
        values.append(value)
    return values


def detector_block(count, seed):
    """Pixel counts like a detector's: a low background, a few hot pixels,
    runs of -1 (masked) and -2 (gaps between modules)."""
    rng = random.Random(seed)
    values = []
    while len(values) < count:
        pick = rng.random()
        if pick < 0.002:
            values.extend([-2] * rng.randint(1, 40))
        elif pick < 0.003:
            values.append(-1)
        elif pick < 0.004:
            values.append(rng.randint(1000, 1 << 20))
        else:
            values.append(rng.randint(0, 40))
    return values[:count]


def read_format_cases():
    """The shared table: (kind, name, values, stream) per row."""
    cases = []
    with open(FORMAT_CASES) as table:
        for line in table:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            head, values, stream = [part.strip() for part in line.split("|")]
            kind, name = head.split()
            if kind not in ("both", "decode"):
                raise ValueError("unknown kind in %s: %r" % (FORMAT_CASES, line))
            cases.append((kind, name, [int(v) for v in values.split()],
                          bytes(bytearray(int(b, 16) for b in stream.split()))))
    return cases


def find_program(name):
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def fresh_interpreter_output(source):
    """The lines `source` prints in a new interpreter that imports this
    zelto; a crash or an exit status other than 0 raises."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.abspath(zelto.__file__))] +
        [p for p in [env.get("PYTHONPATH")] if p])
    output = subprocess.check_output([sys.executable, "-c", source], env=env)
    return output.decode().splitlines()


def resident_bytes():
    try:
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * mmap.PAGESIZE
    except (IOError, OSError):
        import resource
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


@contextlib.contextmanager
def no_subtest():
    yield


class TestCase(unittest.TestCase):
    def case(self, **params):
        """A subtest where unittest has them (not on 2.7)."""
        if hasattr(self, "subTest"):
            return self.subTest(**params)
        return no_subtest()

    def assertRaisesMessage(self, exception, text, function, *args):
        try:
            function(*args)
        except exception as e:
            self.assertIn(text, str(e))
        else:
            self.fail("%s%r raised nothing" % (function.__name__, args))


# --- the tests --------------------------------------------------------------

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


class InterfaceTest(TestCase):
    def test_public_names_and_docs(self):
        self.assertEqual(sorted(n for n in dir(zelto) if not n.startswith("_")),
                         ["Error", "decode_cbf", "decode_cbf_into", "encode_cbf"])
        # Callers have always read these two exact texts, and no module text.
        self.assertEqual(zelto.decode_cbf.__doc__,
                         "Decompress a cbf string into a string of numbers")
        self.assertEqual(zelto.encode_cbf.__doc__,
                         "Compress a string of numbers into a cbf string")
        self.assertIsNone(zelto.__doc__)
        doc = zelto.decode_cbf_into.__doc__.splitlines()
        self.assertEqual(doc[:3], [
            "Decompress a cbf string into a buffer of numbers; return the bytes consumed",
            "", "If the stream ends early, out may have been partly written."])
        self.assertIn("TypeError", zelto.decode_cbf_into.__doc__)

    def test_version_is_the_one_in_the_version_file(self):
        with open(VERSION_FILE) as version_file:
            self.assertEqual(zelto.__version__, version_file.read().strip())
        self.assertIs(type(zelto.__version__), str)

    def test_error_is_the_modules_exception_class(self):
        self.assertTrue(issubclass(zelto.Error, Exception))
        self.assertEqual((zelto.Error.__module__, zelto.Error.__name__),
                         ("zelto", "Error"))
        with self.assertRaises(Exception) as caught:
            zelto.decode_cbf(1, b"")
        self.assertIs(type(caught.exception), zelto.Error)

    def test_error_pickles(self):
        try:
            zelto.encode_cbf(-1, b"")
        except zelto.Error as e:
            raised = e
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            with self.case(protocol=protocol):
                copy = pickle.loads(pickle.dumps(raised, protocol))
                self.assertIs(type(copy), zelto.Error)
                self.assertEqual(copy.args, raised.args)

    def test_functions_and_error_pickle_by_reference(self):
        raised = zelto.Error("decode_cbf: stream ended after 1 of 2 values")
        for name, dumps, loads in picklers():
            for protocol in sorted(set([2, pickle.HIGHEST_PROTOCOL])):
                with self.case(pickler=name, protocol=protocol):
                    for named in PUBLIC_FUNCTIONS + (zelto.Error,):
                        self.assertIs(loads(dumps(named, protocol)), named)
                    copy = loads(dumps(raised, protocol))
                    self.assertIs(type(copy), zelto.Error)
                    self.assertEqual(str(copy), str(raised))

    @unittest.skipUnless(hasattr(os, "fork"), "needs fork")
    def test_decode_runs_in_a_worker_process(self):
        context = (multiprocessing.get_context("fork")
                   if hasattr(multiprocessing, "get_context") else multiprocessing)
        values = mixed_values(200, seed=31)
        stream = b"".join(reference_records(values))
        pool = context.Pool(1)
        try:
            self.assertEqual(pool.apply(zelto.decode_cbf, (len(values), stream)),
                             pack(values))
            # The worker's exception comes back as the same class.
            self.assertRaisesMessage(
                zelto.Error, "decode_cbf: stream ended after 199 of 200 values",
                pool.apply, zelto.decode_cbf, (len(values), stream[:-1]))
        finally:
            pool.terminate()
            pool.join()

    def test_results_are_new_byte_strings(self):
        one = pack([1])
        calls = [(zelto.encode_cbf, 0, b""), (zelto.encode_cbf, 1, bytearray(one)),
                 (zelto.decode_cbf, 0, b""), (zelto.decode_cbf, 1, bytearray(b"\x01")),
                 (zelto.decode_cbf, 1, memoryview(b"\x01"))]
        for function, count, data in calls:
            with self.case(function=function.__name__, data=data):
                self.assertIs(type(function(count, data)), bytes)

    @unittest.skipUnless(find_program("nm"), "needs nm")
    def test_only_the_init_function_is_exported(self):
        output = subprocess.check_output(
            ["nm", "-D", "--defined-only", zelto.__file__]).decode()
        names = [line.split()[-1] for line in output.splitlines() if line.strip()]
        self.assertEqual(names, ["initzelto" if PY2 else "PyInit_zelto"])

    @unittest.skipUnless(find_program("nm"), "needs nm")
    def test_needs_nothing_from_the_cxx_runtime(self):
        # Interpreters that link extensions with the C compiler leave the C++
        # runtime out; these names would then fail the import. The two
        # __cxa_ names are the C library's.
        output = subprocess.check_output(
            ["nm", "-D", "--undefined-only", zelto.__file__]).decode()
        allowed = ("__cxa_finalize", "__cxa_atexit")
        names = [line.split()[-1] for line in output.splitlines() if line.strip()]
        cxx = [n for n in names if n.startswith(("_Z", "__gxx_", "__cxa_"))
               and not n.startswith(allowed)]
        self.assertEqual(cxx, [])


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
                    zelto.Error, "too short for %d values" % count,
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
        items = array.array(array_code)
        if PY2:
            items.fromstring(data)
            kinds.append(("buffer", buffer(b"xyz" + data, 3)))  # noqa: F821
        else:
            items.frombytes(data)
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

    @unittest.skipIf(PY2, "Python 2's memoryview has no strides")
    def test_strided_memoryview_refused(self):
        view = memoryview(self.numbers + self.numbers)[::2]
        self.assertRaises((BufferError, TypeError), zelto.encode_cbf, 1, view)
        self.assertRaises((BufferError, TypeError), zelto.decode_cbf, 1, view)
        out = memoryview(bytearray(8))[::2]
        self.assertRaises(TypeError, zelto.decode_cbf_into, 1, b"\x01", out)

    @unittest.skipIf(numpy is None, "needs numpy")
    def test_strided_numpy_array_refused(self):
        numbers = numpy.arange(16, dtype="<i4")[::2]
        stream = numpy.frombuffer(self.stream + self.stream, dtype="u1")[::2]
        self.assertRaises((ValueError, BufferError, TypeError),
                          zelto.encode_cbf, 8, numbers)
        self.assertRaises((ValueError, BufferError, TypeError),
                          zelto.decode_cbf, 8, stream)
        self.assertRaises(TypeError, zelto.decode_cbf_into, 8, self.stream,
                          numpy.zeros(16, dtype="<i4")[::2])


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
            def make(data):
                items = array.array(code)
                if PY2:
                    items.fromstring(data)
                else:
                    items.frombytes(data)
                return items
            return make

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


class DecodeIntoTest(TestCase):
    @classmethod
    def setUpClass(cls):
        cls.values = mixed_values(50, seed=13)
        cls.numbers = pack(cls.values)
        cls.stream = b"".join(reference_records(cls.values))

    def writable_kinds(self, data):
        """(name, out, read) triples: writable buffers that each hold the
        bytes `data`, and a function giving a buffer's bytes."""
        items = array.array("i")
        if PY2:
            items.fromstring(data)
        else:
            items.frombytes(data)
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


class ThreadsTest(TestCase):
    def test_concurrent_calls_give_correct_results(self):
        # Each thread's results must be those of the same calls made alone.
        jobs = []
        for seed in range(8):
            numbers = pack(mixed_values(5000, seed=100 + seed)) * 40
            count = len(numbers) // 4
            jobs.append((count, numbers, zelto.encode_cbf(count, numbers)))
        failures = []

        def work(count, numbers, stream):
            out = bytearray(len(numbers))  # this thread's own
            try:
                for _ in range(10):
                    if zelto.encode_cbf(count, numbers) != stream:
                        failures.append("encode of %d values" % count)
                    if zelto.decode_cbf(count, stream) != numbers:
                        failures.append("decode of %d values" % count)
                    if (zelto.decode_cbf_into(count, stream, out) != len(stream) or
                            out != numbers):
                        failures.append("decode into a buffer of %d values" % count)
                    try:
                        zelto.decode_cbf(count, stream[:-1])
                        failures.append("cut stream decoded")
                    except zelto.Error:
                        pass
            except Exception as e:  # reported by the main thread
                failures.append(repr(e))

        threads = [threading.Thread(target=work, args=job) for job in jobs]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


class SpoiledBuffersTest(TestCase):
    """Another thread empties or closes the object that a large call reads
    or writes. Objects of the new buffer protocol refuse while the call
    holds them; on Python 2.7 the old protocol's objects cannot refuse, so
    the call keeps the interpreter lock over them. Either way: no crash,
    and the right result or a clear error."""

    @classmethod
    def setUpClass(cls):
        numbers = pack(detector_block(1 << 12, seed=51)) * (1 << 10)  # 16 MB
        cls.count = len(numbers) // 4
        cls.numbers = numbers
        cls.stream = zelto.encode_cbf(cls.count, numbers)

    @staticmethod
    def new_array(code, data):
        items = array.array(code)
        if PY2:
            items.fromstring(data)
        else:
            items.frombytes(data)
        return items, lambda: items.__delitem__(slice(None))

    @staticmethod
    def new_mmap(data):
        mapped = mmap.mmap(-1, len(data))
        mapped.write(data)
        return mapped, mapped.close

    @staticmethod
    def new_bytearray(data):
        items = bytearray(data)
        return items, lambda: items.__delitem__(slice(None))

    def spoil_during(self, spoil, call):
        """call()'s result or exception, while another thread keeps trying
        spoil() until it succeeds."""
        go = threading.Event()

        def spoiler():
            go.wait()
            while True:
                try:
                    spoil()
                    return
                except BufferError:  # the call holds the object: try again
                    pass

        thread = threading.Thread(target=spoiler)
        thread.start()
        go.set()
        try:
            return call(), None
        except Exception as e:
            return None, e
        finally:
            thread.join()

    def test_no_crash_and_right_values_or_a_clear_error(self):
        count, numbers, stream = self.count, self.numbers, self.stream
        cases = [
            ("encode_cbf, array emptied", lambda: self.new_array("i", numbers),
             lambda data: zelto.encode_cbf(count, data), stream),
            ("encode_cbf, mmap closed", lambda: self.new_mmap(numbers),
             lambda data: zelto.encode_cbf(count, data), stream),
            ("encode_cbf, bytearray emptied", lambda: self.new_bytearray(numbers),
             lambda data: zelto.encode_cbf(count, data), stream),
            ("decode_cbf, mmap closed", lambda: self.new_mmap(stream),
             lambda data: zelto.decode_cbf(count, data), numbers),
            ("decode_cbf, array emptied", lambda: self.new_array("B", stream),
             lambda data: zelto.decode_cbf(count, data), numbers),
            ("decode_cbf_into, out array emptied",
             lambda: self.new_array("i", b"\0" * len(numbers)),
             lambda out: zelto.decode_cbf_into(count, stream, out), len(stream)),
            ("decode_cbf_into, out mmap closed", lambda: self.new_mmap(b"\0" * len(numbers)),
             lambda out: zelto.decode_cbf_into(count, stream, out), len(stream)),
            ("decode_cbf_into, stream mmap closed", lambda: self.new_mmap(stream),
             lambda data: zelto.decode_cbf_into(count, data, bytearray(len(numbers))),
             len(stream)),
        ]
        for name, make, call, expected in cases:
            for attempt in range(3):
                with self.case(case=name, attempt=attempt):
                    target, spoil = make()
                    result, error = self.spoil_during(spoil, lambda: call(target))
                    if error is None:
                        self.assertEqual(result, expected, name)
                    else:
                        # Spoilt before the call began.
                        self.assertIsInstance(error, (zelto.Error, ValueError), name)


    @unittest.skipUnless(PY2, "on Python 3 a ctypes array holds the object it was made from")
    def test_ctypes_array_over_memory_it_borrows(self):
        # The ctypes array exports the new protocol, but reaches the mmap or
        # array.array under it through the old one, which holds nothing.
        # The spoiler may run only once the call lets go of the lock.
        count, numbers, stream = self.count, self.numbers, self.stream

        def over(make, data, item):
            target, spoil = make(data)
            return (item * (len(data) // ctypes.sizeof(item))).from_buffer(target), spoil

        cases = [
            ("decode_cbf, mmap closed", over(self.new_mmap, stream, ctypes.c_char),
             lambda data: zelto.decode_cbf(count, data), numbers),
            ("encode_cbf, array emptied",
             over(lambda data: self.new_array("i", data), numbers, ctypes.c_int32),
             lambda data: zelto.encode_cbf(count, data), stream),
            ("decode_cbf_into, out array emptied",
             over(lambda data: self.new_array("i", data), b"\0" * len(numbers),
                  ctypes.c_int32),
             lambda out: zelto.decode_cbf_into(count, stream, out), len(stream)),
        ]
        for name, (target, spoil), call, expected in cases:
            with self.case(case=name):
                gate = threading.Lock()
                gate.acquire()

                def spoiler():
                    with gate:
                        spoil()

                thread = threading.Thread(target=spoiler)
                thread.start()
                interval = sys.getcheckinterval()
                sys.setcheckinterval(1 << 30)  # no switch of threads before the call
                try:
                    gate.release()
                    result = call(target)
                finally:
                    sys.setcheckinterval(interval)
                    thread.join()
                self.assertEqual(result, expected, name)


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
