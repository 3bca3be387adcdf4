"""Files and folders that appear whole or not at all: written beside the target, then renamed.

The file beside the target gets a name no one can guess and is created only
if nothing is there (not even a symbolic link), so that no other user of a
shared folder can make the writer truncate or write through a file of
theirs; the writer writes through the descriptor it created, never the name
again. It takes the mode of the file it replaces (a private file stays
private), or else the mode open() would give a new file. A target that is
there but is no regular file (a device, a FIFO, a folder) is left alone:
renaming over /dev/null would replace the device.

On any failure the file beside is removed and the target keeps what it
held; a failure to write (a full disk, an I/O error) is raised as an
EnvironmentError that names the target, not the file beside it.

Folders go the same way (folder_beside): a new one is filled under a
hidden name beside the target and renamed onto it, or swapped in for the
old one. New files for a folder already there (files_into_folder) are
written in a hidden folder inside it and moved in once all are written,
each under a name nothing there has.
"""
from __future__ import absolute_import, division, print_function

import binascii
import contextlib
import errno
import io
import os
import shutil
import stat
import sys
import tempfile

# A file name's limit where the folder reports none.
NAME_MAX = 255
# The marks around the target's name: '.', '.', 16 hex digits, '.tmp'.
MARKS = 22


def create_beside(path):
    """(descriptor, name) of a new, empty file in ``path``'s folder, open to read and write."""
    mode = _mode_to_keep(path)
    folder, base = os.path.split(os.path.abspath(path))
    kept = _shortened(base, _name_max(folder) - MARKS)
    while True:
        name = os.path.join(folder, ".%s.%016x.tmp" % (
            kept, int(binascii.hexlify(os.urandom(8)), 16)))
        try:
            # The mode goes through the umask, as open() would have it.
            descriptor = os.open(name, os.O_RDWR | os.O_CREAT | os.O_EXCL |
                                 getattr(os, "O_BINARY", 0), 0o666)
            break
        except OSError as e:
            if e.errno != errno.EEXIST:
                raise naming(path, e)
    if mode is None:
        return descriptor, name
    try:
        if hasattr(os, "fchmod"):
            os.fchmod(descriptor, mode)
        else:
            os.chmod(name, mode)
    except BaseException as e:
        os.close(descriptor)
        _remove(name)
        raise naming(path, e) if isinstance(e, EnvironmentError) else e
    return descriptor, name


def _mode_to_keep(path):
    """The permission bits of the regular file at ``path``, None if nothing is there."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    if not stat.S_ISREG(status.st_mode):
        raise OSError(errno.EEXIST, "not a regular file, so not replaced", path)
    return stat.S_IMODE(status.st_mode)


def _name_max(folder):
    try:
        return os.pathconf(folder, "PC_NAME_MAX")
    except (AttributeError, ValueError, OSError):
        return NAME_MAX


def _shortened(base, room):
    """The longest start of ``base`` whose bytes on disk fit in ``room``.

    A character's bytes, not the character, count against the limit: 80
    CJK characters take 240 bytes in UTF-8.
    """
    if isinstance(base, bytes):
        return base[:max(room, 0)]
    kept, size = [], 0
    for character in base:
        size += len(_on_disk(character))
        if size > room:
            break
        kept.append(character)
    return u"".join(kept)


def _on_disk(text):
    if hasattr(os, "fsencode"):
        return os.fsencode(text)
    return text.encode(sys.getfilesystemencoding() or "utf-8")


def naming(path, error):
    """The EnvironmentError ``error`` as one naming ``path``, the file it was about.

    A failure in the file beside the target is the target's for whoever
    wrote it: its errno stays, so that a full disk is still ENOSPC.
    """
    if error.errno is None:
        return type(error)("%s: %s" % (path, error))
    return type(error)(error.errno, error.strerror, path)


def replace(source, target):
    """Renames ``source`` onto ``target``, over a file already there."""
    getattr(os, "replace", os.rename)(source, target)


@contextlib.contextmanager
def folder_beside(path, replacing=None):
    """The name of a new, empty folder beside ``path``; it becomes ``path`` when the block succeeds.

    For stores that are folders, and folders of files. A ``path`` already
    there is refused, unless ``replacing`` is given: ``replacing(path)``
    raises unless that folder may be replaced, and is asked again at the
    end. The old folder is then renamed aside, the new one renamed in and
    the old one removed; no call swaps two folders in one step, so ``path``
    is absent between the two renames, and a failure puts the old one back.
    On any failure (KeyboardInterrupt too) the new folder and all it holds
    are removed and ``path`` is as it was.
    """
    _check_replaceable(path, replacing)
    name = _new_folder_beside(path)
    umask = os.umask(0)
    os.umask(umask)
    try:
        # mkdtemp's own mode is private; the store gets what mkdir would give it.
        os.chmod(name, 0o777 & ~umask)
        yield name
        _check_replaceable(path, replacing, "appeared while it was written")
        if os.path.lexists(path):
            _swap_in(name, path)
        else:
            try:
                os.rename(name, path)
            except EnvironmentError as e:
                raise naming(path, e)
    except BaseException:
        shutil.rmtree(name, ignore_errors=True)
        raise


def _check_replaceable(path, replacing, refusal="already exists"):
    if not os.path.lexists(path):
        return
    if replacing is None:
        raise OSError(errno.EEXIST, "%s: remove it first, or name another" % refusal, path)
    replacing(path)


def _new_folder_beside(path):
    """A new, empty, private folder under a fresh hidden name beside ``path``."""
    folder, base = os.path.split(os.path.abspath(path))
    return _new_hidden_folder(folder, base, path)


def _new_hidden_folder(folder, base, target):
    """A new, empty, private folder in ``folder``, its hidden name made from ``base``.

    A failure names ``target``, the folder or store the caller was asked for.
    """
    try:
        return tempfile.mkdtemp(prefix=".%s." % _shortened(base, _name_max(folder) - MARKS),
                                suffix=".tmp", dir=folder)
    except EnvironmentError as e:
        raise naming(target, e)


def _swap_in(new, path):
    """Puts the folder ``new`` in the place of the folder ``path``, whose old one goes."""
    # A fresh empty folder holds the name; the old one is renamed over it.
    aside = _new_folder_beside(path)
    try:
        os.rename(path, aside)
    except BaseException as e:
        os.rmdir(aside)
        raise naming(path, e) if isinstance(e, EnvironmentError) else e
    try:
        os.rename(new, path)
    except BaseException as e:
        os.rename(aside, path)
        raise naming(path, e) if isinstance(e, EnvironmentError) else e
    shutil.rmtree(aside, ignore_errors=True)


@contextlib.contextmanager
def files_into_folder(folder):
    """The name of a new, empty folder in the folder ``folder``; when the block succeeds,
    each file it holds moves into ``folder`` under its own name, which nothing there may have.

    The files appear in ``folder`` only once every one is written. The new
    folder is hidden inside ``folder`` itself, so that it is on the same
    file system wherever ``folder`` is mounted or linked. A name that
    appears in ``folder`` meanwhile stops the move, and the files moved
    already are taken out again: on any failure (KeyboardInterrupt too)
    ``folder`` holds what it held.
    """
    name = _new_hidden_folder(folder, os.path.basename(os.path.abspath(folder)), folder)
    moved = []
    try:
        yield name
        for entry in sorted(os.listdir(name)):
            source, target = os.path.join(name, entry), os.path.join(folder, entry)
            identity = _identity(source)
            _place_without_replacing(source, target)
            moved.append((target, identity))
            _remove(source)
        os.rmdir(name)
    except BaseException:
        for target, identity in moved:
            if _identity(target) == identity:
                _remove(target)
        shutil.rmtree(name, ignore_errors=True)
        raise


# What link() fails with where the file system has no hard links.
NO_LINKS = (errno.EPERM, errno.EOPNOTSUPP, getattr(errno, "ENOTSUP", errno.EOPNOTSUPP),
            errno.ENOSYS, errno.EMLINK)


def _place_without_replacing(source, target):
    """Gives the file ``source`` the name ``target`` too, where nothing may be.

    A hard link is made only where no name is, so the check and the move
    are one step; without hard links, a rename follows a check.
    """
    try:
        os.link(source, target)
        return
    except OSError as e:
        if e.errno == errno.EEXIST:
            raise _appeared(target)
        if e.errno not in NO_LINKS:
            raise naming(target, e)
    if os.path.lexists(target):
        raise _appeared(target)
    try:
        os.rename(source, target)
    except EnvironmentError as e:
        raise naming(target, e)


def _appeared(path):
    return OSError(errno.EEXIST, "appeared while the files were written", path)


def _identity(path):
    try:
        status = os.lstat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino


def write_atomically(path, data):
    """Writes the bytes ``data`` as the file ``path``, whole or not at all."""
    with open_beside(path) as f:
        f.write(data)


@contextlib.contextmanager
def open_beside(path):
    """A binary file beside ``path``, open to write and read; renamed onto it if the block succeeds.

    The file is the one create_beside made, so anything that takes a file
    object (h5py does) writes through the descriptor created exclusively.
    A write that fails is kept, and reported to the writer as done: a
    library writing through the file then finishes cleanly (HDF5 does not
    survive a failed write: its file can no longer be closed, and the
    process dies). The block may call check() to stop at the first failed
    write; at its end, that failure is raised, naming ``path``, in place of
    whatever the block raised after it. On any failure the file beside is
    removed and ``path`` keeps what it held.
    """
    descriptor, name = create_beside(path)
    output = _GuardedFile(io.open(descriptor, "r+b", buffering=0), path)
    try:
        try:
            yield output
        finally:
            output.check()
        output.finish()
        try:
            replace(name, path)
        except EnvironmentError as e:
            raise naming(path, e)
    except BaseException:
        output.abandon()
        _remove(name)
        raise


class _GuardedFile(object):
    """A raw binary file whose first failed write is kept, not raised, until check()."""

    def __init__(self, raw, target):
        self.raw = raw
        self.target = target
        self.failure = None

    def write(self, data):
        view = memoryview(data)
        if view.ndim != 1 or view.itemsize != 1:
            view = view.cast("B")
        if self.failure is None:
            try:
                done = 0
                # A raw write may take part of what it is given.
                while done < len(view):
                    done += self.raw.write(view[done:])
            except EnvironmentError as e:
                self.failure = e
        return len(view)

    def truncate(self, size=None):
        size = self.raw.tell() if size is None else size
        if self.failure is None:
            try:
                self.raw.truncate(size)
            except EnvironmentError as e:
                self.failure = e
        return size

    def flush(self):
        """Nothing to do: the file is unbuffered, and finish() makes it durable."""

    def read(self, size=-1):
        return self.raw.read(size)

    def readinto(self, buffer):
        return self.raw.readinto(buffer)

    def seek(self, offset, whence=0):
        return self.raw.seek(offset, whence)

    def tell(self):
        return self.raw.tell()

    def check(self):
        """Raises the first failed write, naming the target, if one failed."""
        if self.failure is not None:
            raise naming(self.target, self.failure)

    def finish(self):
        """Makes what was written durable and closes the file; raises as check() does."""
        try:
            os.fsync(self.raw.fileno())
            self.raw.close()
        except EnvironmentError as e:
            raise naming(self.target, e)

    def abandon(self):
        try:
            self.raw.close()
        except EnvironmentError:
            pass


def _remove(name):
    try:
        os.remove(name)
    except OSError:
        pass
