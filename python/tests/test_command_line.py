"""The command line as users meet it: what it imports, reports, names and refuses."""
from __future__ import absolute_import, division, print_function

import gzip
import os
import threading
import unittest

import zelto
import zelto_cbf
from zelto_cbf import cli

from cbf_fixtures import (TemporaryFolder, good_file, numpy, run_cli, run_python,
                          write_file)

from zelto_cbf.series import dask_available

dask = True if dask_available() else None


class CommandLineTest(unittest.TestCase):

    def test_commands_import_no_heavy_package_until_they_need_it(self):
        with TemporaryFolder() as folder:
            path = write_file(folder, "a.cbf", good_file())
            program = ("import sys\n"
                       "from zelto_cbf import cli\n"
                       "status = cli.main(['info', %r])\n"
                       "print([m for m in ('dask', 'h5py', 'zarr', 'distributed') "
                       "if m in sys.modules])\n" % path)
            status, out, err = run_python("-c", program)
            self.assertEqual(status, 0, err)
            self.assertEqual(out.splitlines()[-1], "[]", out)

    def test_version(self):
        status, out, err = run_cli("--version")
        self.assertEqual(status, 0, err)
        # Python 2.7's argparse prints the version on stderr.
        self.assertEqual((out + err).strip(), "zelto-cbf " + zelto.__version__)

    def test_info_reports_every_file_and_fails_if_one_does(self):
        with TemporaryFolder() as folder:
            good = write_file(folder, "a.cbf", good_file())
            bad = write_file(folder, "bad.cbf", good_file()[:200])
            missing = os.path.join(folder, "missing.cbf")
            status, out, err = run_cli("info", good, bad, missing, good, "-j", "2")
            self.assertEqual(status, 1, (out, err))
            self.assertEqual(out.count("  name: frame_1"), 2, out)
            lines = err.splitlines()
            self.assertEqual(len(lines), 2, err)
            self.assertIn(bad, lines[0])
            self.assertIn(missing, lines[1])

    def test_results_show_as_soon_as_they_and_those_before_are_done(self):
        # The second file is held back: the first must show meanwhile, the
        # third only after the second, whatever order they finish in.
        release, shown = threading.Event(), []

        def work(name):
            if name == "second":
                release.wait(30)
            return name

        def show(name):
            shown.append(name)
            if name == "first":
                release.set()

        results = cli.in_order(work, ["first", "second", "third"], 3, "test", show)
        self.assertEqual(results, ["first", "second", "third"])
        self.assertEqual(shown, ["first", "second", "third"])
        self.assertTrue(release.is_set())

    def test_outputs_named_as_asked_or_refused(self):
        if numpy is None:
            self.skipTest("convert writes .npy with numpy")
        with TemporaryFolder() as folder:
            plain = write_file(folder, "a.cbf", good_file())
            compressed = os.path.join(folder, "b.cbf.gz")
            with gzip.GzipFile(compressed, "wb") as f:
                f.write(good_file())
            refused = [("convert", plain, "-o", os.path.join(folder, "x.tif")),
                       ("preview", plain, "-o", os.path.join(folder, "out.jpg"))]
            for arguments in refused:
                status, out, err = run_cli(*arguments)
                self.assertEqual(status, 1, (arguments, err))
                self.assertIn(arguments[-1], err)
                self.assertFalse(os.path.exists(arguments[-1]), arguments)
            into = os.path.join(folder, "out")
            status, out, err = run_cli("convert", plain, compressed, "-o", into)
            self.assertEqual(status, 0, err)
            self.assertEqual(sorted(os.listdir(into)), ["a.npy", "b.npy"])

    def test_a_folder_of_outputs_appears_whole_or_not_at_all(self):
        if numpy is None:
            self.skipTest("convert writes .npy with numpy")
        with TemporaryFolder() as folder:
            a, b, c = [write_file(folder, name, good_file()) for name in ("a.cbf", "b.cbf",
                                                                         "c.cbf")]
            bad = write_file(folder, "bad.cbf", good_file()[:200])
            kept = os.path.join(folder, "kept")
            os.mkdir(kept)
            write_file(kept, "notes.txt", b"mine")
            new = os.path.join(folder, "new")
            # The bad file is the last read: the others are written before it.
            for output in (new, kept):
                status, out, err = run_cli("convert", "-j", "2", a, b, bad, "-o", output)
                self.assertEqual(status, 1, err)
                self.assertIn(bad, err)
                self.assertEqual(sorted(os.listdir(folder)), ["a.cbf", "b.cbf", "bad.cbf",
                                                              "c.cbf", "kept"], output)
                self.assertEqual(os.listdir(kept), ["notes.txt"])
            # Into a folder there: new names only, refused before anything is written.
            self.assertEqual(run_cli("convert", a, "-o", kept)[0], 0)
            status, out, err = run_cli("convert", b, a, "-o", kept)
            self.assertEqual(status, 1, err)
            self.assertIn("a.npy already exists", err)
            self.assertEqual(sorted(os.listdir(kept)), ["a.npy", "notes.txt"])
            self.assertEqual(run_cli("convert", b, c, "-o", kept)[0], 0)
            self.assertEqual(sorted(os.listdir(kept)), ["a.npy", "b.npy", "c.npy", "notes.txt"])
            # --force replaces a folder of frames whole, and nothing else.
            status, out, err = run_cli("convert", a, "-o", kept, "--force")
            self.assertEqual(status, 1, err)
            self.assertIn("not a folder of CBF and .npy files only", err)
            os.remove(os.path.join(kept, "notes.txt"))
            self.assertEqual(run_cli("convert", c, "-o", kept, "--force")[0], 0)
            self.assertEqual(os.listdir(kept), ["c.npy"])
            self.assertEqual([n for n in os.listdir(folder) if n.startswith(".")], [])

    def test_an_interrupt_leaves_no_part_of_the_run(self):
        if numpy is None:
            self.skipTest("convert writes .npy with numpy")
        # The second file interrupts the command and then goes on being
        # written, as one a thread had begun does.
        program = ("import os, signal, sys, time\n"
                   "import zelto_cbf.stores.convert\n"
                   "from zelto_cbf import cli\n"
                   "write = zelto_cbf.stores.convert.cbf_to_npy\n"
                   "def interrupted(source, target, verify=True):\n"
                   "    if source.endswith('b.cbf'):\n"
                   "        os.kill(os.getpid(), signal.SIGINT)\n"
                   "        time.sleep(0.5)\n"
                   "    write(source, target, verify)\n"
                   "zelto_cbf.stores.convert.cbf_to_npy = interrupted\n"
                   "try:\n"
                   "    cli.main(sys.argv[1:])\n"
                   "except KeyboardInterrupt:\n"
                   "    print('interrupted')\n")
        with TemporaryFolder() as folder:
            paths = [write_file(folder, name, good_file()) for name in ("a.cbf", "b.cbf")]
            kept = os.path.join(folder, "kept")
            os.mkdir(kept)
            write_file(kept, "notes.txt", b"mine")
            for output in (os.path.join(folder, "new"), kept):
                status, out, err = run_python("-c", program, "convert", "-j", "2",
                                              "-o", output, *paths)
                self.assertEqual((status, out.strip()), (0, "interrupted"), err)
                self.assertEqual(sorted(os.listdir(folder)), ["a.cbf", "b.cbf", "kept"])
                self.assertEqual(os.listdir(kept), ["notes.txt"])

    def test_stack_without_dask_says_it_needs_dask(self):
        with TemporaryFolder() as folder:
            path = write_file(folder, "a.cbf", good_file())
            program = ("import sys; sys.modules['dask'] = None\n"
                       "from zelto_cbf import cli\n"
                       "sys.exit(cli.main(['stack', '--max', 'm.npy', %r]))\n" % path)
            status, out, err = run_python("-c", program)
            self.assertEqual(status, 1, err)
            self.assertIn("stack needs dask", err)

    @unittest.skipIf(dask is None or numpy is None, "needs numpy and dask")
    def test_stack_writes_frames_in_process(self):
        frames = [numpy.arange(12, dtype=numpy.int32).reshape(3, 4) * k for k in (1, 2, 4)]
        with TemporaryFolder() as folder:
            paths = []
            for index, frame in enumerate(frames):
                paths.append(os.path.join(folder, "%d.cbf" % index))
                zelto_cbf.write_cbf(paths[-1], frame)
            maximum, mean = os.path.join(folder, "max.npy"), os.path.join(folder, "mean.cbf")
            status, out, err = run_cli("stack", "--max", maximum, "--mean", mean, *paths)
            self.assertEqual(status, 0, err)
            self.assertEqual(numpy.load(maximum).tolist(), frames[2].tolist())
            self.assertEqual(zelto_cbf.read_cbf(mean).frame.tolist(),
                             numpy.rint(sum(frames) / 3.0).astype(int).tolist())
            status, out, err = run_cli("stack", "--max", os.path.join(folder, "m.tif"), *paths)
            self.assertEqual(status, 1, err)
            self.assertIn("m.tif", err)


if __name__ == "__main__":
    unittest.main()
