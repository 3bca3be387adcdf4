"""The array-store names, present on every Python, working where their packages import.

On Python 3 with numpy and numcodecs, ByteOffset is the codec itself and is
registered with numcodecs here, so that a zarr store using it opens once
zelto_cbf is imported (an installed zelto_cbf is also found through the
numcodecs.codecs entry point); numcodecs is the one store package every
import of zelto_cbf pays for, and fsspec and zarr wait for the first call of
references or open_references. Elsewhere, calling any of these names raises
an ImportError that says what is missing.
"""
from __future__ import absolute_import

import sys


def _unavailable(name, reason):
    def stand_in(*args, **kwargs):
        raise ImportError("zelto_cbf.%s %s" % (name, reason))
    stand_in.__name__ = name
    return stand_in


if sys.version_info[0] < 3:
    _WHY = "needs Python 3 with numpy, numcodecs, zarr and fsspec; this is Python %d.%d" \
        % sys.version_info[:2]
    ByteOffset = _unavailable("ByteOffset", _WHY)
    references = _unavailable("references", _WHY)
    open_references = _unavailable("open_references", _WHY)
else:
    # A package that is there but broken for this Python (Debian's, built
    # for another, can raise SyntaxError or TypeError on import) counts as
    # absent: zelto_cbf itself must import.
    try:
        import numcodecs
        from .byte_offset_codec import ByteOffset
    except Exception as e:
        ByteOffset = _unavailable("ByteOffset", "needs numpy and numcodecs (%s: %s)"
                                  % (type(e).__name__, e))
    else:
        numcodecs.register_codec(ByteOffset)

    def references(paths_or_glob_or_urls, workers=None, timeout=None, retries=None):
        """See reference_set.references; fsspec is imported on the first call."""
        try:
            from .reference_set import references as make
        except Exception as e:
            raise ImportError("zelto_cbf.references needs numpy, numcodecs and fsspec "
                              "(%s: %s)" % (type(e).__name__, e))
        return make(paths_or_glob_or_urls, workers, timeout, retries)

    def open_references(refs_or_path, verify=True, timeout=None, retries=None):
        """See reference_store.open_references; zarr and fsspec are imported on the first
        call."""
        try:
            from .reference_store import open_references as open_set
        except Exception as e:
            raise ImportError("zelto_cbf.open_references needs numpy, numcodecs, zarr and "
                              "fsspec (%s: %s)" % (type(e).__name__, e))
        return open_set(refs_or_path, verify, timeout, retries)
