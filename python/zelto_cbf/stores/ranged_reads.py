"""Byte ranges of one file through fsspec, each checked to be what was asked for.

Over http(s) every request has a time limit: a connection must be made
within the first of the two timeouts, and a read fails once no byte has
arrived for the second, so a server that stalls is an error, while a
transfer that keeps moving has no limit. A request that fails on the way
(no connection, a timeout, a dropped connection, a 5xx status) is tried
again ``retries`` times, waiting longer each time; a missing file, another
status or a body of the wrong length is the server's answer and is not.
Every failure is a CBFError, which the caller prefixes with what it read.
fsspec is imported when a file is first read: the command line takes the
defaults from here.
"""
from __future__ import absolute_import, division, print_function

import time

from ..errors import CBFError

# Seconds to make a connection, and seconds a read may wait for its next byte.
DEFAULT_TIMEOUT = (30.0, 60.0)
DEFAULT_RETRIES = 2
# The wait before the first retry, doubled before each next one.
FIRST_BACKOFF = 0.25
HTTP_PROTOCOLS = ("http", "https")
MISSING_STATUSES = (404, 410)


def timeouts(timeout):
    """(connect, read) seconds of ``timeout``: None (the defaults), seconds, or such a pair."""
    if timeout is None:
        return DEFAULT_TIMEOUT
    pair = tuple(timeout) if isinstance(timeout, (tuple, list)) else (timeout, timeout)
    try:
        right = len(pair) == 2 and all(float(t) > 0 for t in pair)
    except (TypeError, ValueError):
        right = False
    if not right:
        raise ValueError("timeout is %r: seconds above 0, or a (connect, read) pair of them"
                         % (timeout,))
    return tuple(float(t) for t in pair)


def retry_count(retries):
    if retries is None:
        return DEFAULT_RETRIES
    if isinstance(retries, bool) or not isinstance(retries, int) or retries < 0:
        raise ValueError("retries is %r: a count of 0 or more" % (retries,))
    return retries


def is_http(url):
    import fsspec
    return fsspec.core.split_protocol(url)[0] in HTTP_PROTOCOLS


def file_system(url, timeout=None):
    """(fsspec file system, path) of ``url``, whose http(s) requests keep to ``timeout``."""
    import fsspec
    options = {}
    if is_http(url):
        import aiohttp
        connect, read = timeouts(timeout)
        # fsspec passes its options on to each request of the file system.
        options["timeout"] = aiohttp.ClientTimeout(total=None, connect=connect, sock_read=read)
    return fsspec.core.url_to_fs(url, **options)


class RangeReader(object):
    """The file at ``url`` (a path, or any URL fsspec opens), read by byte ranges."""

    def __init__(self, url, timeout=None, retries=None):
        self.url = url
        self.timeout = timeouts(timeout)
        self.retries = retry_count(retries)
        self.http = is_http(url)
        self.fs, self.path = file_system(url, self.timeout)
        self._size = None

    @property
    def size(self):
        if self._size is None:
            size = self._attempts(lambda: self.fs.size(self.path), "its size")
            if size is None:
                raise CBFError("its size is not known (the server sent no Content-Length)")
            self._size = size
        return self._size

    def read(self, start, end):
        """Bytes ``start`` to ``end`` (exclusive); CBFError unless exactly those came."""
        what = "bytes %d-%d" % (start, end - 1)
        data = self._attempts(lambda: self.fs.cat_file(self.path, start=start, end=end), what)
        if len(data) != end - start:
            raise CBFError("%s were asked for and %d bytes came back%s" % (
                what, len(data), "; a server that ignores Range requests sends the whole "
                "file" if self.http and len(data) > end - start else ""))
        return data

    def _attempts(self, request, what):
        """request(), tried again after a failure on the way; CBFError naming ``what``."""
        attempts = self.retries + 1
        for attempt in range(attempts):
            try:
                return request()
            except Exception as e:
                reason, again = self._failure(e)
            if not again:
                raise CBFError("%s: %s" % (what, reason))
            if attempt + 1 < attempts:
                time.sleep(FIRST_BACKOFF * 2 ** attempt)
        raise CBFError("%s: %s (%d attempt%s)" % (what, reason, attempts,
                                                  "s" if attempts > 1 else ""))

    def _failure(self, error):
        """(what went wrong, whether another attempt may go better) of ``error``.

        What is neither the file's fault nor the transfer's is raised as it is.
        """
        if not self.http:
            if isinstance(error, FileNotFoundError):
                return "missing (no such file)", False
            if isinstance(error, EnvironmentError):
                return "cannot be read (%s)" % error, False
            raise error
        import asyncio
        import aiohttp
        from fsspec.exceptions import FSTimeoutError
        cause = error
        if isinstance(error, FileNotFoundError):
            if error.__cause__ is None:
                # fsspec's word for a 404.
                return "missing (status 404)", False
            # Finding a size, fsspec reports any failure so, raised from it.
            cause = error.__cause__
        if isinstance(cause, (FSTimeoutError, asyncio.TimeoutError)):
            detail = cause.__cause__ or cause
            return ("timed out (%s; the limits are %g s to connect and %g s between bytes)"
                    % ((str(detail) or type(detail).__name__,) + self.timeout)), True
        if isinstance(cause, aiohttp.ClientResponseError):
            if cause.status in MISSING_STATUSES:
                return "missing (status %d)" % cause.status, False
            return "the server answered %d %s" % (cause.status, cause.message), \
                cause.status >= 500
        if isinstance(cause, (aiohttp.ClientError, EnvironmentError)):
            return "%s: %s" % (type(cause).__name__, cause), True
        raise error
