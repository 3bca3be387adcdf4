"""`zelto-cbf view`: the viewer page and a run's files over HTTP, to this machine alone.

    http://127.0.0.1:PORT/TOKEN/index.html?run=files.json

Every URL starts with a fresh random token, and a request is answered only
when its Host is this machine's loopback name, so that no other local
user's page and no page of another site (through a DNS name rebound to
127.0.0.1) reads the files. What is served is a table made at start (the
regular files of the viewer folder, files.json, run.json, files/<i>/<name>)
that a request's path, percent-decoded once, must match exactly: no path is
ever joined to a folder, so neither "..", encoded or not, nor a link
reaches anything else. Python 3 only.
"""
from __future__ import absolute_import, division, print_function

import hmac
import os
import re
import secrets
import signal
import stat
import sys
import threading

import http.server
import socketserver
from urllib.parse import unquote_to_bytes

from .view_run import file_url

VIEWER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "viewer")
# 128 bits of the system's randomness, more than any guessing reaches.
TOKEN_BYTES = 16
HOSTS = re.compile(r"(127\.0\.0\.1|localhost|\[::1\])(:[0-9]{1,5})?\Z", re.IGNORECASE)
LISTEN_ON = "127.0.0.1"
DATA_TYPE = "application/octet-stream"
CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
    ".json": "application/json", ".wasm": "application/wasm", ".svg": "image/svg+xml",
    ".png": "image/png", ".ico": "image/x-icon", ".txt": "text/plain; charset=utf-8",
}
# A file is sent by the system from the file to the socket in pieces this large.
PIECE = 1 << 22
RANGE = re.compile(r"bytes=([0-9]*)-([0-9]*)\Z")
# A range that holds none of a file's bytes: 416.
UNSATISFIABLE = "unsatisfiable"
# Seconds a connection may stay silent before it is closed, its thread freed.
IDLE = 120


class Route(object):
    """What one path serves: a file (by its real path) or a document (bytes)."""

    def __init__(self, content_type, path=None, data=None, no_store=False):
        self.content_type = content_type
        self.path = path
        self.data = data
        self.no_store = no_store


def routes(run, viewer=VIEWER):
    """{path after the token, as bytes: Route} of the page's files and the run's."""
    table = {}
    for name in sorted(os.listdir(viewer)):
        path = os.path.join(viewer, name)
        if stat.S_ISREG(os.lstat(path).st_mode):
            table[os.fsencode(name)] = Route(content_type(name), path=path)
    for name, data in run.documents.items():
        table[name.encode("ascii")] = Route(CONTENT_TYPES[".json"], data=data, no_store=True)
    for index, found in enumerate(run.files):
        table[unquote_to_bytes(file_url(index, found.name))] = Route(DATA_TYPE, path=found.path)
    return table


def content_type(name):
    return CONTENT_TYPES.get(os.path.splitext(name)[1].lower(), DATA_TYPE)


def byte_range(header, size):
    """(start, stop) a Range header asks of ``size`` bytes; None for the whole (no header,
    one that is not a single byte range, or a malformed one, which are ignored); or
    UNSATISFIABLE."""
    found = RANGE.match(header.strip()) if header else None
    if found is None or found.groups() == ("", ""):
        return None
    first, last = found.groups()
    if not first:
        count = int(last)
        return (max(0, size - count), size) if count and size else UNSATISFIABLE
    start = int(first)
    if last and int(last) < start:
        return None
    if start >= size:
        return UNSATISFIABLE
    return start, min(size, int(last) + 1) if last else size


class ViewHandler(http.server.BaseHTTPRequestHandler):
    """Answers GET and HEAD from the server's table; everything else is refused."""

    protocol_version = "HTTP/1.1"
    server_version = "zelto-cbf"
    sys_version = ""
    error_content_type = "text/plain; charset=utf-8"
    error_message_format = "%(code)d %(message)s\n"
    timeout = IDLE

    def do_GET(self):
        self.answer(body=True)

    def do_HEAD(self):
        self.answer(body=False)

    def answer(self, body):
        hosts = self.headers.get_all("Host") or []
        if len(hosts) != 1 or not HOSTS.match(hosts[0]):
            return self.refuse(403, b"forbidden: ask for 127.0.0.1 or localhost\n", body)
        route = self.server.route_of(self.path)
        if route is None:
            return self.refuse(404, b"not found\n", body)
        if route.data is not None:
            return self.send(route, body, len(route.data), None)
        try:
            descriptor = os.open(route.path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError:
            return self.refuse(404, b"not found\n", body)
        with os.fdopen(descriptor, "rb") as f:
            status = os.fstat(f.fileno())
            if not stat.S_ISREG(status.st_mode):
                return self.refuse(404, b"not found\n", body)
            self.send(route, body, status.st_size, f)

    def send(self, route, body, size, f):
        asked = byte_range(self.headers.get("Range"), size)
        if asked == UNSATISFIABLE:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        start, stop = asked or (0, size)
        self.send_response(206 if asked else 200)
        if asked:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, stop - 1, size))
        self.send_header("Content-Type", route.content_type)
        self.send_header("Content-Length", "%d" % (stop - start))
        self.send_header("Accept-Ranges", "bytes")
        if route.no_store:
            self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if not body or start == stop:
            return
        if f is None:
            self.wfile.write(route.data[start:stop])
            return
        sent = 0
        while start + sent < stop:
            done = self.connection.sendfile(f, start + sent, min(PIECE, stop - start - sent))
            if not done:
                # The file is shorter than it was a moment ago: the client
                # sees a body cut short, and the connection goes.
                self.close_connection = True
                return
            sent += done

    def refuse(self, code, message, body):
        self.send_response(code)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", "%d" % len(message))
        self.end_headers()
        if body:
            self.wfile.write(message)

    def end_headers(self):
        # Every answer, errors among them: the types stated are the types
        # meant, and no page reached from the viewer learns the token.
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Referrer-Policy", "no-referrer")
        http.server.BaseHTTPRequestHandler.end_headers(self)

    def log_request(self, code="-", size="-"):
        self.log_message("%s %s %s", self.command, self.path, code)

    def log_message(self, format, *args):
        if self.server.verbose:
            self.server.log(format % args)


class ViewServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    """The threaded server of one run's routes, under one token, on 127.0.0.1."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, table, port, verbose, log):
        self.table = table
        self.token = secrets.token_urlsafe(TOKEN_BYTES)
        self.prefix = "/%s/" % self.token
        self.verbose = verbose
        self.logged = log
        socketserver.TCPServer.__init__(self, (LISTEN_ON, port), ViewHandler)

    def url(self, path):
        return "http://%s:%d%s%s" % (LISTEN_ON, self.server_address[1], self.prefix, path)

    def route_of(self, target):
        """The Route of a request's target, or None: the token, then a name of the table."""
        path = target.split("?", 1)[0].split("#", 1)[0]
        try:
            path.encode("ascii")
        except UnicodeEncodeError:
            return None
        if not hmac.compare_digest(path[:len(self.prefix)], self.prefix):
            return None
        return self.table.get(unquote_to_bytes(path[len(self.prefix):]))

    def log(self, line):
        """One line, the token never in it, cut short."""
        self.logged(line.replace(self.token, "TOKEN")[:200])

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if not isinstance(error, OSError):
            self.log("%s: %s answering a request: %s" % (
                "zelto-cbf view", type(error).__name__, error))


def start(run, port, verbose, log, viewer=VIEWER):
    """A ViewServer of ``run`` listening on ``port`` (0: a free one), not yet serving;
    OSError if it cannot. ``log`` takes each line to show (with ``verbose``, one a
    request)."""
    return ViewServer(routes(run, viewer), port, verbose, log)


def serve(server, run, open_browser, say):
    """Prints the page's URL first, opens it unless not ``open_browser``, and serves until
    interrupted (KeyboardInterrupt, passed on), the socket closed then."""
    url = server.url("index.html?" + run.query)
    print(url)
    sys.stdout.flush()
    say("zelto-cbf view: serving %s on %s:%d; Ctrl-C stops it"
        % (run.what, LISTEN_ON, server.server_address[1]), sys.stderr)
    sys.stderr.flush()
    if open_browser:
        import webbrowser
        threading.Thread(target=webbrowser.open, args=(url,), daemon=True).start()
    # Even where it was started with SIGINT ignored (in the background of a
    # shell without job control), SIGINT stops it.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        server.serve_forever()
    finally:
        server.server_close()
