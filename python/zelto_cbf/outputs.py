"""What a command writes, checked against what it reads before anything is written."""
from __future__ import absolute_import, division, print_function

import os

from .atomic import files_into_folder, folder_beside
from .replaceable import check_replaceable

FORCE = "--force"


def check_outputs(sources, targets, kind=None, force=False):
    """ValueError if one of ``targets`` would replace another, or one of ``sources``.

    ``targets[i]`` is what ``sources[i]`` is written as; a single output made
    from every source (a stack, a contact sheet) is given once, beside the
    first source. Two names are one file when they lead to the same file on
    disk (through a symbolic or a hard link, or a folder named two ways) or,
    where nothing is yet, to the same place.

    A command that names the ``kind`` it writes (see replaceable.KINDS)
    replaces no target already there, unless ``force``; with it, only one
    of that kind that holds none of ``sources``. Without a ``kind``
    (preview, stack) a regular file there is replaced.
    """
    inputs = set(_identity(path) for path in sources)
    written = {}
    for source, target in zip(sources, targets):
        where = _identity(target)
        if where in written:
            raise ValueError("%s and %s would both be written as %s"
                             % (written[where], source, target))
        if where in inputs:
            raise ValueError("%s would be written over %s, one of the FILEs given"
                             % (source, target))
        written[where] = source
    if kind is None:
        return
    for target in targets:
        if os.path.lexists(target):
            if not force:
                raise ValueError("%s already exists: give %s to replace it" % (target, FORCE))
            _check_forced(target, kind, sources)


def check_output_folder(sources, folder, targets, force=False):
    """ValueError unless the files ``targets``, all in ``folder``, may be written there.

    A ``folder`` already there takes new files only, none of ``targets``
    being in it yet; with ``force`` it is replaced whole, and must then be a
    folder of CBF and .npy files that holds none of ``sources``.
    """
    if not os.path.lexists(folder):
        return
    if force:
        _check_forced(folder, "frames", sources)
        return
    if not os.path.isdir(folder):
        raise ValueError("%s is there and is no folder" % folder)
    for target in targets:
        if os.path.lexists(target):
            raise ValueError("%s already exists: remove it, or give %s to replace %s whole"
                             % (target, FORCE, folder))


def output_folder(folder, force=False):
    """A context giving the hidden folder to write ``folder``'s new files in (see atomic).

    The files become ``folder``'s only once every one is written: as a new
    folder where there was none, as the whole folder with ``force``, else
    moved into the folder there.
    """
    if not os.path.lexists(folder):
        return folder_beside(folder)
    if force:
        return folder_beside(folder, lambda path: check_replaceable(path, "frames"))
    return files_into_folder(folder)


def _check_forced(target, kind, sources):
    check_replaceable(target, kind)
    for source in sources:
        if _within(source, target):
            raise ValueError("%s holds %s, one of the FILEs given: %s does not replace it"
                             % (target, source, FORCE))
        if _within(target, source):
            raise ValueError("%s is inside %s, one of the FILEs given: %s does not replace it"
                             % (target, source, FORCE))


def _within(path, folder):
    """Whether ``path`` is ``folder`` or lies inside it, links followed."""
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(os.path.join(folder, ""))


def _identity(path):
    try:
        status = os.stat(path)
    except OSError:
        return os.path.realpath(path)
    return (status.st_dev, status.st_ino)
