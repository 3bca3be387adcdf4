# Calls from many threads at once, and buffers that another thread
# empties or closes while a call runs.
from __future__ import absolute_import, division, print_function

import array
import ctypes
import mmap
import os
import shutil
import sys
import tempfile
import textwrap
import threading
import unittest

import zelto

from module_fixtures import (PY2, TestCase, array_of, detector_block,
                             fresh_interpreter_output, mixed_values, numpy, pack)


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
        items = array_of(code, data)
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

    @unittest.skipIf(sys.version_info < (3, 10), "until 3.10 a resized ctypes array states "
                     "its item size wrongly, which an out refuses; on 2.7 a call keeps the "
                     "lock over any ctypes object (above)")
    def test_memory_that_moves_while_exported(self):
        # ctypes.resize() moves an array's memory however many buffers of it
        # are exported, so over such memory, handed out directly or through a
        # class's own exporter (Python 3.12), a call keeps the interpreter
        # lock and the resizer runs only between calls.
        count = 1 << 22
        stream = b"\x01" * count

        class Exporter(object):
            def __init__(self, items):
                self.items = items

            def __buffer__(self, flags):
                return memoryview(self.items)

        cases = [("ctypes array", lambda items: items)]
        if sys.version_info >= (3, 12):
            cases.append(("a class's own exporter of one", Exporter))
        for name, exporter_of in cases:
            with self.case(case=name):
                items = (ctypes.c_int32 * count)()
                ctypes.resize(items, 4 * count + 8)  # from malloc, which realloc moves
                out = exporter_of(items)
                stop = threading.Event()

                def resizer():
                    # Ever larger, with something allocated after it, so that
                    # it moves; up to 2 GiB of addresses, never touched.
                    size, kept = 4 * count + 8, []
                    while not stop.is_set() and size < (2 << 30):
                        size += 1 << 20
                        ctypes.resize(items, size)
                        kept.append(ctypes.create_string_buffer(64))

                thread = threading.Thread(target=resizer)
                thread.start()
                try:
                    for _ in range(50):
                        items[count - 1] = 0
                        self.assertEqual(zelto.decode_cbf_into(count, stream, out), count)
                        self.assertEqual(items[count - 1], count)
                finally:
                    stop.set()
                    thread.join()


class LockDecisionTest(TestCase):
    """Over which memory a call lets go of the interpreter lock, as the
    module's private hook tells: only where the call itself holds the owner
    still, whatever Python code the objects in between run."""

    def numpy_cases(self):
        class Liar(numpy.ndarray):
            base = property(lambda self: None)  # "owns its memory"

        class Subclass(numpy.ndarray):
            pass

        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        mapped = numpy.memmap(os.path.join(folder, "frame"), "<i4", "w+", shape=(16,))
        items = (ctypes.c_int32 * 16)()
        frame = numpy.zeros((4, 4), "<i4")
        return [
            ("numpy array", frame, True),
            ("view of a view of a numpy array", frame[1:].view("u1")[4:], True),
            ("memoryview of a numpy array", memoryview(frame), True),
            ("numpy over bytes", numpy.frombuffer(b"abcd", "u1"), True),
            # numpy's base here is a memoryview Python code can release; the
            # call holds the bytearray itself.
            ("numpy over a bytearray", numpy.frombuffer(bytearray(4), "u1"), True),
            ("numpy over ctypes", numpy.ctypeslib.as_array(items), False),
            ("subclass over ctypes whose base says None",
             numpy.ctypeslib.as_array(items).view(Liar), False),
            ("subclass over ctypes", numpy.ctypeslib.as_array(items).view(Subclass), False),
            # memmap's mmap closes whatever arrays lie over it.
            ("memmap", mapped, False),
            ("numpy over a memmap", numpy.asarray(mapped), False),
        ]

    def test_lock_let_go_only_over_memory_the_call_holds(self):
        class Renamed(array.array):
            pass

        Renamed.__name__ = "array.array"  # a class may take a builtin's name

        class Exporter(object):
            def __buffer__(self, flags):
                return memoryview(b"abcd")

        cases = [
            ("bytes", b"abcd", True),
            ("bytearray", bytearray(4), True),
            ("memoryview slice of bytes", memoryview(b"abcdef")[1:5], True),
            ("ctypes array", (ctypes.c_char * 4)(), False),
            # Python 3's memory held by exports; Python 2.7's old buffers hold nothing.
            ("array.array", array.array("B", b"abcd"), not PY2),
            ("mmap", mmap.mmap(-1, 4), not PY2),
            ("array.array subclass named array.array", Renamed("B", b"abcd"), False),
        ]
        if PY2:
            cases.append(("buffer", buffer(b"abcd"), False))  # noqa: F821
        if sys.version_info >= (3, 12):
            cases.append(("a class's own exporter of bytes", Exporter(), False))
        if numpy is not None:
            cases.extend(self.numpy_cases())
        for name, target, released in cases:
            with self.case(kind=name):
                self.assertIs(zelto._releases_lock_over(target), released, name)

    # Each race runs in a child of its own: a call that writes into memory
    # moved meanwhile crashes it. The spoiler waits for the main thread to
    # give the lock up, which it does only in the call (if the call lets it
    # go) or in the join after it.
    RACE = textwrap.dedent("""
        import ctypes, sys, threading
        import numpy, zelto

        COUNT = 1 << 22  # 16 MB, from mmap: freed memory is unmapped
        STREAM = b"\\x01" * COUNT
        sys.setswitchinterval(1000)

        def race(make_out, spoil):
            for _ in range(20):
                out = make_out()
                go = threading.Event()

                def spoiler():
                    go.wait()
                    spoil(out)

                thread = threading.Thread(target=spoiler)
                thread.start()
                go.set()
                assert zelto.decode_cbf_into(COUNT, STREAM, out) == COUNT
                thread.join()
        """)

    RESIZED_CTYPES = textwrap.dedent("""
        class Liar(numpy.ndarray):
            base = property(lambda self: None)

        items = (ctypes.c_int32 * COUNT)()
        size = [4 * COUNT + 8]
        ctypes.resize(items, size[0])  # from malloc, which realloc moves
        kept = []

        def resize(out):
            size[0] += 1 << 20
            ctypes.resize(items, size[0])
            kept.append(ctypes.create_string_buffer(64))  # so that the next one moves

        race(lambda: numpy.ctypeslib.as_array(items).view(Liar), resize)
        print(items[COUNT - 1])  # the values, moved with the memory after each call
        """)

    RELEASED_BASE = textwrap.dedent("""
        owner = [None]

        def over_a_bytearray():
            owner[0] = bytearray(4 * COUNT)
            return numpy.frombuffer(owner[0], "<i4")

        def release_and_grow(out):
            out.base.release()
            try:
                owner[0].extend(bytes(64 << 20))
            except BufferError:  # the call holds the bytearray
                pass

        race(over_a_bytearray, release_and_grow)
        print("no crash")
        """)

    @unittest.skipIf(numpy is None or sys.version_info < (3, 10),
                     "needs numpy, and ctypes arrays that state their item size "
                     "rightly once resized (3.10)")
    def test_numpy_arrays_over_memory_another_thread_moves(self):
        races = [("a subclass over ctypes memory that is resized", self.RESIZED_CTYPES,
                  [str(1 << 22)]),
                 ("numpy over a bytearray whose base is released and grown",
                  self.RELEASED_BASE, ["no crash"])]
        for name, body, printed in races:
            with self.case(race=name):
                self.assertEqual(fresh_interpreter_output(self.RACE + body, timeout=120),
                                 printed, name)

if __name__ == "__main__":
    unittest.main()
