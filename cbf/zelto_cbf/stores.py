"""The array-store names, present on every Python, working where their packages import.

On Python 3 with numpy and numcodecs, ByteOffset is the codec itself and is
registered with numcodecs here, so that a zarr store using it opens once
zelto_cbf is imported (an installed zelto_cbf is also found through the
numcodecs.codecs entry point). Elsewhere, calling either name raises an
ImportError that says what is missing.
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
else:
    try:
        import numcodecs
        from .byte_offset_codec import ByteOffset
    except ImportError as e:
        ByteOffset = _unavailable("ByteOffset", "needs numpy and numcodecs (%s)" % e)
    else:
        numcodecs.register_codec(ByteOffset)
    try:
        from .reference_set import references
    except ImportError as e:
        references = _unavailable("references",
                                  "needs numpy, numcodecs and fsspec (%s)" % e)
