# Runs Python test suites with pytest where it imports, else with unittest,
# on Python 2.7 and every Python 3. Exits non-zero on any failure or error.
#
#   python tests/run.py SUITE... [pytest options]
#
# A suite is a folder searched for test_*.py (module/tests, python/tests,
# examples/tests), or with pytest also a file. An interpreter without a
# pytest of its own may borrow one: ZELTO_PYTEST_PATH names the folders
# (separated like PATH) that hold it, appended to sys.path only if pytest
# does not import without them.
from __future__ import absolute_import, division, print_function

import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The oldest Python that the pytest borrowed from another interpreter runs on.
BORROWED_PYTEST_FROM = (3, 8)


def import_pytest():
    try:
        import pytest
        return pytest
    except ImportError:
        pass
    extra = [p for p in os.environ.get("ZELTO_PYTEST_PATH", "").split(os.pathsep) if p]
    if not extra or sys.version_info < BORROWED_PYTEST_FROM:
        return None
    # Appended, so that it never shadows what the interpreter has of its own.
    sys.path.extend(extra)
    try:
        import pytest
        return pytest
    except ImportError:
        del sys.path[-len(extra):]
        return None


def run_pytest(pytest, args):
    # No cache folder and no rewritten bytecode left beside the tests.
    # pytest 7 on Python 3.12+ warns about a unittest hook it lacks.
    return int(pytest.main(["-p", "no:cacheprovider", "--rootdir", ROOT, "-ra",
                            "-W", "ignore:TestResult has no addDuration:RuntimeWarning"] +
                           args))


def run_unittest(folders):
    suite = unittest.TestSuite()
    for folder in folders:
        folder = os.path.abspath(folder)
        suite.addTests(unittest.defaultTestLoader.discover(
            folder, pattern="test_*.py", top_level_dir=folder))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    # A test fails once however many of its subtests fail.
    failed = set(getattr(test, "test_case", test).id()
                 for test, _ in result.failures + result.errors)
    failed.update(t.id() for t in getattr(result, "unexpectedSuccesses", []))
    skipped = len(result.skipped)
    passed = result.testsRun - len(failed) - skipped - len(
        getattr(result, "expectedFailures", []))
    print("%d passed, %d failed, %d skipped" % (passed, len(failed), skipped))
    return 0 if result.wasSuccessful() and not failed else 1


def main():
    sys.dont_write_bytecode = True
    args = sys.argv[1:]
    if not any(os.path.exists(arg) for arg in args):
        print("usage: run.py SUITE... [pytest options]: name at least one test folder",
              file=sys.stderr)
        return 2
    pytest = import_pytest()
    if pytest is not None:
        return run_pytest(pytest, args)
    if not all(os.path.isdir(arg) for arg in args):
        print("run.py: without pytest, which does not import here, only test "
              "folders can be named", file=sys.stderr)
        return 2
    return run_unittest(args)


if __name__ == "__main__":
    sys.exit(main())
