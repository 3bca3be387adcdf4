# Types of the zelto extension module, for type checkers and editors; the
# docstrings are the module's full help, which the module itself keeps short.
"""Byte-offset compression of signed 32-bit integers, as CBF detector images
store them.

Number arrays are signed 32-bit integers, least significant byte first,
packed, at any alignment: bytes, or a buffer of little-endian int32 or
uint32 items such as numpy.int32 and numpy.uint32 arrays, array.array('i')
or memoryview.cast('i'). The stream has no header: the caller states the
count of values both ways.

count is an int or an object with __index__, such as a numpy integer; float,
Decimal and Fraction raise TypeError, a count beyond a C int OverflowError,
a negative one zelto.Error.

Bad input raises zelto.Error, TypeError, OverflowError or MemoryError and
never reads or writes outside the buffers given. The codec runs with the
interpreter lock released, so threads decode in parallel, over memory the
call can hold still: bytes, bytearray, numpy arrays that own their data,
and on Python 3 array.array and mmap, directly or through memoryviews and
numpy arrays. Over anything else (ctypes objects, numpy subclasses such as
memmap, Python 2.7's array.array, mmap and buffer) the lock is kept. Not
promised: numpy's resize(refcheck=False), or an assignment to an array's
data, during a call moves its memory and crashes the call.
"""

import array
import mmap
from typing import Any, Dict, Protocol, SupportsIndex, Union

# numpy's own stubs declare no buffer method, so its arrays are told apart by
# the interface every array and scalar of theirs has.
class _NumpyLike(Protocol):
    @property
    def __array_interface__(self) -> Dict[str, Any]: ...

# The module takes every C-contiguous object with the buffer protocol; these
# are the ones a type checker can name. What only the call finds out: a
# memoryview may be read-only, and encode_cbf's data and decode_cbf_into's
# out must hold bytes or 4-byte little-endian integers ('B', 'b', 'c', 'i',
# 'I', '<i', '<I'): array.array("d") or an int64 array raise TypeError.
_WritableBuffer = Union[bytearray, memoryview, array.array[Any], mmap.mmap, _NumpyLike]
# Spelt out rather than nested, which is how mypy would show it.
_ReadableBuffer = Union[bytes, bytearray, memoryview, array.array[Any], mmap.mmap, _NumpyLike]


__version__: str

class Error(Exception):
    """Raised for a negative count, a buffer too short for the count, or a
    stream that ends before the count-th record."""

# count: an int or anything with __index__ (numpy integers); never a float.
def decode_cbf(count: SupportsIndex, data: _ReadableBuffer, /) -> bytes:
    """Decompress a cbf string into a string of numbers

    Returns the first count values of the byte-offset stream data as a new
    bytes object of 4 x count bytes: signed 32-bit integers, least
    significant byte first, packed. data is any C-contiguous bytes-like
    object, read as bytes whatever its item format; bytes after the
    count-th record are not read.

    zelto.Error: data is shorter than count bytes (every record takes at
    least one), or the stream ends before the count-th record.
    TypeError: data is not a contiguous buffer. MemoryError: the result
    cannot be allocated.
    """

def encode_cbf(count: SupportsIndex, data: _ReadableBuffer, /) -> bytes:
    """Compress a string of numbers into a cbf string

    Returns the byte-offset stream of the first count values of data as a
    new bytes object, 1 to 7 bytes a value. data is a C-contiguous buffer
    whose first 4 x count bytes hold signed 32-bit integers, least
    significant byte first.

    The items of data must be plain bytes (no format, 'B', 'b', 'c') or
    4-byte little-endian integers, signed or unsigned ('i', 'I', '<i', '<I',
    and 'l', 'L' where those are 4 bytes); uint32 keeps its bits, so a round
    trip is exact. Any other item format (int64, int16, float, bool,
    big-endian) raises TypeError before anything is read.

    zelto.Error: data holds fewer than 4 x count bytes; nothing past them is
    read. TypeError: data is not a contiguous buffer, or holds other items.
    MemoryError: the stream cannot be allocated.
    """

def decode_cbf_into(count: SupportsIndex, data: _ReadableBuffer, out: _WritableBuffer, /) -> int:
    """Decompress a cbf string into a buffer of numbers; return the bytes consumed

    If the stream ends early, out may have been partly written.

    Writes the first count values of the byte-offset stream data to the
    first 4 x count bytes of out, as signed 32-bit integers, least
    significant byte first, and returns the number of bytes of data they
    took; nothing is allocated. data is read as bytes whatever its item
    format; out is a writable C-contiguous buffer whose items are bytes or
    4-byte little-endian integers, as for encode_cbf's data.

    zelto.Error: data is shorter than count bytes, out is shorter than
    4 x count bytes, out overlaps data (the check compares addresses: two
    mappings of one file are not seen to overlap), or the stream ends
    before the count-th record. TypeError: data or out is not a contiguous
    buffer, or out is read-only or holds other items.
    """
