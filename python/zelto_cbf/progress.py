"""Progress of a batch on stderr: tqdm when it imports, else one line; none off a terminal."""
from __future__ import absolute_import, division, print_function

import sys
import time

try:
    import tqdm
except ImportError:
    tqdm = None

# Redraws of the plain line at most this often, in seconds.
REDRAW = 0.1


class Progress(object):
    """Counts finished items out of ``total``; use as a context manager."""

    def __init__(self, total, label, stream=None, shown=False):
        """``shown`` draws the progress off a terminal too (a notebook's stderr)."""
        self.stream = stream or sys.stderr
        self.total = total
        self.label = label
        self.done = 0
        self.bar = None
        self.shown = False
        self.last_drawn = 0.0
        isatty = getattr(self.stream, "isatty", None)
        self.active = (shown or bool(isatty and isatty())) and total > 1
        if self.active and tqdm is not None:
            self.bar = tqdm.tqdm(total=total, desc=label, unit="file", file=self.stream,
                                 leave=shown)

    def update(self, count=1):
        self.done += count
        if not self.active:
            return
        if self.bar is not None:
            self.bar.update(count)
            return
        now = time.time()
        if now - self.last_drawn >= REDRAW or self.done == self.total:
            self.last_drawn = now
            self.stream.write("\r%s: %d/%d files" % (self.label, self.done, self.total))
            self.stream.flush()
            self.shown = True

    def close(self):
        if self.bar is not None:
            self.bar.close()
        elif self.shown:
            self.stream.write("\n")
            self.stream.flush()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()
