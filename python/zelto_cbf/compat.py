"""What differs between Python 2.7 and 3: byte views, paths, numpy's presence."""
from __future__ import absolute_import, division, print_function

import array
import os
import sys

try:
    import numpy
except Exception:
    # Absent, or another Python's build found on the path (Debian's, under
    # 3.6, raises SyntaxError): frames are array.array then.
    numpy = None

PY2 = sys.version_info[0] == 2

if PY2:
    string_types = (str, unicode)  # noqa: F821

    def byte_view(data, start, stop):
        # Python 2's mmap and array.array offer only the old buffer
        # interface, which memoryview refuses and buffer() takes, unchanged.
        return buffer(data, start, stop - start)  # noqa: F821

    def array_bytes(values):
        return values.tostring()

    def array_from_bytes(typecode, data):
        values = array.array(typecode)
        values.fromstring(data)
        return values
else:
    string_types = (str,)

    def byte_view(data, start, stop):
        return memoryview(data)[start:stop]

    def array_bytes(values):
        return values.tobytes()

    def array_from_bytes(typecode, data):
        values = array.array(typecode)
        values.frombytes(data)
        return values


def release(view):
    """Lets go of a view at once, so that an mmap beneath it can be closed."""
    if hasattr(view, "release"):
        view.release()


def is_path(source):
    """True for a file name; False for a file's contents, or anything else.

    Python 2's str is bytes: it names a file unless it holds a line break or
    a NUL, which a CBF file always has and a file name never does.
    """
    if PY2 and isinstance(source, str):
        return b"\n" not in source and b"\0" not in source
    if isinstance(source, string_types):
        return True
    return hasattr(os, "PathLike") and isinstance(source, os.PathLike)


def want_numpy(use_numpy):
    """Resolves a use_numpy argument: None means 'when numpy imports'."""
    if use_numpy is None:
        return numpy is not None
    if use_numpy and numpy is None:
        raise ImportError("use_numpy=True but numpy does not import")
    return bool(use_numpy)
