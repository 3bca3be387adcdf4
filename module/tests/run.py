# Runs the module's Python tests with pytest where it imports, else with
# unittest. Exits non-zero on any failure or error.
#
#   python module/tests/run.py [test folders or files, or pytest options]
#
# Without pytest, only folders can be named; each is searched for test_*.py.
from __future__ import absolute_import, division, print_function

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# Debian's pytest, usable by pyenv's 3.8 and later. Appended, so that it
# never shadows what the interpreter has of its own.
SYSTEM_PACKAGES = "/usr/lib/python3/dist-packages"


def import_pytest():
    try:
        import pytest
        return pytest
    except ImportError:
        pass
    if sys.version_info < (3, 8) or not os.path.isdir(SYSTEM_PACKAGES):
        return None
    sys.path.append(SYSTEM_PACKAGES)
    try:
        import pytest
        return pytest
    except ImportError:
        sys.path.remove(SYSTEM_PACKAGES)
        return None


def run_pytest(pytest, args):
    if not any(os.path.exists(arg) for arg in args):
        args = args + [HERE]
    # No cache folder and no rewritten bytecode left beside the tests.
    # pytest 7 on Python 3.12+ warns about a unittest hook it lacks.
    return int(pytest.main(["-p", "no:cacheprovider", "--rootdir", HERE, "-ra",
                            "-W", "ignore:TestResult has no addDuration:RuntimeWarning"] +
                           args))


def run_unittest(folders):
    suite = unittest.TestSuite()
    for folder in folders or [HERE]:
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
    pytest = import_pytest()
    if pytest is not None:
        return run_pytest(pytest, sys.argv[1:])
    folders = sys.argv[1:]
    if not all(os.path.isdir(folder) for folder in folders):
        print("run.py: without pytest, which does not import here, only test "
              "folders can be named", file=sys.stderr)
        return 2
    return run_unittest(folders)


if __name__ == "__main__":
    sys.exit(main())
