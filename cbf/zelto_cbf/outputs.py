"""What a command writes, checked against what it reads before anything is written."""
from __future__ import absolute_import, division, print_function

import os


def check_outputs(sources, targets):
    """ValueError if one of ``targets`` would replace another, or one of ``sources``.

    ``targets[i]`` is what ``sources[i]`` is written as; a single output made
    from every source (a stack, a contact sheet) is given once, beside the
    first source. Two names are one file when they lead to the same file on
    disk (through a symbolic or a hard link, or a folder named two ways) or,
    where nothing is yet, to the same place.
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


def _identity(path):
    try:
        status = os.stat(path)
    except OSError:
        return os.path.realpath(path)
    return (status.st_dev, status.st_ino)
