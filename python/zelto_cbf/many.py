"""Reading many files on a pool of threads: read_many, and the pool under it.

Each file's whole read lets go of the interpreter lock once (read_many's,
once for a batch of files), so threads in one process scale with the cores.
"""
from __future__ import absolute_import, division, print_function

import multiprocessing
import os
import sys
import threading

from .compat import is_path
from .reader import read_cbf, read_paths, read_paths_until, values_bytes

# Files a worker of read_many reads in one native call: enough that the
# lock is taken and let go a few times a batch rather than a few times a
# file, few enough that the batches still share the files out evenly. With
# verify, a batch's streams are hashed side by side in vector lanes, which
# sixteen streams fill.
MAX_BATCH = 16
# iter_many's batches hold no more files than keep their values within
# this (and at least one file), so that its read-ahead stays bounded.
ITER_BATCH_BYTES = 32 << 20


def usable_cpus():
    """The CPUs this process may run on: its affinity mask, where the system has one."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    try:
        return multiprocessing.cpu_count()
    except NotImplementedError:
        return 1


def default_workers(items, workers=None):
    """``workers`` when given (at least 1), else a thread a usable CPU, at most one an item."""
    if workers is not None:
        return max(1, int(workers))
    return max(1, min(len(items), usable_cpus()))


def read_many(paths, workers=None, verify=True, use_numpy=None, on_done=None,
              progress=False):
    """read_cbf of every path on ``workers`` threads; the CBFImages in order.

    The first file that fails stops the rest, and its error is raised.
    ``on_done`` is called once per file read, from the thread that read it.
    ``progress=True`` shows a bar (tqdm's, when it imports) on stderr.
    """
    paths = list(paths)
    workers = default_workers(paths, workers)
    with _bar(len(paths), progress) as bar:
        def done():
            bar.update()
            if on_done is not None:
                on_done()
        report = done if progress else on_done
        if not all(is_path(path) for path in paths):
            return thread_map(lambda path: read_cbf(path, verify, use_numpy), paths, workers,
                              report)
        # Each worker takes a batch at a time, several in all, so that one slow
        # file holds up no more than its batch.
        size = batch_size(paths, workers)
        batches = [paths[start:start + size] for start in range(0, len(paths), size)]

        reporting = threading.Lock()

        def read_batch(batch):
            images = read_paths(batch, verify, use_numpy)
            if report is not None:
                with reporting:
                    for _ in batch:
                        report()
            return images
        return [image for images in thread_map(read_batch, batches, workers)
                for image in images]


def batch_size(paths, workers):
    """Files a worker reads in one native call: several batches a worker."""
    return max(1, min(MAX_BATCH, len(paths) // (4 * workers)))


class _NoBar(object):
    def update(self):
        pass

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        pass


def _bar(total, progress):
    if not progress:
        return _NoBar()
    # tqdm's import is paid only by a caller who asks for a bar.
    from .progress import Progress
    return Progress(total, "read", shown=True)


def iter_many(paths, workers=None, verify=True, use_numpy=None, progress=False):
    """Yields read_cbf of every path, in order, read ahead on ``workers`` threads.

    Each worker reads a batch of files in one native call (their streams
    checked together): up to 16 files, and no more than keep their values
    within 32 MiB (one file, for frames larger than that). Fewer than
    2 x ``workers`` + 1 batches are read, or being read, ahead of the frame
    handed out, so a caller that drops each frame when done reads a run of any
    length in bounded memory (and the allocator hands the same memory round
    again, where read_many must fault in fresh pages for every frame it
    keeps). The first file that fails is raised in its turn; closing the
    generator early stops the threads. ``progress=True`` shows a bar of the
    files handed out on stderr.
    """
    paths = list(paths)
    images = _read_ahead(paths, workers, verify, use_numpy)
    try:
        with _bar(len(paths), progress) as bar:
            for image in images:
                bar.update()
                yield image
                del image
    finally:
        images.close()


def _read_ahead(paths, workers, verify, use_numpy):
    workers = default_workers(paths, workers)
    batches = all(is_path(path) for path in paths)
    # The batch size, once the first frame tells how large frames are.
    state = {"started": 0, "handed": 0, "stop": False, "size": 1}
    results = {}
    condition = threading.Condition()

    def read(start, end):
        if not batches:
            try:
                return [read_cbf(paths[start], verify, use_numpy)], None
            except BaseException:
                return [], sys.exc_info()[1]
        try:
            return read_paths_until(paths[start:end], verify, use_numpy)
        except BaseException:
            return [], sys.exc_info()[1]

    def work():
        while True:
            with condition:
                while (not state["stop"] and state["started"] < len(paths) and
                       state["started"] - state["handed"] >= 2 * workers * state["size"]):
                    condition.wait()
                if state["stop"] or state["started"] >= len(paths):
                    return
                start = state["started"]
                end = min(len(paths), start + state["size"])
                state["started"] = end
            images, error = read(start, end)
            with condition:
                if images and state["size"] == 1 and batches:
                    frame_bytes = max(1, values_bytes(images[0]))
                    state["size"] = max(1, min(batch_size(paths, workers),
                                               ITER_BATCH_BYTES // frame_bytes))
                for offset, image in enumerate(images):
                    results[start + offset] = (True, image)
                if error is not None:
                    results[start + len(images)] = (False, error)
                condition.notify_all()
            del images, error

    threads = [threading.Thread(target=work) for _ in range(min(workers, len(paths)))]
    for thread in threads:
        thread.daemon = True
        thread.start()
    try:
        for index in range(len(paths)):
            with condition:
                while index not in results:
                    condition.wait()
                ok, value = results.pop(index)
                state["handed"] += 1
                condition.notify_all()
            if not ok:
                raise value
            yield value
            del value
    finally:
        with condition:
            state["stop"] = True
            condition.notify_all()
        for thread in threads:
            thread.join()


def thread_map(function, items, workers=None, on_done=None):
    """[function(item) for item in items] on a pool of threads, in order.

    Stops handing out items once one raises; raises the first item's error.
    """
    items = list(items)
    workers = default_workers(items, workers)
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
        started = []
        try:
            for _ in range(min(workers, len(items))):
                started.append(threading.Thread(target=work))
                started[-1].daemon = True
                started[-1].start()
            for thread in started:
                # Python 2.7 takes no interrupt during a join without a timeout.
                while thread.is_alive():
                    thread.join(0.25)
        except BaseException:
            # A KeyboardInterrupt: no item more is begun, and the ones begun
            # end before the caller cleans up what they write.
            with lock:
                failures.append((len(items), None))
            for thread in started:
                if thread.ident is not None:
                    thread.join()
            raise
    if failures:
        raise min(failures, key=lambda failure: failure[0])[1]
    return results
