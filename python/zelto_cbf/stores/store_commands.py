"""The command line's array-store work: refs, and convert to and from zarr and HDF5."""
from __future__ import absolute_import, division, print_function

import json
import os

from ..atomic import write_atomically
from .convert import HDF5_SUFFIXES, cbf_to_hdf5, open_hdf5_run
from ..errors import CBFError
from ..outputs import check_output_folder, check_outputs, output_folder
from ..progress import Progress
from . import references

ZARR_SUFFIX = ".zarr"


def is_store(path):
    """True for a name convert reads or writes as a store of many frames."""
    return path.rstrip(os.sep).lower().endswith(HDF5_SUFFIXES + (ZARR_SUFFIX,))


def write_references(files, output, jobs, timeout=None, retries=None):
    """Writes the reference set of ``files`` as the JSON file ``output``; the number of frames."""
    refs = references(files, workers=jobs, timeout=timeout, retries=retries)
    write_atomically(output, json.dumps(refs, indent=1).encode("utf-8") + b"\n")
    return json.loads(refs["refs"]["data/.zarray"])["shape"][0]


def convert_to_store(files, output, compression, jobs, verify, force=False, codec=None):
    """Writes the CBF ``files`` as the store ``output``; the number of frames.

    ``codec`` (zarr only): "byte-offset" (None) or "blosc". ``force`` lets a
    zarr store there be replaced whole; an HDF5 file there is replaced as
    any file is, so the command checks first what it may replace
    (outputs.check_outputs).
    """
    zarr_output = output.rstrip(os.sep).lower().endswith(ZARR_SUFFIX)
    if codec is not None and not zarr_output:
        raise ValueError("--codec is for a zarr store (-o .zarr); HDF5's filters are "
                         "chosen with --compression")
    with Progress(len(files), "convert") as progress:
        if zarr_output:
            from .zarr_store import cbf_to_zarr
            cbf_to_zarr(files, output, compression, workers=jobs, verify=verify,
                        on_done=progress.update, replace=force, codec=codec or "byte-offset")
        else:
            cbf_to_hdf5(files, output, workers=jobs, verify=verify, on_done=progress.update,
                        compression=compression)
    return len(files)


def open_store(path, verify=True):
    """The StoredRun of a zarr or HDF5 store that convert wrote.

    ``verify`` checks the streams of a zarr store against the Content-MD5
    their files stated.
    """
    if path.rstrip(os.sep).lower().endswith(ZARR_SUFFIX):
        from .zarr_store import open_zarr_run
        return open_zarr_run(path, verify)
    return open_hdf5_run(path)


def convert_from_store(source, folder, force=False, verify=True, workers=1, compression=None,
                       level=None):
    """Writes each frame of the store ``source`` as a CBF file in ``folder``, in
    ``compression`` at ``level`` (write_cbf's; the names then end .cbf.gz, ...).

    The targets are checked (outputs.check_output_folder) before anything
    is written, and every frame is written in a hidden folder first: the
    files appear in ``folder`` once all are read and checked, and a failure
    leaves ``folder`` as it was. ``workers`` > 1 writes the frames in that
    many worker processes, each with the store open: h5py runs one call at
    a time in a process. Returns the files written.
    """
    from .store_frames import write_run_as_cbf
    run = open_store(source, verify)
    try:
        names = run.file_names(compression)
        targets = [os.path.join(folder, name) for name in names]
        check_outputs(["%s frame %d" % (source, i + 1) for i in range(len(run))], targets)
        check_output_folder([source], folder, targets, force)
        with output_folder(folder, force) as hidden:
            written = [os.path.join(hidden, name) for name in names]
            with Progress(len(run), "convert") as progress:
                if min(workers, len(run)) > 1:
                    _write_in_processes(source, verify, written, workers, progress.update,
                                        compression, level)
                else:
                    write_run_as_cbf(run, written, progress.update, compression, level)
    finally:
        getattr(run, "close", lambda: None)()
    return targets


# A worker process's RunWriter, of the store it opened when it started.
_WORKER = {}
# Frames a worker is handed at a time.
FRAMES_A_TASK = 4


def _write_in_processes(source, verify, targets, workers, on_done, compression=None,
                        level=None):
    """RunWriter.write of every frame of the store ``source`` in ``workers`` processes.

    They are started afresh ("spawn"): a process forked with an HDF5 file
    open would share its library's state. The first failure is raised.
    """
    import multiprocessing
    context = multiprocessing.get_context("spawn")
    tasks = [list(enumerate(targets))[start:start + FRAMES_A_TASK]
             for start in range(0, len(targets), FRAMES_A_TASK)]
    pool = context.Pool(min(workers, len(tasks)), _open_in_worker,
                        (source, verify, compression, level))
    try:
        for done in pool.imap_unordered(_write_frames, tasks):
            for _ in range(done):
                on_done()
        pool.close()
    finally:
        pool.terminate()
        pool.join()


def _open_in_worker(source, verify, compression, level):
    from .store_frames import RunWriter
    _WORKER["writer"] = RunWriter(open_store(source, verify), compression, level)


def _write_frames(task):
    writer = _WORKER["writer"]
    for index, target in task:
        writer.write(index, target)
    return len(task)


def check_store_output(files, output):
    if len(files) and any(is_store(f) for f in files):
        raise CBFError("%s: a store is converted to a folder of CBF files (-o FOLDER), "
                       "not to another store" % output)
