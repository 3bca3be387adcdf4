"""The exceptions faults in files are reported with, and the texts that name
what a file is when it is no CBF file at all."""
from __future__ import absolute_import, division, print_function

import errno

try:
    _MissingFile = FileNotFoundError
except NameError:  # Python 2.7
    _MissingFile = IOError

# What a file's first bytes say it is, for a file with no binary section.
FILE_KINDS = [(b"\x89PNG\r\n\x1a\n", "a PNG image"), (b"\xff\xd8\xff", "a JPEG image"),
              (b"II*\0", "a TIFF image"), (b"MM\0*", "a TIFF image"),
              (b"\x89HDF\r\n\x1a\n", "an HDF5 file"), (b"\x93NUMPY", "a .npy file"),
              (b"%PDF-", "a PDF document"), (b"PK\x03\x04", "a zip archive")]
# A CIF or CBF text begins so (a CBF file's first line is ###CBF: ...).
CIF_STARTS = (b"###CBF", b"#\\#CIF", b"data_")
TEXT_LOOKED_AT = 4096
TEXT_CONTROLS = bytearray(b"\t\n\r\f")


class CBFError(ValueError):
    """A CBF file that this reader cannot or will not read."""


class NoSuchFile(_MissingFile):
    """A path with no file there: FileNotFoundError (IOError on Python 2.7),
    errno ENOENT, whose text is "no such file: PATH"."""

    def __init__(self, path):
        _MissingFile.__init__(self, errno.ENOENT, "no such file", path)

    def __str__(self):
        return "no such file: %s" % (self.filename,)

    def __reduce__(self):
        return NoSuchFile, (self.filename,)


def kind_of_file(data):
    """"a PNG image", "an empty file", "a text file" ... for bytes that hold no binary
    section and are no CBF file at all; None for those that may be one."""
    head = bytes(data[:TEXT_LOOKED_AT])
    if not head:
        return "an empty file"
    for magic, kind in FILE_KINDS:
        if head.startswith(magic):
            return kind
    if head.lstrip().startswith(CIF_STARTS):
        return None
    if all(32 <= byte < 127 or byte in TEXT_CONTROLS for byte in bytearray(head)):
        return "a text file"
    return None


def not_cbf(data, fault):
    """``fault``, after what the file is where its first bytes say it is no CBF file."""
    kind = kind_of_file(data)
    return fault if kind is None else "%s, not a CBF file: %s" % (kind, fault)
