"""open_series on a local dask.distributed cluster of worker processes."""
from __future__ import absolute_import, division, print_function

import os
import subprocess
import sys
import unittest

import zelto_cbf
from zelto_cbf.synthetic import make_frame

from cbf_fixtures import TemporaryFolder, run_cli, write_file

try:
    import numpy
    import dask
    import dask.array  # noqa: F401
    from dask.distributed import Client, LocalCluster
except ImportError:
    Client = None

# Long enough for a loaded machine; a hang fails instead of stopping the run.
TIMEOUT = 120
WIDTH, HEIGHT, FRAMES = 64, 48, 6


@unittest.skipIf(Client is None, "needs numpy, dask and dask.distributed (Debian's "
                 "python3-dask and python3-distributed serve the system python3)")
class SeriesOnClusterTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = TemporaryFolder()
        folder = cls.folder.__enter__()
        try:
            cls.frames = [make_frame(WIDTH, HEIGHT, seed=seed) for seed in range(FRAMES)]
            cls.paths = []
            for index, frame in enumerate(cls.frames):
                path = os.path.join(folder, "run_%03d.cbf" % index)
                zelto_cbf.write_cbf(path, frame)
                cls.paths.append(path)
            cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
            try:
                cls.client = Client(cls.cluster, timeout=TIMEOUT)
            except BaseException:
                cls.cluster.close()
                raise
        except BaseException:
            cls.folder.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.client.close()
            cls.cluster.close()
        finally:
            cls.folder.__exit__(None, None, None)

    def compute(self, collection):
        return self.client.compute(collection).result(timeout=TIMEOUT)

    def test_reductions_equal_numpy_over_the_frames(self):
        series = zelto_cbf.open_series(self.paths)
        self.assertEqual(series.shape, (FRAMES, HEIGHT, WIDTH))
        self.assertEqual(series.dtype, numpy.dtype("<i4"))
        # Frames this small all fit one chunk of dask's usual size.
        self.assertEqual(series.chunks[0], (FRAMES,))
        stacked = numpy.stack([zelto_cbf.read_cbf(p).frame for p in self.paths])
        grouped = zelto_cbf.open_series(self.paths, frames_per_chunk=4)
        self.assertEqual(grouped.chunks[0], (4, FRAMES - 4))
        single = zelto_cbf.open_series(self.paths, frames_per_chunk=1)
        for name in ("max", "mean", "sum"):
            expected = getattr(stacked, name)(axis=0)
            for each in (series, grouped, single):
                result = self.compute(getattr(each, name)(axis=0))
                self.assertTrue(numpy.array_equal(result, expected), (name, each.chunks[0]))

    def test_every_element_type_decodes_into_its_chunk(self):
        # 32-bit types decode in place, narrower ones through an int32 frame.
        for dtype in ("<u2", "<u4", "<i1"):
            frames = [(self.frames[i] % 100).astype(dtype) for i in range(3)]
            paths = []
            for index, frame in enumerate(frames):
                paths.append(os.path.join(self.folder.path, "typed_%s_%d.cbf"
                                          % (dtype[1:], index)))
                zelto_cbf.write_cbf(paths[-1], frame)
            try:
                series = zelto_cbf.open_series(paths, frames_per_chunk=2)
                self.assertEqual(series.dtype, numpy.dtype(dtype))
                self.assertTrue(numpy.array_equal(self.compute(series), numpy.stack(frames)),
                                dtype)
            finally:
                for path in paths:
                    os.remove(path)

    def test_one_frame_and_a_glob_pattern(self):
        series = zelto_cbf.open_series(os.path.join(self.folder.path, "run_*.cbf"))
        self.assertEqual(series.shape[0], FRAMES)
        self.assertTrue(numpy.array_equal(self.compute(series[3]), self.frames[3]))

    def test_faults_surface_on_compute_as_cbf_errors(self):
        good = open(self.paths[0], "rb").read()
        damaged = bytearray(good)
        damaged[good.index(b"\x0c\x1a\x04\xd5") + 50] ^= 1
        cases = [("damaged.cbf", bytes(damaged), "Content-MD5"),
                 ("other_shape.cbf", zelto_cbf.to_cbf_bytes(make_frame(32, 48)),
                  "32 x 48 signed 32-bit integer, but the series is 64 x 48")]
        for name, data, words in cases:
            path = write_file(self.folder.path, name, data)
            try:
                # A chunk's files are checked together: the fault names its file,
                # at the chunk's end or amid good ones.
                for run in (self.paths[:2] + [path], self.paths[:1] + [path] + self.paths[1:3]):
                    series = zelto_cbf.open_series(run)
                    with self.assertRaises(zelto_cbf.CBFError) as caught:
                        self.compute(series.max(axis=0))
                    self.assertIn(path, str(caught.exception))
                    self.assertIn(words, str(caught.exception))
            finally:
                os.remove(path)
        # The cluster is still there for what follows.
        self.assertEqual(self.compute(zelto_cbf.open_series(self.paths[:1])[0]).shape,
                         (HEIGHT, WIDTH))

    def test_stack_command_replaces_its_outputs_whole_and_not_through_links(self):
        with TemporaryFolder() as folder:
            maximum = os.path.join(folder, "max.png")
            mean = os.path.join(folder, "mean.png")
            # A link planted where the maximum goes: the file it names stays as it was.
            victim = write_file(folder, "victim", b"not yours")
            os.symlink(victim, maximum)
            status, out, err = run_cli("stack", "--max", maximum, "--mean", mean,
                                       "--scheduler", self.cluster.scheduler_address,
                                       *self.paths)
            self.assertEqual(status, 0, err)
            self.assertIn("%d frames, %d x %d" % (FRAMES, WIDTH, HEIGHT), out)
            with open(victim, "rb") as f:
                self.assertEqual(f.read(), b"not yours")
            self.assertFalse(os.path.islink(maximum))
            for path in (maximum, mean):
                with open(path, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            self.assertEqual(sorted(os.listdir(folder)), ["max.png", "mean.png", "victim"])


@unittest.skipIf(Client is None, "needs numpy, dask and dask.distributed")
class LocalClusterTest(unittest.TestCase):

    def test_workers_and_scheduler_get_the_cluster_settings_beside_dasks_own(self):
        from zelto_cbf.series import WORKER_MALLOC, local_cluster
        names = sorted(WORKER_MALLOC) + ["OMP_NUM_THREADS"]
        with local_cluster(1) as cluster:
            with Client(cluster, timeout=TIMEOUT) as client:
                environ = list(client.run(
                    lambda: dict((n, os.environ.get(n)) for n in names)).values())[0]
                compression = list(client.run(
                    lambda: dask.config.get("distributed.comm.compression")).values())[0]
                saturation = client.run_on_scheduler(
                    lambda dask_scheduler: dask_scheduler.WORKER_SATURATION)
        expected = dict(WORKER_MALLOC, OMP_NUM_THREADS="1")
        self.assertEqual(environ, expected)
        self.assertIs(compression, False)
        self.assertEqual(saturation, float("inf"))


    def test_stack_starts_no_more_workers_than_cpus(self):
        if not hasattr(os, "sched_setaffinity"):
            self.skipTest("needs os.sched_setaffinity")
        with TemporaryFolder() as folder:
            path = os.path.join(folder, "one.cbf")
            zelto_cbf.write_cbf(path, make_frame(WIDTH, HEIGHT))
            maximum = os.path.join(folder, "max.png")
            cpu = min(os.sched_getaffinity(0))
            status, out, err = run_cli("stack", "-j", "64", "--max", maximum, path,
                                       cpus=[cpu])
            self.assertEqual(status, 0, err)
            self.assertIn("zelto-cbf stack: -j 64 is more than the 1 CPU here; starting 1 "
                          "worker process\n", err)
            self.assertTrue(os.path.exists(maximum))


@unittest.skipIf(Client is None, "needs numpy, dask and dask.distributed")
class ChunkSizeTest(unittest.TestCase):

    def test_default_chunk_holds_whole_frames_within_dask_chunk_size(self):
        from zelto_cbf.series import MAX_CHUNK_BYTES, default_frames_per_chunk
        frame = 10 * 10 ** 6
        cases = [("40MB", frame, 4), ("40MB", 64 * 10 ** 6, 1), ("1GiB", frame,
                                                                MAX_CHUNK_BYTES // frame)]
        for chunk_size, frame_bytes, expected in cases:
            with dask.config.set({"array.chunk-size": chunk_size}):
                self.assertEqual(default_frames_per_chunk(frame_bytes), expected, chunk_size)


class WithoutDaskTest(unittest.TestCase):

    def test_says_that_open_series_needs_dask(self):
        # As where dask does not import: the rest of the library works.
        program = ("import sys; sys.modules['dask'] = None\n"
                   "import zelto_cbf\n"
                   "data = zelto_cbf.to_cbf_bytes(b'\\1\\0\\0\\0', 1, 1)\n"
                   "assert list(zelto_cbf.from_cbf_bytes(data, use_numpy=False).frame) == [1]\n"
                   "try:\n"
                   "    zelto_cbf.open_series(['a.cbf'])\n"
                   "except ImportError as e:\n"
                   "    print(e)\n")
        process = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        out, err = process.communicate()
        self.assertEqual(process.returncode, 0, err)
        self.assertIn("open_series needs dask", out.decode("utf-8"))


if __name__ == "__main__":
    unittest.main()
