"""What --force may replace: an output of the kind the command writes there, and nothing else.

A kind is told by what the target holds, not by its name alone: a file
named run.json that is no reference set, or a folder named frames that
holds notes, is someone's other work. A symbolic link is never replaced,
whatever it leads to: replacing the link would leave the file it names as
it was, and writing through it would write elsewhere than asked. Nor is
anything but a regular file or a folder (a device, a FIFO, a socket).
"""
from __future__ import absolute_import, division, print_function

import json
import os
import stat

from .sources import COMPRESSED_SUFFIXES, compression_of

NPY_MAGIC = b"\x93NUMPY"
CBF_MAGIC = b"###CBF"
HDF5_MAGIC = b"\x89HDF\r\n\x1a\n"
# What is read of a compressed file to see whether it holds a CBF file: a
# bzip2 block, the largest first piece of the three, is at most 900 kB.
FIRST_PIECE = 1 << 20
# Where HDF5 looks for its signature: at the start, or after a user block
# of 512 bytes or a larger power of two.
HDF5_FIRST_BLOCK = 512
ZARR_METADATA = (".zgroup", ".zarray", "zarr.json")


def check_replaceable(path, kind):
    """ValueError unless ``path`` holds an output of ``kind`` (a key of KINDS) to replace."""
    what, holds_it = KINDS[kind]
    status = os.lstat(path)
    if stat.S_ISLNK(status.st_mode):
        raise ValueError("%s is a symbolic link: --force replaces no link (remove it, or "
                         "name what it leads to)" % path)
    if not holds_it(path, status):
        raise ValueError("%s is not %s, so --force does not replace it" % (path, what))


def _starts_with(path, magic, offset=0):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(len(magic)) == magic


def _regular_file_starting(magic):
    def holds_it(path, status):
        return stat.S_ISREG(status.st_mode) and _starts_with(path, magic)
    return holds_it


def _cbf_file(path, status):
    """A CBF file, plain or compressed whole: what convert writes as .cbf, .cbf.gz, ..."""
    if not stat.S_ISREG(status.st_mode):
        return False
    with open(path, "rb") as f:
        head = f.read(FIRST_PIECE)
    if head.startswith(CBF_MAGIC):
        return True
    compression = compression_of(head)
    if compression is None:
        return False
    expand = _head_expanders().get(compression)
    if expand is None:
        # Python 2.7 has no lzma: the native library reads the file.
        from .reader import read_cbf
        try:
            read_cbf(path, verify=False)
        except (ValueError, ImportError):
            return False
        return True
    try:
        return expand(head).startswith(CBF_MAGIC)
    except Exception:
        # zlib.error, lzma.LZMAError, OSError...: a head that does not expand.
        return False


def _head_expanders():
    """{compression: the start of what a file's first bytes expand to} for each
    compression Python's own modules expand."""
    import bz2
    import zlib
    found = {"gzip": lambda head: zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(
        head, len(CBF_MAGIC)), "bzip2": lambda head: bz2.BZ2Decompressor().decompress(head)}
    try:
        import lzma
    except ImportError:
        return found
    found["xz"] = lambda head: lzma.LZMADecompressor().decompress(head, len(CBF_MAGIC))
    return found


def _hdf5_file(path, status):
    if not stat.S_ISREG(status.st_mode):
        return False
    offset = 0
    while offset + len(HDF5_MAGIC) <= status.st_size:
        if _starts_with(path, HDF5_MAGIC, offset):
            return True
        offset = max(HDF5_FIRST_BLOCK, 2 * offset)
    return False


def _reference_set(path, status):
    if not stat.S_ISREG(status.st_mode):
        return False
    with open(path, "rb") as f:
        try:
            found = json.loads(f.read().decode("utf-8"))
        except ValueError:
            return False
    return isinstance(found, dict) and "refs" in found and "version" in found


def _zarr_store(path, status):
    return stat.S_ISDIR(status.st_mode) and any(
        os.path.isfile(os.path.join(path, name)) for name in ZARR_METADATA)


def _folder_of_frames(path, status):
    """A folder of nothing but CBF and .npy files (no links, no folders in it)."""
    if not stat.S_ISDIR(status.st_mode):
        return False
    for name in os.listdir(path):
        entry = os.path.join(path, name)
        kind = _frame_file_kind(name)
        if kind is None or not KINDS[kind][1](entry, os.lstat(entry)):
            return False
    return True


KINDS = {
    "npy": ("a .npy file", _regular_file_starting(NPY_MAGIC)),
    "cbf": ("a CBF file", _cbf_file),
    "hdf5": ("an HDF5 file", _hdf5_file),
    "reference set": ("a reference set (a JSON object with version and refs)",
                      _reference_set),
    "zarr": ("a zarr store", _zarr_store),
    "frames": ("a folder of CBF and .npy files only", _folder_of_frames),
}
# The files a folder of frames holds, by the ends of their names.
FRAME_FILES = [((".npy",), "npy"),
               ((".cbf",) + tuple(".cbf" + suffix for suffix in COMPRESSED_SUFFIXES), "cbf")]


def _frame_file_kind(name):
    for ends, kind in FRAME_FILES:
        if name.lower().endswith(ends):
            return kind
    return None
