"""Reading many files on a pool of threads: read_many, and the pool under it.

Decoding and hashing let go of the interpreter lock, so threads in one
process scale with the cores.
"""
from __future__ import absolute_import, division, print_function

import multiprocessing
import sys
import threading

from .reader import read_cbf


def default_workers(items):
    return max(1, min(len(items), multiprocessing.cpu_count()))


def read_many(paths, workers=None, verify=True, use_numpy=None, on_done=None):
    """read_cbf of every path on ``workers`` threads; the CBFImages in order.

    The first file that fails stops the rest, and its error is raised.
    ``on_done`` is called once per file read, from the thread that read it.
    """
    return thread_map(lambda path: read_cbf(path, verify, use_numpy), list(paths),
                      workers, on_done)


def thread_map(function, items, workers=None, on_done=None):
    """[function(item) for item in items] on a pool of threads, in order.

    Stops handing out items once one raises; raises the first item's error.
    """
    items = list(items)
    workers = default_workers(items) if workers is None else max(1, int(workers))
    results = [None] * len(items)
    failures = []
    lock = threading.Lock()
    pending = iter(enumerate(items))

    def work():
        while True:
            with lock:
                if failures:
                    return
                try:
                    index, item = next(pending)
                except StopIteration:
                    return
            try:
                results[index] = function(item)
            except BaseException:
                with lock:
                    failures.append((index, sys.exc_info()[1]))
                return
            if on_done is not None:
                with lock:
                    on_done()

    if workers == 1 or len(items) <= 1:
        work()
    else:
        threads = [threading.Thread(target=work) for _ in range(min(workers, len(items)))]
        for thread in threads:
            thread.daemon = True
            thread.start()
        for thread in threads:
            thread.join()
    if failures:
        raise min(failures, key=lambda failure: failure[0])[1]
    return results
