"""references() and open_references(): a run of CBF files read in place as one zarr array,
from disk and over HTTP, every fault of a read an error."""
from __future__ import absolute_import, division, print_function

import gzip
import json
import os
import re
import shutil
import socket
import threading
import time
import unittest
import warnings

import zelto_cbf

from cbf_fixtures import TemporaryFolder, run_cli, run_python, write_file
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
    try:
        import dask.array
    except ImportError:
        dask = None

    class FaultyHandler(SimpleHTTPRequestHandler):
        """Serves a folder as /MODE/NAME, honouring 'Range: bytes=A-B', with the fault MODE
        names:

        ok     as a web server does
        gone   404
        whole  Range ignored: the whole file
        shift  each range one byte early, the right length
        short, long  a byte fewer or more, as Content-Length states
        cut    a byte fewer than Content-Length states, then the connection closed
        busy   503 for the first two requests for each file
        stall  no answer until the server is shut down, then the connection closed
        drip   the body in pieces, DRIP_GAP seconds apart
        """

        DRIP_GAP = 0.5

        def log_message(self, *args):
            pass

        def send_head(self):
            mode, _, name = self.path.lstrip("/").partition("/")
            self.path = "/" + name
            requests = self.server.count(mode + "/" + name)
            if mode == "stall":
                self.server.closing.wait(60)
                self.close_connection = True
                return None
            if mode == "gone" or mode == "busy" and requests <= 2:
                self.send_error(404 if mode == "gone" else 503)
                return None
            wanted = re.match(r"bytes=(\d+)-(\d*)$", self.headers.get("Range", ""))
            path = self.translate_path(self.path)
            if mode == "whole" or not wanted or not os.path.isfile(path):
                return SimpleHTTPRequestHandler.send_head(self)
            size = os.path.getsize(path)
            start = int(wanted.group(1))
            end = min(int(wanted.group(2) or size - 1), size - 1)
            if start >= size:
                self.send_error(416)
                return None
            if mode == "shift":
                start, end = start - 1, end - 1
            stated = end - start + 1 + {"short": -1, "long": 1}.get(mode, 0)
            f = open(path, "rb")
            f.seek(start)
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
            self.send_header("Content-Length", str(stated))
            self.end_headers()
            return _Window(f, stated - 1 if mode == "cut" else stated,
                           self.DRIP_GAP if mode == "drip" else None)

    class _Window(object):
        """The part of a file a range asks for, for copyfile; in pieces ``gap`` s apart."""

        PIECES = 4

        def __init__(self, f, length, gap=None):
            self.f, self.left, self.gap = f, length, gap
            self.piece = -(-length // self.PIECES)

        def read(self, size=-1):
            if self.gap is not None and self.left:
                time.sleep(self.gap)
                size = self.piece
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

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.closing = threading.Event()
    counts, lock = {}, threading.Lock()

    def count(name):
        with lock:
            counts[name] = counts.get(name, 0) + 1
            return counts[name]
    server.count, server.counts = count, counts
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/" % server.server_address[1]


def closed_port_url():
    """A loopback URL where nothing listens: a refused connection."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return "http://127.0.0.1:%d/" % port


def open_with_fsspec(refs):
    return zarr.open(fsspec.get_mapper("reference://", fo=refs), mode="r")["data"]


def moved(refs, old, new):
    """The set ``refs`` with every URL under ``old`` under ``new`` instead."""
    return json.loads(json.dumps(refs).replace(old, new))


@needs_stores
class LocalReferencesTest(unittest.TestCase):

    def test_run_reads_as_one_array_by_glob_list_and_dask(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=4)
            refs = zelto_cbf.references(os.path.join(folder, "frame_*.cbf"))
            self.assertEqual(refs["version"], 1)
            self.assertEqual(refs, zelto_cbf.references(paths))
            data = zelto_cbf.open_references(refs)
            self.assertEqual((data.shape, data.dtype), ((4, 30, 40), numpy.dtype("<i4")))
            numpy.testing.assert_array_equal(data[...], numpy.stack(frames))
            numpy.testing.assert_array_equal(data[2, 5:9, 3], frames[2][5:9, 3])
            # Chunk i.0.0 is the byte range of file i's stream, and the set
            # keeps its stated MD5.
            image = zelto_cbf.read_cbf(paths[1])
            self.assertEqual(refs["refs"]["data/1.0.0"],
                             [paths[1], image.stream_offset, image.stream_size])
            self.assertEqual(
                list(zarr.open_group(data.store, mode="r")["content_md5"][...]),
                [zelto_cbf.read_cbf(p).sections[0].mime["content-md5"] for p in paths])
            # Any reader of the format reads the same frames.
            numpy.testing.assert_array_equal(open_with_fsspec(refs)[...], numpy.stack(frames))
            # The set's JSON file opens as the set does.
            with open(os.path.join(folder, "run.json"), "w") as f:
                json.dump(refs, f)
            numpy.testing.assert_array_equal(
                zelto_cbf.open_references(os.path.join(folder, "run.json"))[3], frames[3])
            if dask is not None:
                lazy = dask.array.from_zarr(data)
                self.assertEqual(lazy.chunksize, (1, 30, 40))
                numpy.testing.assert_array_equal(lazy.max(axis=0).compute(),
                                                 numpy.stack(frames).max(axis=0))

    def test_narrow_element_types_keep_their_type(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=2, dtype="<u2")
            data = zelto_cbf.open_references(zelto_cbf.references(paths))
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

    def test_a_file_gone_cut_or_changed_after_the_set_was_made_is_an_error(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=4)
            refs = zelto_cbf.references(paths)
            os.remove(paths[1])
            stream_offset = zelto_cbf.read_cbf(paths[2]).stream_offset
            with open(paths[2], "r+b") as f:
                f.truncate(stream_offset + 10)
            # The same stream length, other values: only its MD5 tells.
            with open(paths[3], "r+b") as f:
                f.seek(zelto_cbf.read_cbf(paths[3]).stream_offset)
                first = f.read(1)
                f.seek(-1, os.SEEK_CUR)
                f.write(bytes([first[0] ^ 1]))
            data = zelto_cbf.open_references(refs)
            numpy.testing.assert_array_equal(data[0], frames[0])
            for index, said in [(1, "missing"), (2, "bytes came back"), (3, "Content-MD5")]:
                with self.assertRaises(zelto_cbf.CBFError) as raised:
                    data[index]
                for part in ("frame %d" % index, paths[index], said):
                    self.assertIn(part, str(raised.exception))
            with self.assertRaises(zelto_cbf.CBFError):
                data[...]

    def test_a_set_made_before_it_kept_checksums_opens_unchecked_and_says_so(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=2)
            refs = zelto_cbf.references(paths)
            old = {"version": 1, "refs": dict((key, value) for key, value in refs["refs"].items()
                                              if not key.startswith("content_md5"))}
            old["refs"]["data/.zarray"] = old["refs"]["data/.zarray"].replace(
                '"fill_value": 0', '"fill_value": null')
            self.assertNotEqual(old["refs"]["data/.zarray"], refs["refs"]["data/.zarray"])
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                data = zelto_cbf.open_references(old)
            self.assertIn("unchecked", str(caught[0].message))
            numpy.testing.assert_array_equal(data[...], numpy.stack(frames))
            os.remove(paths[1])
            with self.assertRaises(zelto_cbf.CBFError):
                data[1]

    def test_what_is_no_reference_set_is_an_error_naming_it(self):
        with TemporaryFolder() as folder:
            paths, _ = write_run(folder, frames=1)
            refs = zelto_cbf.references(paths)
            broken = dict(refs["refs"], **{"data/0.0.0": [paths[0], "0", 10]})
            unread = dict(refs["refs"])
            del unread["data/0.0.0"]
            cases = {
                "JSON": write_file(folder, "text.json", b"not json"),
                "version": write_file(folder, "v0.json", json.dumps(refs["refs"]).encode()),
                "missing": os.path.join(folder, "absent.json"),
            }
            for name, path in cases.items():
                with self.assertRaises(zelto_cbf.CBFError, msg=name) as raised:
                    zelto_cbf.open_references(path)
                self.assertIn(path, str(raised.exception))
            for name, entries in [("[url, offset, length]", broken),
                                  ("no reference", unread)]:
                with self.assertRaises(zelto_cbf.CBFError) as raised:
                    zelto_cbf.open_references({"version": 1, "refs": entries})[0]
                self.assertIn(name, str(raised.exception))
                self.assertIn("frame 0", str(raised.exception))

    def test_refs_command_writes_the_set(self):
        with TemporaryFolder() as folder:
            paths, frames = write_run(folder, frames=2)
            output = os.path.join(folder, "run.json")
            status, out, err = run_cli("refs", paths[0], paths[1], "-o", output)
            self.assertEqual((status, err), (0, ""))
            self.assertIn("2 frames", out)
            numpy.testing.assert_array_equal(zelto_cbf.open_references(output)[...],
                                             numpy.stack(frames))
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
        self.base = self.url_of(FaultyHandler)
        self.urls = [self.base + "ok/" + os.path.basename(path) for path in self.paths]
        self.refs = zelto_cbf.references(self.urls)

    def tearDown(self):
        for server in self.servers:
            server.closing.set()
            server.shutdown()
            server.server_close()
        shutil.rmtree(self.folder)

    def url_of(self, handler):
        server, base = serve(self.folder, handler)
        self.servers.append(server)
        return base

    def served(self, mode):
        """The set of the run, read from the server in ``mode``."""
        return moved(self.refs, self.base + "ok/", self.base + mode + "/")

    def test_a_server_that_honours_range_serves_the_run_in_place(self):
        self.assertEqual(self.refs["refs"]["data/0.0.0"][0], self.urls[0])
        numpy.testing.assert_array_equal(zelto_cbf.open_references(self.refs)[...],
                                         numpy.stack(self.frames))
        # The set's JSON file, served beside the run, opens by its URL.
        with open(os.path.join(self.folder, "run.json"), "w") as f:
            json.dump(self.refs, f)
        numpy.testing.assert_array_equal(
            zelto_cbf.open_references(self.base + "ok/run.json")[2], self.frames[2])
        # A transfer that keeps moving has no time limit, however long it takes.
        numpy.testing.assert_array_equal(
            zelto_cbf.open_references(self.served("drip"), timeout=2 * FaultyHandler.DRIP_GAP,
                                      retries=0)[1], self.frames[1])
        if dask is not None:
            lazy = dask.array.from_zarr(zelto_cbf.open_references(self.refs))
            numpy.testing.assert_array_equal(lazy.sum(axis=0).compute(),
                                             numpy.stack(self.frames).sum(axis=0))

    def test_every_fault_of_a_read_is_an_error_naming_the_frame_and_url(self):
        cases = [("gone", "missing (status 404)"), ("whole", "ignores Range"),
                 ("short", "bytes came back"), ("long", "bytes came back"),
                 ("cut", "2 attempts"), ("shift", "Content-MD5")]
        refused = closed_port_url()
        for mode, said in cases + [("refused", "2 attempts")]:
            refs = moved(self.refs, self.base + "ok/", refused) if mode == "refused" \
                else self.served(mode)
            data = zelto_cbf.open_references(refs, retries=1)
            for selection in (1, slice(None)):
                with self.assertRaises(zelto_cbf.CBFError, msg=mode) as raised:
                    data[selection]
                message = str(raised.exception)
                url = refs["refs"]["data/%d.0.0" % (1 if selection == 1 else 0)][0]
                for part in ("frame", url, said):
                    self.assertIn(part, message, mode)
        # The route through fsspec's mapper gives zeros for a missing file.
        numpy.testing.assert_array_equal(open_with_fsspec(self.served("gone"))[1], 0)

    def test_making_the_set_from_a_server_that_fails_is_an_error_naming_the_file(self):
        refused = closed_port_url()
        for url, said in [(self.base + "gone/frame_0001.cbf", "missing"),
                          (self.base + "whole/frame_0001.cbf", "Range"),
                          (refused + "frame_0001.cbf", "1 attempt")]:
            with self.assertRaises(zelto_cbf.CBFError) as raised:
                zelto_cbf.references([url], retries=0)
            self.assertIn(url, str(raised.exception))
            self.assertIn(said, str(raised.exception))

    def test_a_failed_request_is_tried_again_as_often_as_asked(self):
        busy = self.served("busy")
        with self.assertRaises(zelto_cbf.CBFError) as raised:
            zelto_cbf.open_references(busy, retries=1)[0]
        self.assertIn("503", str(raised.exception))
        self.assertIn("2 attempts", str(raised.exception))
        numpy.testing.assert_array_equal(zelto_cbf.open_references(busy, retries=2)[1],
                                         self.frames[1])
        counts = self.servers[0].counts
        self.assertEqual((counts["busy/frame_0001.cbf"], counts["busy/frame_0002.cbf"]), (2, 3))
        # A missing file is the server's answer: asked once.
        with self.assertRaises(zelto_cbf.CBFError):
            zelto_cbf.open_references(self.served("gone"), retries=2)[2]
        self.assertEqual(counts["gone/frame_0003.cbf"], 1)

    def test_a_stalled_server_is_an_error_naming_the_url_on_every_route(self):
        # Run elsewhere: a read that never times out would hang the tests.
        stalled = self.served("stall")
        refs_path = os.path.join(self.folder, "stalled.json")
        with open(refs_path, "w") as f:
            json.dump(stalled, f)
        url = stalled["refs"]["data/0.0.0"][0]
        program = (
            "import sys, zelto_cbf\n"
            "from zelto_cbf.cli import main\n"
            "url, refs, out = sys.argv[1:]\n"
            "for read in [lambda: zelto_cbf.references([url], timeout=0.2, retries=1),\n"
            "             lambda: zelto_cbf.open_references(refs, timeout=0.2, retries=0)[0]]:\n"
            "    try:\n"
            "        read()\n"
            "        print('no error')\n"
            "    except zelto_cbf.CBFError as e:\n"
            "        print(e)\n"
            "sys.exit(main(['refs', url, '-o', out, '--timeout', '0.2', '--retries', '0']))\n")
        status, out, err = run_python("-c", program, url, refs_path,
                                      os.path.join(self.folder, "run.json"), timeout=120)
        lines = out.splitlines() + err.splitlines()
        self.assertEqual(status, 1, (out, err))
        self.assertEqual(len(lines), 3, lines)
        for line, attempts in zip(lines, ["2 attempts", "1 attempt", "1 attempt"]):
            for part in (url, "timed out", attempts):
                self.assertIn(part, line)
        self.assertIn("frame 0", lines[1])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "run.json")))


if __name__ == "__main__":
    unittest.main()
