"""The viewer page and a folder of files over HTTP, on a thread, for the
browser tests and the benchmark.

    with PageServer(folder) as server:
        server.url("viewer/index.html?file=../files/a.cbf")
        server.requests("/files/a.cbf")     # how many times it was asked for
        server.other_url("allowed/a.cbf")   # another origin, Access-Control-Allow-Origin: *
        server.other_url("refused/a.cbf")   # another origin, no such header

/viewer/ is python/zelto_cbf/viewer, /files/ the folder. Range requests of
one range get 206 and that range; anything missing 404.
"""
from __future__ import absolute_import, division, print_function

import collections
import http.server
import os
import re
import threading

VIEWER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python",
                      "zelto_cbf", "viewer")
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript",
         ".css": "text/css", ".wasm": "application/wasm", ".json": "application/json"}
RANGE = re.compile(r"^bytes=(\d+)-(\d*)$")


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *arguments):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        self.server.page.count(self.server.origin_name, path, self.headers.get("Range"))
        local, cross_origin = self.server.page.resolve(self.server.origin_name, path)
        if local is None or not os.path.isfile(local):
            return self._send(404, b"not found", "text/plain", cross_origin)
        with open(local, "rb") as f:
            data = f.read()
        kind = TYPES.get(os.path.splitext(local)[1], "application/octet-stream")
        match = RANGE.match(self.headers.get("Range", ""))
        if match:
            first = int(match.group(1))
            last = min(int(match.group(2)) if match.group(2) else len(data) - 1, len(data) - 1)
            if first > last:
                return self._send(416, b"", kind, cross_origin,
                                  {"Content-Range": "bytes */%d" % len(data)})
            return self._send(206, data[first:last + 1], kind, cross_origin,
                              {"Content-Range": "bytes %d-%d/%d" % (first, last, len(data))})
        self._send(200, data, kind, cross_origin)

    def _send(self, status, data, kind, cross_origin, extra=None):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Cache-Control", "no-store")
        if cross_origin:
            self.send_header("Access-Control-Allow-Origin", "*")
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(data)


class PageServer(object):
    def __init__(self, folder):
        self.folder = folder
        self._counts = collections.Counter()
        self.ranges = []  # (origin, path, Range header) of every request with one
        self._lock = threading.Lock()
        self._servers = []
        for name in ("page", "other"):
            server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
            server.daemon_threads = True
            server.page, server.origin_name = self, name
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self._servers.append(server)

    def resolve(self, origin, path):
        """(local path or None, whether to allow cross-origin reads)."""
        parts = [p for p in path.split("/") if p]
        if any(p in (".", "..") for p in parts) or not parts:
            return None, False
        if origin == "page":
            roots = {"viewer": VIEWER, "files": self.folder}
            allowed = False
        else:
            roots = {"allowed": self.folder, "refused": self.folder}
            allowed = parts[0] == "allowed"
        root = roots.get(parts[0])
        return (os.path.join(root, *parts[1:]) if root else None), allowed

    def count(self, origin, path, range_header):
        with self._lock:
            self._counts[(origin, path)] += 1
            if range_header:
                self.ranges.append((origin, path, range_header))

    def requests(self, path, origin="page"):
        with self._lock:
            return self._counts[(origin, path)]

    def reset_counts(self):
        with self._lock:
            self._counts.clear()
            del self.ranges[:]

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self._servers[0].server_address[1], path)

    def other_url(self, path):
        # Another origin: another port.
        return "http://127.0.0.1:%d/%s" % (self._servers[1].server_address[1], path)

    def close(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
