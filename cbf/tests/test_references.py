"""references(): a run of CBF files read in place as one zarr array, from disk and over HTTP."""
from __future__ import absolute_import, division, print_function

import gzip
import json
import os
import re
import shutil
import threading
import unittest

import zelto_cbf

from cbf_fixtures import TemporaryFolder, run_cli, write_file
from store_fixtures import STORES, needs_stores, write_run

if STORES:
    import numpy
    import fsspec
    import zarr
    from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
    try:
        import aiohttp  # noqa: F401  fsspec's http needs it
        HTTP = True
    except ImportError:
        HTTP = False

    class RangeHandler(SimpleHTTPRequestHandler):
        """Serves a folder, honouring 'Range: bytes=A-B' as a web server does."""

        def log_message(self, *args):
            pass

        def send_head(self):
            wanted = re.match(r"bytes=(\d+)-(\d*)$", self.headers.get("Range", ""))
            path = self.translate_path(self.path)
            if not wanted or not os.path.isfile(path):
                return SimpleHTTPRequestHandler.send_head(self)
            size = os.path.getsize(path)
            start = int(wanted.group(1))
            end = min(int(wanted.group(2) or size - 1), size - 1)
            if start >= size:
                self.send_error(416)
                return None
            f = open(path, "rb")
            f.seek(start)
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
            self.send_header("Content-Length", str(end - start + 1))
            self.end_headers()
            return _Window(f, end - start + 1)

    class _Window(object):
        """The part of a file a range asks for, for copyfile."""

        def __init__(self, f, length):
            self.f, self.left = f, length

        def read(self, size=-1):
            data = self.f.read(self.left if size < 0 else min(size, self.left))
            self.left -= len(data)
            return data

        def close(self):
            self.f.close()


def serve(folder, handler):
    """(server, base URL) of ``folder`` on a loopback port, in a thread."""
    class Handler(handler):
        def __init__(self, *args, **kwargs):
            handler.__init__(self, *args, directory=folder, **kwargs)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/" % server.server_address[1]


def open_data(refs):
    return zarr.open(fsspec.get_mapper("reference://", fo=refs), mode="r")["data"]


@needs_stores
class LocalReferencesTest(unittest.TestCase):

    def test_run_reads_as_one_array_by_glob_list_and_dask(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=4)
            refs = zelto_cbf.references(os.path.join(folder, "frame_*.cbf"))
            self.assertEqual(refs["version"], 1)
            self.assertEqual(refs, zelto_cbf.references(paths))
            data = open_data(refs)
            self.assertEqual((data.shape, data.dtype), ((4, 30, 40), numpy.dtype("<i4")))
            numpy.testing.assert_array_equal(data[...], numpy.stack(frames))
            numpy.testing.assert_array_equal(data[2, 5:9, 3], frames[2][5:9, 3])
            # Chunk i.0.0 is the byte range of file i's stream.
            image = zelto_cbf.read_cbf(paths[1])
            self.assertEqual(refs["refs"]["data/1.0.0"],
                             [paths[1], image.stream_offset, image.stream_size])
            import dask.array
            lazy = dask.array.from_zarr(fsspec.get_mapper("reference://", fo=refs), "data")
            numpy.testing.assert_array_equal(lazy.max(axis=0).compute(),
                                             numpy.stack(frames).max(axis=0))

    def test_narrow_element_types_keep_their_type(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=2, dtype="<u2")
            data = open_data(zelto_cbf.references(paths))
            self.assertEqual(data.dtype, numpy.dtype("<u2"))
            numpy.testing.assert_array_equal(data[...], numpy.stack(frames))

    def test_files_it_cannot_reference_are_errors_naming_them(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=2)
            with open(paths[1], "rb") as f:
                plain = f.read()
            wider = zelto_cbf.write_cbf(os.path.join(folder, "wider.cbf"), numpy.zeros(
                (30, 41), "<i4"))
            cases = {
                "gzip": write_file(folder, "packed.cbf", gzip.compress(plain)),
                "two sections": write_file(folder, "two.cbf", plain + plain),
                "shape": os.path.join(folder, "wider.cbf"),
                "element type": os.path.join(folder, "narrow.cbf"),
                "cut": write_file(folder, "cut.cbf", plain[:zelto_cbf.read_cbf(
                    paths[1]).stream_offset + 10]),
                "missing": os.path.join(folder, "absent.cbf"),
            }
            zelto_cbf.write_cbf(cases["element type"], frames[0].astype("<i2"))
            self.assertTrue(wider)
            for name, path in cases.items():
                with self.assertRaises(zelto_cbf.CBFError, msg=name) as raised:
                    zelto_cbf.references([paths[0], path])
                self.assertIn(path, str(raised.exception), name)
            with self.assertRaises(zelto_cbf.CBFError):
                zelto_cbf.references(os.path.join(folder, "none_*.cbf"))

    def test_a_file_gone_or_cut_after_the_set_was_made_is_an_error(self):
        with TemporaryFolder() as folder:
            paths, _ = write_run(folder, frames=3)
            refs = zelto_cbf.references(paths)
            os.remove(paths[1])
            with open(paths[2], "r+b") as f:
                f.truncate(zelto_cbf.read_cbf(paths[2]).stream_offset + 10)
            data = open_data(refs)
            numpy.testing.assert_array_equal(data[0], zelto_cbf.read_cbf(paths[0]).frame)
            # zarr reports a chunk whose file is gone as a KeyError, raised
            # from fsspec's FileNotFoundError.
            with self.assertRaises(KeyError) as raised:
                data[1]
            self.assertIsInstance(raised.exception.__cause__, FileNotFoundError)
            with self.assertRaises(ValueError):
                data[2]

    def test_refs_command_writes_the_set(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=2)
            output = os.path.join(folder, "run.json")
            status, out, err = run_cli("refs", paths[0], paths[1], "-o", output)
            self.assertEqual((status, err), (0, ""))
            with open(output) as f:
                refs = json.load(f)
            numpy.testing.assert_array_equal(open_data(refs)[...], numpy.stack(frames))
            with open(paths[1], "rb") as f:
                before = f.read()
            status, out, err = run_cli("refs", paths[0], paths[1], "-o", paths[1])
            self.assertEqual(status, 1)
            self.assertIn("one of the FILEs given", err)
            with open(paths[1], "rb") as f:
                self.assertEqual(f.read(), before)


@needs_stores
@unittest.skipUnless(STORES and HTTP, "needs aiohttp for fsspec's http (Debian: "
                     "python3-aiohttp)")
class HTTPReferencesTest(unittest.TestCase):

    def setUp(self):
        self.folder = TemporaryFolder().__enter__()
        self.paths, self.frames = write_run(self.folder, frames=3)
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()
        shutil.rmtree(self.folder)

    def url_of(self, handler):
        server, base = serve(self.folder, handler)
        self.servers.append(server)
        return base

    def test_a_server_that_honours_range_serves_the_run_in_place(self):
        base = self.url_of(RangeHandler)
        urls = [base + os.path.basename(path) for path in self.paths]
        refs = zelto_cbf.references(urls)
        self.assertEqual(refs["refs"]["data/0.0.0"][0], urls[0])
        numpy.testing.assert_array_equal(open_data(refs)[...], numpy.stack(self.frames))

    def test_a_server_that_ignores_range_is_an_error_not_wrong_frames(self):
        ignoring = self.url_of(SimpleHTTPRequestHandler)
        with self.assertRaises(zelto_cbf.CBFError) as raised:
            zelto_cbf.references([ignoring + "frame_0001.cbf"])
        self.assertIn("Range", str(raised.exception))
        # A set made where ranges worked, then read where they do not.
        honouring = self.url_of(RangeHandler)
        refs = zelto_cbf.references([honouring + os.path.basename(p) for p in self.paths])
        moved = json.loads(json.dumps(refs).replace(honouring, ignoring))
        data = open_data(moved)
        for index in range(len(self.paths)):
            with self.assertRaises(ValueError):
                data[index]
