# Types of the zelto extension module, for type checkers and editors.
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

class Error(Exception): ...

# count: an int or anything with __index__ (numpy integers); never a float.
def decode_cbf(count: SupportsIndex, data: _ReadableBuffer, /) -> bytes: ...
def encode_cbf(count: SupportsIndex, data: _ReadableBuffer, /) -> bytes: ...
def decode_cbf_into(count: SupportsIndex, data: _ReadableBuffer, out: _WritableBuffer, /) -> int: ...
