# The module as Python sees it: its names, documentation strings,
# version and exception class, pickling, and what its library exports.
from __future__ import absolute_import, division, print_function

import multiprocessing
import os
import pickle
import subprocess
import unittest

import zelto

from module_fixtures import (PUBLIC_FUNCTIONS, PY2, VERSION_FILE, TestCase, find_program,
                             mixed_values, pack, picklers, reference_records)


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


if __name__ == "__main__":
    unittest.main()
