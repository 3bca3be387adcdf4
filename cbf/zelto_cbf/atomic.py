"""Files that appear whole or not at all: written beside their target, then renamed.

The file beside the target gets a name no one can guess and is created only
if nothing is there (not even a symbolic link), so that no other user of a
shared folder can make the writer truncate or write through a file of
theirs. It takes the mode of the file it replaces (a private file stays
private), or else the mode open() would give a new file.
"""
from __future__ import absolute_import, division, print_function

import binascii
import contextlib
import errno
import os
import shutil
import stat
import tempfile

# Room for the marks around the target's name within a file name's 255 bytes.
KEPT_NAME = 200


def create_beside(path):
    """(descriptor, name) of a new, empty file in ``path``'s folder, open for writing."""
    folder, base = os.path.split(os.path.abspath(path))
    while True:
        name = os.path.join(folder, ".%s.%016x.tmp" % (
            base[:KEPT_NAME], int(binascii.hexlify(os.urandom(8)), 16)))
        try:
            # The mode goes through the umask, as open() would have it.
            descriptor = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            break
        except OSError as e:
            if e.errno != errno.EEXIST:
                raise
    try:
        mode = stat.S_IMODE(os.stat(path).st_mode)
    except OSError:
        return descriptor, name
    try:
        os.chmod(name, mode)
    except BaseException:
        os.close(descriptor)
        _remove(name)
        raise
    return descriptor, name


def replace(source, target):
    """Renames ``source`` onto ``target``, over a file already there."""
    getattr(os, "replace", os.rename)(source, target)


@contextlib.contextmanager
def file_beside(path):
    """The name of a new file beside ``path``, renamed onto it when the block succeeds.

    The block writes the file by name; on any failure it is removed and
    ``path`` keeps what it held.
    """
    descriptor, name = create_beside(path)
    os.close(descriptor)
    try:
        yield name
        replace(name, path)
    except BaseException:
        _remove(name)
        raise


@contextlib.contextmanager
def folder_beside(path):
    """The name of a new, empty folder beside ``path``, renamed onto it when the block succeeds.

    For stores that are folders. ``path`` must not exist: a folder cannot be
    renamed over another in one step, so an old store is never replaced
    (remove it first). On any failure the new folder and all it holds are
    removed.
    """
    if os.path.lexists(path):
        raise OSError(errno.EEXIST, "already exists: remove it first, or name another", path)
    folder, base = os.path.split(os.path.abspath(path))
    # mkdtemp's own mode is private; the store gets what mkdir would give it.
    name = tempfile.mkdtemp(prefix=".%s." % base[:KEPT_NAME], suffix=".tmp", dir=folder)
    umask = os.umask(0)
    os.umask(umask)
    try:
        os.chmod(name, 0o777 & ~umask)
        yield name
        if os.path.lexists(path):
            raise OSError(errno.EEXIST, "appeared while it was written", path)
        os.rename(name, path)
    except BaseException:
        shutil.rmtree(name, ignore_errors=True)
        raise


def write_atomically(path, data):
    """Writes the bytes ``data`` as the file ``path``, whole or not at all."""
    descriptor, name = create_beside(path)
    try:
        with os.fdopen(descriptor, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        replace(name, path)
    except BaseException:
        _remove(name)
        raise


def _remove(name):
    try:
        os.remove(name)
    except OSError:
        pass
