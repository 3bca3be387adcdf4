# Calls from many threads at once, and buffers that another thread
# empties or closes while a call runs.
from __future__ import absolute_import, division, print_function

import ctypes
import mmap
import sys
import threading
import unittest

import zelto

from module_fixtures import PY2, TestCase, array_of, detector_block, mixed_values, pack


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

if __name__ == "__main__":
    unittest.main()
