"""A CBF file's bytes from a path, an open file, bytes or an mmap, decompressed.

gzip, bzip2 and xz files are recognised by their first bytes, not by their
names. Only what the source holds is ever allocated: no size a header states
is trusted here.
"""
from __future__ import absolute_import, division, print_function

import bz2
import gzip
import io
import mmap
import zlib

from .compat import is_path
from .errors import CBFError

try:
    import lzma
except ImportError:
    lzma = None

COMPRESSIONS = [(b"\x1f\x8b", "gzip"), (b"BZh", "bzip2"), (b"\xfd7zXZ\x00", "xz")]


def load(source):
    """The file's bytes: the mmap itself for an mmap, else bytes or a bytearray.

    Whatever is returned has find() and slicing, as the section finder needs.
    """
    if isinstance(source, mmap.mmap):
        data = source
    elif is_path(source):
        with open(source, "rb") as f:
            data = f.read()
    elif isinstance(source, (bytes, bytearray)):
        data = source
    elif hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("the file was opened in text mode: open it with 'rb'")
    else:
        # Any other bytes-like object pays one copy, for find().
        data = memoryview(source).tobytes()
    return decompressed(data)


def compression_of(data):
    """'gzip', 'bzip2', 'xz' or None, from the first bytes."""
    head = bytes(data[:6])
    for magic, name in COMPRESSIONS:
        if head.startswith(magic):
            return name
    return None


def decompressed(data):
    compression = compression_of(data)
    if compression is None:
        return data
    packed = bytes(data[:])
    try:
        if compression == "gzip":
            return gzip.GzipFile(fileobj=io.BytesIO(packed)).read()
        if compression == "bzip2":
            return bz2.decompress(packed)
        if lzma is None:
            raise ImportError("the file is xz-compressed and this Python has no lzma "
                              "module (Python 2.7 lacks it): decompress it first "
                              "(xz -d) or read it with Python 3")
        return lzma.decompress(packed)
    except (IOError, OSError, EOFError, ValueError, zlib.error) as e:
        raise CBFError("the file is %s-compressed but does not decompress: %s"
                       % (compression, str(e) or type(e).__name__))
    except Exception as e:
        if lzma is not None and isinstance(e, lzma.LZMAError):
            raise CBFError("the file is xz-compressed but does not decompress: %s" % e)
        raise
