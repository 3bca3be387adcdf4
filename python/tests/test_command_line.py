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
            for suffix, magic in ((".cbf", b"###CBF"), (".cbf.gz", b"\x1f\x8b")):
                maximum = os.path.join(folder, "max.npy")
                mean = os.path.join(folder, "mean" + suffix)
                status, out, err = run_cli("stack", "--max", maximum, "--mean", mean, *paths)
                self.assertEqual(status, 0, err)
                self.assertEqual(numpy.load(maximum).tolist(), frames[2].tolist())
                with open(mean, "rb") as f:
                    self.assertEqual(f.read(len(magic)), magic)
                self.assertEqual(zelto_cbf.read_cbf(mean).frame.tolist(),
                                 numpy.rint(sum(frames) / 3.0).astype(int).tolist())
                os.remove(maximum)
            status, out, err = run_cli("stack", "--max", os.path.join(folder, "m.tif"), *paths)
            self.assertEqual(status, 1, err)
            self.assertIn("m.tif", err)


class HelpAndMessagesTest(unittest.TestCase):

    def test_every_option_has_help_and_every_command_examples(self):
        import argparse
        parser = cli.build_parser()
        self.assertIn("examples:", parser.epilog)
        commands = [action for action in parser._actions
                    if isinstance(action, argparse._SubParsersAction)][0].choices
        self.assertEqual(sorted(commands), ["convert", "info", "preview", "refs", "stack",
                                            "verify", "view"])
        for name, command in commands.items():
            lines = command.epilog.splitlines()
            self.assertEqual(lines[0], "examples:", name)
            self.assertTrue(all(line.startswith("  zelto-cbf %s " % name) for line in lines[1:]),
                            (name, lines))
            for action in command._actions:
                self.assertTrue(action.help and action.help.strip(),
                                (name, action.option_strings or action.dest))
        jobs = dict((name, help_text) for name, command in commands.items()
                    for help_text in [a.help for a in command._actions
                                      if "-j" in a.option_strings])
        self.assertIn("worker processes", jobs["stack"])
        self.assertIn("worker processes", jobs["convert"])
        self.assertIn("on threads", jobs["info"])
        # The examples show in --help, as written.
        status, out, err = run_cli("convert", "--help")
        self.assertEqual(status, 0, err)
        self.assertIn(commands["convert"].epilog, out)

    def test_a_file_that_is_no_cbf_at_all_is_named_as_what_it_is(self):
        png = b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + b"\0" * 40
        cases = [  # (name, contents, what the file is said to be, or None)
            ("image.png", png, "a PNG image"),
            ("image.png.gz", gzip.compress(png) if hasattr(gzip, "compress") else None,
             "a PNG image"),
            ("empty.cbf", b"", "an empty file"),
            ("notes.txt", b"exposure 0.1 s\nthreshold 6 keV\n", "a text file"),
            ("stack.h5", b"\x89HDF\r\n\x1a\n" + b"\0" * 64, "an HDF5 file"),
            ("frame.npy", b"\x93NUMPY\x01\x00v\x00{'descr'", "a .npy file"),
            ("header-only.cbf", b"###CBF: VERSION 1.5\r\ndata_x\r\n", None),
            ("noise.bin", bytes(bytearray(range(256))) * 4, None),
        ]
        with TemporaryFolder() as folder:
            for name, contents, kind in cases:
                if contents is None:
                    continue  # Python 2.7's gzip module compresses no bytes
                path = write_file(folder, name, contents)
                expected = "no binary section: neither a --CIF-BINARY-FORMAT-SECTION-- line"
                if kind is not None:
                    expected = "%s, not a CBF file: %s" % (kind, expected)
                for read in (lambda: zelto_cbf.read_cbf(path),
                             lambda: zelto_cbf.from_cbf_bytes(contents)):
                    with self.assertRaises(zelto_cbf.CBFError) as caught:
                        read()
                    self.assertIn(expected, str(caught.exception), name)
                    if kind is None:
                        self.assertNotIn("not a CBF file", str(caught.exception), name)
                status, out, err = run_cli("info", path)
                self.assertEqual((status, err.splitlines()[0].startswith(
                    "zelto-cbf: %s: %s" % (path, expected))), (1, True), err)
            missing = os.path.join(folder, "missing.cbf")
            with self.assertRaises(EnvironmentError) as caught:
                zelto_cbf.read_cbf(missing)
            self.assertEqual((str(caught.exception), caught.exception.errno),
                             ("no such file: %s" % missing, 2))
            for command in [["info"], ["verify"], ["preview", "-o", "p.png"]] + (
                    [["convert", "-o", "x.npy"]] if numpy is not None else []):
                status, out, err = run_cli(*(command + [missing]))
                self.assertEqual(status, 1, command)
                if command == ["verify"]:
                    self.assertEqual(out.strip(), "FAIL  %s: no such file: %s"
                                     % (missing, missing))
                else:
                    self.assertEqual(err.strip(), "zelto-cbf: no such file: %s" % missing,
                                     command)

    @unittest.skipIf(numpy is None, "needs numpy")
    def test_counts_and_the_npy_warning(self):
        with TemporaryFolder() as folder:
            one = write_file(folder, "one.cbf", good_file())
            two = write_file(folder, "two.cbf", good_file())
            warning = "zelto-cbf: a .npy file holds the frame alone: the header is not kept"
            status, out, err = run_cli("convert", one, "-o", os.path.join(folder, "one.npy"))
            self.assertEqual((status, err.startswith(warning)), (0, True), err)
            status, out, err = run_cli("convert", one, two, "-o", os.path.join(folder, "npy"))
            self.assertEqual((status, err.count(warning)), (0, 1), err)
            status, out, err = run_cli("convert", os.path.join(folder, "one.npy"), "-o",
                                       os.path.join(folder, "back.cbf"))
            self.assertEqual((status, err), (0, ""))
            cases = [(["preview", one, "-o", os.path.join(folder, "1.png")], "1 frame"),
                     (["preview", one, two, "-o", os.path.join(folder, "2.png")], "2 frames"),
                     (["verify", one, two], "2 of 2 files verified")]
            try:
                import zarr  # noqa: F401
                store = os.path.join(folder, "one.zarr")
                cases += [(["convert", one, "-o", store], "one.zarr: 1 frame"),
                          (["convert", store, "-o", os.path.join(folder, "f")], ": 1 frame"),
                          (["refs", one, two, "-o", os.path.join(folder, "r.json")],
                           "r.json: 2 frames")]
            except ImportError:
                pass
            for arguments, count in cases:
                status, out, err = run_cli(*arguments)
                self.assertEqual(status, 0, (arguments, err))
                last = out.strip().splitlines()[-1]
                self.assertTrue(last.endswith(count) or count + "," in last
                                or last.endswith(count + " verified"), (arguments, last))


if __name__ == "__main__":
    unittest.main()
