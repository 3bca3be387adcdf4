"""zelto-cbf view: the viewer page and a run's files served to this machine alone, as the
page expects them, and nothing else to anyone."""
from __future__ import absolute_import, division, print_function

import json
import os
import re
import signal
import socket
import sys
import threading
import unittest

from cbf_fixtures import TemporaryFolder, good_file, run_cli, start_python, write_file

PY3 = sys.version_info[0] >= 3
if PY3:
    import http.client

VIEWER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zelto_cbf", "viewer")
URL_LINE = re.compile(r"http://127\.0\.0\.1:(\d+)/([A-Za-z0-9_-]{22,})/index\.html"
                      r"\?(run=files|refs=run)\.json\Z")
SECRET = b"SECRET: no request may read this\n"
# Seconds a server has to start, answer or stop before the test fails.
LIMIT = 60
needs_python_3 = unittest.skipUnless(PY3, "the command serves on Python 3 alone")


class Viewer(object):
    """`zelto-cbf view ARGUMENTS...` running, its URL's port and token read from its first
    line; stop() sends SIGINT and gives (status, stdout, stderr)."""

    def __init__(self, *arguments):
        self.process = start_python("-m", "zelto_cbf", "view", "--no-open", *arguments)
        # What it said before serving, up to the line that says it serves.
        self.said = []
        timer = threading.Timer(LIMIT, self.process.kill)
        timer.start()
        try:
            self.first_line = self.process.stdout.readline().decode("utf-8").rstrip("\n")
            while not self.said or self.said[-1] and " serving " not in self.said[-1]:
                self.said.append(self.process.stderr.readline().decode("utf-8").rstrip("\n"))
        finally:
            timer.cancel()
        found = URL_LINE.match(self.first_line)
        if not found:
            self.process.kill()
            raise AssertionError("not a URL line: %r; %s %s" % (
                self.first_line, self.said, self.process.communicate()[1].decode("utf-8")))
        self.port, self.token = int(found.group(1)), found.group(2)

    def get(self, path, host=None, method="GET", headers=()):
        """(status, {lower-case header: value}, body) of ``path`` under the token."""
        return request(self.port, "/%s/%s" % (self.token, path), host, method, headers)

    def json(self, path):
        status, headers, body = self.get(path)
        assert status == 200, (path, status, body)
        return json.loads(body.decode("utf-8"))

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        timer = threading.Timer(LIMIT, self.process.kill)
        timer.start()
        try:
            out, err = self.process.communicate()
        finally:
            timer.cancel()
        return self.process.returncode, out.decode("utf-8"), err.decode("utf-8")

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


def request(port, target, host=None, method="GET", headers=()):
    """(status, headers, body) of one request sent as given: ``target`` unnormalised, Host
    ``host`` (by default 127.0.0.1:PORT, "" for none)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=LIMIT)
    try:
        connection.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        if host != "":
            connection.putheader("Host", "127.0.0.1:%d" % port if host is None else host)
        for name, value in headers:
            connection.putheader(name, value)
        connection.endheaders()
        response = connection.getresponse()
        return (response.status, dict((k.lower(), v) for k, v in response.getheaders()),
                response.read())
    finally:
        connection.close()


def data_file(folder, name, seed):
    """A CBF file of its own bytes (its frame named by ``seed``)."""
    return write_file(folder, name, good_file(padding=16 + seed))


@needs_python_3
class ServedFolderTest(unittest.TestCase):
    """One server of a DIR holding CBF files, other files, links in and out, a folder."""

    @classmethod
    def setUpClass(cls):
        cls.folder = TemporaryFolder()
        root = cls.folder.__enter__()
        cls.secret = write_file(root, "secret.cbf", SECRET)
        cls.served = os.path.join(root, "run")
        os.mkdir(cls.served)
        for seed, name in enumerate(["b.cbf", "a.cbf.gz", "C.CBF", "d.cbf.bz2", "e.cbf.XZ"]):
            data_file(cls.served, name, seed)
        write_file(cls.served, "notes.txt", SECRET)
        write_file(cls.served, "a.cbf.bak", SECRET)
        os.mkdir(os.path.join(cls.served, "sub.cbf"))
        os.symlink("b.cbf", os.path.join(cls.served, "link-in.cbf"))
        os.symlink(cls.secret, os.path.join(cls.served, "link-out.cbf"))
        os.symlink(os.path.join("..", "secret.cbf"), os.path.join(cls.served, "up.cbf"))
        cls.viewer = Viewer(cls.served)

    @classmethod
    def tearDownClass(cls):
        cls.viewer.__exit__()
        cls.folder.__exit__()

    def test_files_json_lists_the_cbf_files_by_name_and_serves_each(self):
        listed = self.viewer.json("files.json")["files"]
        names = ["C.CBF", "a.cbf.gz", "b.cbf", "d.cbf.bz2", "e.cbf.XZ", "link-in.cbf"]
        self.assertEqual([f["name"] for f in listed], names)
        for index, entry in enumerate(listed):
            self.assertEqual(entry["url"], "files/%d/%s" % (index, entry["name"]))
            with open(os.path.join(self.served, entry["name"]), "rb") as f:
                data = f.read()
            self.assertEqual(entry["size"], len(data))
            status, headers, body = self.viewer.get(entry["url"])
            self.assertEqual((status, body), (200, data), entry)
            self.assertEqual(headers["content-type"], "application/octet-stream")
        self.assertEqual(URL_LINE.match(self.viewer.first_line).group(3), "run=files")

    def test_ranges_as_the_page_reads_them(self):
        with open(os.path.join(self.served, "b.cbf"), "rb") as f:
            data = f.read()
        size, path = len(data), "files/2/b.cbf"
        cases = [  # Range, status, the bytes answered: start, stop
            (None, 200, 0, size), ("bytes=0-9", 206, 0, 10), ("bytes=10-", 206, 10, size),
            ("bytes=-5", 206, size - 5, size), ("bytes=5-%d" % (10 * size), 206, 5, size),
            ("bytes=-%d" % (10 * size), 206, 0, size), ("bytes=%d-" % size, 416, 0, 0),
            ("bytes=-0", 416, 0, 0), ("bytes=%d-%d" % (size, size + 5), 416, 0, 0),
            # Not one byte range: the header is ignored.
            ("bytes=9-3", 200, 0, size), ("bytes=0-1,5-6", 200, 0, size),
            ("lines=0-1", 200, 0, size),
        ]
        for asked, status, start, stop in cases:
            for method in ("GET", "HEAD"):
                got, headers, body = self.viewer.get(
                    path, method=method, headers=[("Range", asked)] if asked else [])
                self.assertEqual(got, status, (asked, method))
                self.assertEqual(body, data[start:stop] if method == "GET" else b"",
                                 (asked, method))
                if status == 416:
                    self.assertEqual(headers["content-range"], "bytes */%d" % size)
                    continue
                self.assertEqual(headers["content-length"], str(stop - start), asked)
                self.assertEqual(headers["accept-ranges"], "bytes")
                if status == 206:
                    self.assertEqual(headers["content-range"],
                                     "bytes %d-%d/%d" % (start, stop - 1, size), asked)

    def test_page_files_typed_and_nothing_shared_with_other_origins(self):
        expected = [("zelto.mjs", "text/javascript"), ("zelto.wasm", "application/wasm"),
                    ("files.json", "application/json")]
        for name, kind in expected:
            status, headers, body = self.viewer.get(name)
            self.assertEqual(status, 200, name)
            self.assertEqual(headers["content-type"].split(";")[0], kind, name)
            self.assertEqual(headers["x-content-type-options"], "nosniff")
            self.assertFalse([h for h in headers if h.startswith("access-control")], headers)
            if name in os.listdir(VIEWER):
                with open(os.path.join(VIEWER, name), "rb") as f:
                    self.assertEqual(body, f.read(), name)
        self.assertEqual(self.viewer.get("files.json")[1]["cache-control"], "no-store")

    def test_refusals(self):
        token, port = self.viewer.token, self.viewer.port
        good = "/%s/files/2/b.cbf" % token
        cases = [  # host (None: 127.0.0.1:PORT, "": none), target, status
            ("evil.example", good, 403), ("127.0.0.1.evil.example", good, 403),
            ("localhost.evil.example:%d" % port, good, 403), ("evil.example:%d" % port, good, 403),
            ("", good, 403), ("127.0.0.1:%d@evil.example" % port, good, 403),
            ("localhost:%d" % port, good, 200), ("[::1]:%d" % port, good, 200),
            ("LOCALHOST", good, 200), ("127.0.0.1:8765", good, 200),
            (None, "/files/2/b.cbf", 404), (None, "/%s/files/2/b.cbf" % ("A" * len(token)), 404),
            (None, "/%s/files/2/b.cbf" % token[:-1], 404), (None, "/%sx/files.json" % token, 404),
            (None, "/%s%%2ffiles.json" % token, 404),
            (None, "/%s/files/2/../../../secret.cbf" % token, 404),
            (None, "/%s/../secret.cbf" % token, 404),
            (None, "/%s/files/2/%%2e%%2e/%%2e%%2e/%%2e%%2e/secret.cbf" % token, 404),
            (None, "/%s/files/2/..%%2f..%%2f..%%2fsecret.cbf" % token, 404),
            (None, "/%s/%%2e%%2e%%2fsecret.cbf" % token, 404),
            (None, "/%s/files/2/%%252e%%252e%%252f%%252e%%252e%%252fsecret.cbf" % token, 404),
            (None, "/%s/files/2/%%2fetc%%2fpasswd" % token, 404),
            (None, "/%s/files/6/link-out.cbf" % token, 404),
            (None, "/%s/files/6/up.cbf" % token, 404),
            (None, "/%s/files/0/link-out.cbf" % token, 404),
            (None, "/%s/files/0/notes.txt" % token, 404),
            (None, "/%s/files/0/b.cbf" % token, 404), (None, "/%s/files/9/b.cbf" % token, 404),
            (None, "/%s/notes.txt" % token, 404), (None, "/%s/" % token, 404),
            (None, "/%s" % token, 404), (None, "/%s/files/" % token, 404),
            (None, "/%s/files/2/" % token, 404), (None, "/%s/files/2" % token, 404),
            (None, "/%s/files/2/sub.cbf" % token, 404), (None, "/%s/sub.cbf/" % token, 404),
            (None, "/", 404),
        ]
        for host, target, status in cases:
            got, headers, body = request(port, target, host)
            self.assertEqual(got, status, (host, target, body))
            if status != 200:
                self.assertLess(len(body), 100, (host, target))
                self.assertNotIn(b"SECRET", body)
                self.assertNotIn(b"CBF", body)

    def test_links_out_of_the_folder_said_and_left_out(self):
        listed = [f["name"] for f in self.viewer.json("files.json")["files"]]
        self.assertNotIn("link-out.cbf", listed)
        self.assertNotIn("up.cbf", listed)
        for name in ("link-out.cbf", "up.cbf"):
            self.assertIn("zelto-cbf view: %s leads out of %s, to %s: not served"
                          % (os.path.join(self.served, name), self.served, self.secret),
                          self.viewer.said)


@needs_python_3
class ViewServerTest(unittest.TestCase):

    def test_url_first_requests_logged_without_token_and_sigint_stops_cleanly(self):
        with TemporaryFolder() as folder:
            path = data_file(folder, "a.cbf", 1)
            free = socket.socket()
            free.bind(("127.0.0.1", 0))
            port = free.getsockname()[1]
            free.close()
            # Started with SIGINT ignored, as a shell without job control starts
            # a command in the background: SIGINT stops it all the same.
            previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
            try:
                viewer = Viewer("--port", str(port), "--verbose", path)
            finally:
                signal.signal(signal.SIGINT, previous)
            with viewer:
                self.assertEqual(viewer.port, port)
                self.assertEqual(viewer.get("files.json")[0], 200)
                self.assertEqual(viewer.get("nothing")[0], 404)
                status, out, err = viewer.stop()
        self.assertEqual(status, 0, err)
        self.assertEqual(out, "", "more than the URL line on stdout")
        self.assertNotIn(viewer.token, err)
        self.assertNotIn("Traceback", err)
        lines = err.splitlines()
        self.assertEqual(len([line for line in lines if "GET" in line]), 2, err)
        self.assertEqual(lines[-1], "zelto-cbf view: stopped")

    def test_files_served_in_order_given_and_none_other(self):
        with TemporaryFolder() as folder:
            os.mkdir(os.path.join(folder, "two"))
            paths = [data_file(folder, "b.cbf", 1), data_file(folder, "a b%.cbf", 2),
                     data_file(os.path.join(folder, "two"), "b.cbf", 3)]
            secret = write_file(folder, "secret.cbf", SECRET)
            with Viewer(*paths) as viewer:
                listed = viewer.json("files.json")["files"]
                self.assertEqual([(f["name"], f["url"]) for f in listed],
                                 [("b.cbf", "files/0/b.cbf"), ("a b%.cbf", "files/1/a%20b%25.cbf"),
                                  ("b.cbf", "files/2/b.cbf")])
                for entry, path in zip(listed, paths):
                    with open(path, "rb") as f:
                        self.assertEqual(viewer.get(entry["url"])[2], f.read())
                self.assertEqual(viewer.get("files/0/secret.cbf")[0], 404)
                # A link put in a served file's place later leads nowhere.
                os.remove(paths[0])
                os.symlink(secret, paths[0])
                status, _, body = viewer.get("files/0/b.cbf")
                self.assertEqual(status, 404)
                self.assertNotIn(b"SECRET", body)
                status, out, err = viewer.stop()
        self.assertEqual(status, 0, err)
        self.assertNotIn("GET", err)

    def test_reference_set_served_with_its_local_sources_rewritten(self):
        with TemporaryFolder() as folder:
            first, second = data_file(folder, "f1.cbf", 1), data_file(folder, "f2.cbf", 2)
            remote = "https://example.org/run/f3.cbf"
            refs = {
                ".zgroup": json.dumps({"zarr_format": 2}),
                "data/.zattrs": json.dumps({"sources": [first, second, remote]}),
                "data/0.0.0": [first, 10, 20], "data/1.0.0": ["file://" + second, 5, 7],
                "data/2.0.0": [remote, 0, 9], "data/10.0.0": [first, 0, 4],
                "content_md5/0": "base64:AAAA",
            }
            run_json = write_file(folder, "run.json",
                                  json.dumps({"version": 1, "refs": refs}).encode("utf-8"))
            with Viewer(run_json) as viewer:
                self.assertTrue(viewer.first_line.endswith("index.html?refs=run.json"))
                listed = viewer.json("files.json")["files"]
                served = viewer.json("run.json")
                status, headers, part = viewer.get("files/0/f1.cbf",
                                                   headers=[("Range", "bytes=10-29")])
                self.assertEqual(viewer.get("run.json")[1]["cache-control"], "no-store")
                self.assertEqual(viewer.stop()[0], 0)
            with open(first, "rb") as f:
                self.assertEqual((status, part), (206, f.read()[10:30]))
        self.assertEqual([(f["name"], f["url"]) for f in listed],
                         [("f1.cbf", "files/0/f1.cbf"), ("f2.cbf", "files/1/f2.cbf")])
        expected = dict(refs, **{
            "data/.zattrs": json.dumps({"sources": ["files/0/f1.cbf", "files/1/f2.cbf",
                                                    remote]}),
            "data/0.0.0": ["files/0/f1.cbf", 10, 20], "data/1.0.0": ["files/1/f2.cbf", 5, 7],
            "data/10.0.0": ["files/0/f1.cbf", 0, 4]})
        self.assertEqual(served, {"version": 1, "refs": expected})

    def test_reference_set_of_urls_served_unchanged(self):
        with TemporaryFolder() as folder:
            found = {"version": 1, "refs": {"data/0.0.0": ["http://example.org/a.cbf", 1, 2]}}
            run_json = write_file(folder, "run.json", json.dumps(found).encode("utf-8"))
            with Viewer(run_json) as viewer:
                self.assertEqual(viewer.json("run.json"), found)
                self.assertEqual(viewer.json("files.json"), {"files": []})
                viewer.stop()

    def test_refused_at_start(self):
        with TemporaryFolder() as folder:
            path = data_file(folder, "a.cbf", 1)
            missing = os.path.join(folder, "missing.cbf")
            empty = os.path.join(folder, "empty")
            os.mkdir(empty)
            write_file(empty, "notes.txt", b"")

            def reference_set(name, source):
                found = {"version": 1, "refs": {"data/0.0.0": [source, 0, 1]}}
                return write_file(folder, name, json.dumps(found).encode("utf-8"))

            busy = socket.socket()
            busy.bind(("127.0.0.1", 0))
            busy.listen(1)
            cases = [  # arguments, what stderr says
                ([path, missing], "no such file: %s" % missing),
                ([missing + ".json"], "no such file: %s.json" % missing),
                ([empty], "%s: no CBF files in it" % empty),
                ([path, empty], "%s is a folder" % empty),
                ([reference_set("gone.json", missing)], "no such file: %s (named by " % missing),
                ([reference_set("s3.json", "s3://bucket/a.cbf")],
                 "source s3://bucket/a.cbf is neither a local file nor an http(s) URL"),
                ([write_file(folder, "v2.json", b'{"version": 2, "refs": {}}')],
                 "not a reference set of version 1"),
                ([write_file(folder, "bad.json", b"{")], "not a reference set: not JSON"),
                ([path, reference_set("with.json", path)], "viewed alone"),
                (["--port", str(busy.getsockname()[1]), path],
                 "cannot listen on 127.0.0.1:%d" % busy.getsockname()[1]),
            ]
            try:
                for arguments, message in cases:
                    status, out, err = run_cli("view", "--no-open", *arguments, timeout=LIMIT)
                    self.assertEqual((status, out), (1, ""), (arguments, err))
                    self.assertIn(message, err, arguments)
                    self.assertEqual(len(err.splitlines()), 1, err)
            finally:
                busy.close()


class OlderPythonTest(unittest.TestCase):

    @unittest.skipIf(PY3, "Python 2.7 alone refuses the command")
    def test_python_2_says_it_needs_python_3(self):
        with TemporaryFolder() as folder:
            path = data_file(folder, "a.cbf", 1)
            status, out, err = run_cli("view", "--no-open", path, timeout=LIMIT)
        self.assertEqual((status, out), (2, ""))
        self.assertIn("zelto-cbf view needs Python 3", err)
        self.assertNotIn("Traceback", err)
