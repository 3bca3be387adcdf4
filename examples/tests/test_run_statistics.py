from __future__ import absolute_import, division, print_function

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                       "run_statistics.py")

try:
    import numpy  # noqa: F401
    import dask
    import dask.distributed  # noqa: F401
except ImportError:
    dask = None


@unittest.skipIf(dask is None, "needs numpy, dask and dask.distributed (Debian's "
                 "python3-dask and python3-distributed serve the system python3)")
class RunStatisticsTest(unittest.TestCase):

    def test_synthetic_run(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        # The runner may have found dask in a folder it added for pytest.
        environment = dict(os.environ)
        environment["PYTHONPATH"] = os.pathsep.join(
            [p for p in [environment.get("PYTHONPATH")] if p] +
            [os.path.dirname(os.path.dirname(dask.__file__))])
        process = subprocess.Popen([sys.executable, PROGRAM, "--out", folder, "--frames", "4",
                                    "--size", "97x61"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment)
        out, err = process.communicate()
        self.assertEqual(process.returncode, 0, err)
        self.assertIn("4 frames of 97 x 61", out.decode("utf-8"))
        for name in ("max.png", "mean.png"):
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
