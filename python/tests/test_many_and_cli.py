"""read_many on threads, and the zelto-cbf command run as a user runs it."""
from __future__ import absolute_import, division, print_function

import os
import struct
import threading
import unittest

import zelto_cbf
import zelto_cbf.stores.convert
from zelto_cbf.synthetic import make_frame

from cbf_fixtures import (TemporaryFolder, flat_values, numpy, run_cli, run_python,
                          write_file)

try:
    import h5py
except ImportError:
    h5py = None

SIZE = (120, 90)


def write_run(folder, count):
    paths, frames = [], []
    for seed in range(count):
        frame = make_frame(SIZE[0], SIZE[1], seed=seed)
        path = os.path.join(folder, "run_%04d.cbf" % seed)
        zelto_cbf.write_cbf(path, frame, SIZE[0], SIZE[1],
                            header={"Exposure_time": "0.1 s"}, name="run_%04d" % seed)
        paths.append(path)
        frames.append(flat_values(frame))
    return paths, frames


def section_of(path):
    """The binary section of the file at ``path``, to append to another."""
    with open(path, "rb") as f:
        data = f.read()
    return data[data.index(b"_array_data.data"):]


class ReadManyTest(unittest.TestCase):

    def test_in_order_on_any_number_of_threads_and_first_error_raised(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, 6)
            for workers in (1, 3, 8):
                images = zelto_cbf.read_many(paths, workers=workers)
                self.assertEqual([flat_values(i.frame) for i in images], frames, workers)
            broken = write_file(folder, "broken.cbf", b"###CBF: VERSION 1.5\n")
            with self.assertRaises(zelto_cbf.CBFError) as caught:
                zelto_cbf.read_many(paths[:2] + [broken] + paths[2:], workers=3)
            self.assertIn("broken.cbf", str(caught.exception))

    def test_batches_keep_each_frame_apart_and_raise_the_first_failure(self):
        # 40 files on 2 workers: batches of 5, whose frames share memory.
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, 40)
            images = zelto_cbf.read_many(paths, workers=2)
            self.assertEqual([flat_values(i.frame) for i in images], frames)
            self.assertEqual([i.source for i in images], paths)
            self.assertEqual([i.name for i in images[:2]], ["run_0000", "run_0001"])
            images[0].frame[0] = 7
            kept = images[1].frame
            del images
            self.assertEqual(flat_values(kept), frames[1])
            broken = write_file(folder, "broken.cbf", b"###CBF: VERSION 1.5\n")
            missing = os.path.join(folder, "missing.cbf")
            for run, raised, named in [(paths[:7] + [broken] + paths[7:] + [missing],
                                        zelto_cbf.CBFError, broken + ": no binary section"),
                                       (paths[:12] + [missing] + paths[12:] + [broken],
                                        EnvironmentError, missing)]:
                with self.assertRaises(raised) as caught:
                    zelto_cbf.read_many(run, workers=2)
                self.assertIn(named, str(caught.exception))
            self.assertEqual(caught.exception.filename, missing)

    def test_iter_many_in_order_raises_in_turn_and_stops_when_closed(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, 6)
            for workers in (1, 4):
                self.assertEqual([flat_values(i.frame)
                                  for i in zelto_cbf.iter_many(paths, workers=workers)],
                                 frames)
            broken = write_file(folder, "broken.cbf", b"###CBF: VERSION 1.5\n")
            images = zelto_cbf.iter_many(paths[:2] + [broken] + paths[2:], workers=3)
            self.assertEqual(flat_values(next(images).frame), frames[0])
            self.assertEqual(flat_values(next(images).frame), frames[1])
            self.assertRaises(zelto_cbf.CBFError, next, images)
            early = zelto_cbf.iter_many(paths * 20, workers=2)
            next(early)
            before = threading.active_count()
            early.close()
            self.assertLessEqual(threading.active_count(), before - 2)

    def test_iter_many_reads_batches_within_its_bound(self):
        # Small frames go sixteen to a native call; a file that fails in the
        # middle of a batch comes after the frames before it, in its turn.
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, 10)
            run = paths * 20
            run[150] = write_file(folder, "broken.cbf", b"###CBF: VERSION 1.5\n")
            started, handed = [], [0]
            ahead = [0]
            real = zelto_cbf.many.read_paths_until

            def counting(batch, *arguments):
                started.append(len(batch))
                ahead[0] = max(ahead[0], sum(started) - handed[0])
                return real(batch, *arguments)
            zelto_cbf.many.read_paths_until = counting
            try:
                got = []
                with self.assertRaises(zelto_cbf.CBFError) as caught:
                    for image in zelto_cbf.iter_many(run, workers=2):
                        handed[0] += 1
                        got.append(flat_values(image.frame))
            finally:
                zelto_cbf.many.read_paths_until = real
            self.assertIn("broken.cbf: no binary section", str(caught.exception))
            self.assertEqual(got, [frames[i % 10] for i in range(150)])
            self.assertEqual(max(started), zelto_cbf.many.MAX_BATCH)
            self.assertLessEqual(ahead[0], (2 * 2 + 1) * zelto_cbf.many.MAX_BATCH)

    def test_an_interrupt_waits_for_the_items_begun(self):
        # Their files are written into a folder the caller removes once the
        # interrupt reaches it: none may be written after.
        program = ("import os, signal, time\n"
                   "from zelto_cbf.many import thread_map\n"
                   "done = []\n"
                   "def work(item):\n"
                   "    if item == 1:\n"
                   "        os.kill(os.getpid(), signal.SIGINT)\n"
                   "        time.sleep(0.5)\n"
                   "    else:\n"
                   "        time.sleep(0.02)\n"
                   "    done.append(item)\n"
                   "try:\n"
                   "    thread_map(work, range(100), 2)\n"
                   "except KeyboardInterrupt:\n"
                   "    print('%s %s' % (1 in done, len(done) < 100))\n")
        status, out, err = run_python("-c", program)
        self.assertEqual((status, out.strip()), (0, "True True"), err)


class CommandLineTest(unittest.TestCase):

    def test_info_verify_preview(self):
        with TemporaryFolder() as folder:
            paths, _ = write_run(folder, 3)
            status, out, err = run_cli("info", "-j", "2", paths[0])
            self.assertEqual(status, 0, err)
            for text in ["name: run_0000", "120 x 90 (columns x rows), signed 32-bit integer",
                         "10800 pixels, 43200 raw bytes", "masked", "Exposure_time: 0.1 s"]:
                self.assertIn(text, out)
            self.assertEqual(err, "")

            damaged = bytearray(open(paths[1], "rb").read())
            damaged[damaged.index(b"\x0c\x1a\x04\xd5") + 100] ^= 1
            write_file(folder, os.path.basename(paths[1]), bytes(damaged))
            status, out, err = run_cli("verify", "-j", "2", *paths)
            self.assertEqual(status, 1, (out, err))
            lines = out.splitlines()
            self.assertTrue(lines[0].startswith("OK    " + paths[0]), lines)
            self.assertTrue(lines[1].startswith("FAIL  " + paths[1] + ": Content-MD5"), lines)
            self.assertTrue(lines[2].startswith("OK    " + paths[2]), lines)
            self.assertEqual(lines[3], "2 of 3 files verified, 1 failed")
            # No progress display where stderr is not a terminal.
            self.assertEqual(err, "")

            # Files go to verify in batches, their streams checked together:
            # each file's outcome is its own, in order, whatever its batch.
            run, _ = write_run(folder, 40)
            damaged = bytearray(open(run[21], "rb").read())
            damaged[damaged.index(b"\x0c\x1a\x04\xd5") + 50] ^= 4
            write_file(folder, os.path.basename(run[21]), bytes(damaged))
            run.insert(30, os.path.join(folder, "missing.cbf"))
            for jobs in ("1", "3"):
                status, out, err = run_cli("verify", "-j", jobs, *run)
                self.assertEqual(status, 1, (out, err))
                lines = out.splitlines()
                self.assertEqual(len(lines), 42, lines)
                for path, line in zip(run, lines):
                    failed = path in (run[21], run[30])
                    self.assertTrue(line.startswith(("FAIL  " if failed else "OK    ") + path),
                                    line)
                self.assertIn(run[21] + ": Content-MD5 is '", lines[21])
                self.assertIn(run[30] + ": no such file", lines[30])
                self.assertEqual(lines[41], "39 of 41 files verified, 2 failed")

            png = os.path.join(folder, "sheet.png")
            # The PNG's longer side is --size, for a frame and for a sheet.
            # (paths[1] is damaged.)
            for files, size, shape in [(paths[:1], "1000", (1000, 750)),
                                       (paths[::2], "100", (100, 47)),
                                       (paths[::2] + paths[:1], "999", (999, 794))]:
                status, out, err = run_cli(*(["preview"] + files + ["-o", png,
                                                                   "--size", size]))
                self.assertEqual(status, 0, err)
                with open(png, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                    self.assertEqual(struct.unpack(">II", f.read(16)[8:]), shape)
                self.assertEqual(out.strip(), "%s: %d x %d, %d frame%s" % (
                    png, shape[0], shape[1], len(files), "s" if len(files) > 1 else ""))
            # Of a file of several frames, the first, and a word that it is.
            two = write_file(folder, "two.cbf",
                             open(paths[0], "rb").read() + section_of(paths[2]))
            status, out, err = run_cli("preview", two, paths[0], "-o", png, "--size", "100")
            self.assertEqual((status, err.strip()), (0, "zelto-cbf: %s holds 2 binary "
                                                        "sections; the preview shows the "
                                                        "first" % two))

            status, out, err = run_cli("info", os.path.join(folder, "missing.cbf"))
            self.assertEqual(status, 1)
            self.assertIn("missing.cbf", err)

            # A latin-1 header, printed where only ASCII can be.
            header = zelto_cbf.CBFHeader([("Wavelength", 1.5)], units={"Wavelength": u"\xc5"})
            latin = os.path.join(folder, "latin.cbf")
            zelto_cbf.write_cbf(latin, b"\0" * 4, 1, 1, header=header)
            status, out, err = run_cli("info", latin, PYTHONIOENCODING="ascii")
            self.assertEqual((status, err), (0, ""))
            self.assertIn("Wavelength: 1.5 \\xc5", out)

    def test_a_frame_too_large_for_memory_is_a_one_line_fault(self):
        # 8192 x 8192 zeros, self-consistent, the stream a hole in a sparse
        # file: 64 MiB of file, a 256 MiB frame, under a limit of 300 MiB.
        count, width = 1 << 26, 1 << 13
        small = zelto_cbf.to_cbf_bytes(b"\0" * 16, 2, 2)
        stream = small.index(b"\x0c\x1a\x04\xd5") + 4
        head = small[:stream]
        md5 = head.index(b"Content-MD5: ")
        head = head[:md5] + head[head.index(b"\r\n", md5) + 2:]
        for old, new in [("X-Binary-Size: 4", count), ("Number-of-Elements: 4", count),
                         ("Fastest-Dimension: 2", width),
                         ("Second-Dimension: 2", count // width)]:
            head = head.replace(old.encode("ascii"),
                                ("%s%d" % (old[:-1], new)).encode("ascii"), 1)
        with TemporaryFolder() as folder:
            huge = os.path.join(folder, "huge.cbf")
            with open(huge, "wb") as f:
                f.write(head)
                f.seek(count, 1)
                f.write(small[stream + 4:])
            png = os.path.join(folder, "p.png")
            for command in (["info"], ["verify"], ["preview", "-o", png]):
                status, out, err = run_cli(*command + [huge], address_space=300 << 20)
                self.assertEqual(status, 1, (command, out, err))
                line = (out if command == ["verify"] else err).strip()
                self.assertEqual(line.count("\n"), 0, (command, line))
                self.assertIn(huge + ": not enough memory", line)

    def test_convert(self):
        if numpy is None:
            self.skipTest("convert reads and writes .npy with numpy")
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, 3)
            npy = os.path.join(folder, "frame.npy")
            self.assertEqual(run_cli("convert", paths[0], "-o", npy)[0], 0)
            self.assertEqual(flat_values(numpy.load(npy)), frames[0])
            two = write_file(folder, "two.cbf", open(paths[0], "rb").read() + section_of(paths[1]))
            for target in (npy, os.path.join(folder, "two.h5") if h5py else npy):
                status, out, err = run_cli("convert", two, "-o", target, "--force")
                self.assertEqual(status, 1, target)
                self.assertEqual(err.strip(), "zelto-cbf: %s holds 2 binary sections; %s takes "
                                 "one frame a file" % (two, "a .npy file" if target == npy
                                                       else "a store"))
            # Nothing written where it would replace another output, or an input.
            os.mkdir(os.path.join(folder, "elsewhere"))
            twin = write_file(folder, os.path.join("elsewhere", os.path.basename(paths[0])),
                              open(paths[1], "rb").read())
            out = os.path.join(folder, "out")
            for output, sources, words in [
                    (out, [paths[0], twin], "would both be written as"),
                    (npy, paths[:2], "names one file"),
                    (folder, [paths[0], paths[0][:-len(".cbf")] + ".npy"],
                     "one of the FILEs given")]:
                status, _, err = run_cli("convert", "-o", output, *sources)
                self.assertEqual(status, 1, sources)
                self.assertIn(words, err)
            self.assertFalse(os.path.exists(out))
            back = os.path.join(folder, "back")
            status, out, err = run_cli("convert", npy, "-o", back)
            self.assertEqual(status, 0, err)
            image = zelto_cbf.read_cbf(os.path.join(back, "frame.cbf"))
            self.assertEqual(flat_values(image.frame), frames[0])
            if h5py is None:
                return
            stack = os.path.join(folder, "run.h5")
            status, out, err = run_cli("convert", "-j", "2", "-o", stack, *paths)
            self.assertEqual(status, 0, err)
            with h5py.File(stack, "r") as f:
                self.assertEqual(f["data"].shape, (3, SIZE[1], SIZE[0]))
                self.assertEqual([flat_values(f["data"][i]) for i in range(3)], frames)

    def test_hdf5_stack_is_written_beside_under_a_name_no_one_can_plant(self):
        if h5py is None:
            self.skipTest("HDF5 output needs h5py")
        with TemporaryFolder() as folder:
            paths, _ = write_run(folder, 2)
            other = os.path.join(folder, "other.cbf")
            zelto_cbf.write_cbf(other, numpy.zeros((2, 2), numpy.int32))
            victim = write_file(folder, "victim", b"someone else's")
            stack = os.path.join(folder, "run.h5")
            os.symlink(victim, stack + ".partial")
            before = sorted(os.listdir(folder))
            zelto_cbf.stores.convert.cbf_to_hdf5(paths, stack)
            self.assertEqual(open(victim, "rb").read(), b"someone else's")
            with self.assertRaises(zelto_cbf.CBFError):
                zelto_cbf.stores.convert.cbf_to_hdf5(paths + [other], stack)
            # The stack written first stays; the failed one left nothing.
            self.assertEqual(sorted(os.listdir(folder)), sorted(before + ["run.h5"]))
            with h5py.File(stack, "r") as f:
                self.assertEqual(f["data"].shape[0], 2)


if __name__ == "__main__":
    unittest.main()
