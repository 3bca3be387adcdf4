"""The integer element types a byte-offset section may hold, and the frames of each.

The stream always carries 32-bit differences, so every type is decoded as
int32 first; narrower types are then range-checked and narrowed, and
unsigned 32-bit values are the same bits seen unsigned.
"""
from __future__ import absolute_import, division, print_function

import array
import collections
import sys

from .compat import array_bytes, array_from_bytes, numpy
from .errors import CBFError

ElementType = collections.namedtuple(
    "ElementType", "name dtype typecode bits signed low high")


def _typecode(candidates, itemsize):
    return [t for t in candidates if array.array(t).itemsize == itemsize][0]


def _element_type(signed, bits):
    name = "%s %d-bit integer" % ("signed" if signed else "unsigned", bits)
    dtype = "<%s%d" % ("i" if signed else "u", bits // 8)
    typecode = _typecode({8: "b", 16: "h", 32: "il"}[bits] if signed
                         else {8: "B", 16: "H", 32: "IL"}[bits], bits // 8)
    low, high = (-2 ** (bits - 1), 2 ** (bits - 1) - 1) if signed else (0, 2 ** bits - 1)
    return ElementType(name, dtype, typecode, bits, signed, low, high)


ELEMENT_TYPES = [_element_type(signed, bits)
                 for signed in (True, False) for bits in (8, 16, 32)]
SIGNED_32 = ELEMENT_TYPES[2]
INT32_TYPECODE = SIGNED_32.typecode
_BY_NAME = dict((t.name, t) for t in ELEMENT_TYPES)


def element_type_named(text):
    """The type an X-Binary-Element-Type value names; CBFError for any other."""
    name = " ".join(text.strip().strip('"').split()).lower() if text else ""
    found = _BY_NAME.get(name)
    if found is None:
        raise CBFError("X-Binary-Element-Type is %r, not one of %s"
                       % (text, ", ".join(repr(t.name) for t in ELEMENT_TYPES)))
    return found


def element_type_of_dtype(dtype):
    """The type of a numpy integer dtype (any byte order), or None."""
    for t in ELEMENT_TYPES:
        if dtype.kind == t.dtype[1] and dtype.itemsize == t.bits // 8:
            return t
    return None


def element_type_of_typecode(typecode):
    """The type of an array.array typecode, or None."""
    # 'f' and 'u' are 4 bytes too, but not integers.
    if typecode not in "bBhHiIlLqQ":
        return None
    itemsize = array.array(typecode).itemsize
    signed = typecode in "bhilq"
    for t in ELEMENT_TYPES:
        if t.signed == signed and t.bits == 8 * itemsize:
            return t
    return None


def new_int32_frame(width, height, use_numpy):
    """A frame for the decoder to fill: little-endian int32, whatever the host."""
    if use_numpy:
        return numpy.empty((height, width), dtype="<i4")
    return array.array(INT32_TYPECODE, [0]) * (width * height)


def typed_frame(decoded, element_type):
    """The int32 frame ``decoded`` as a frame of ``element_type``."""
    if isinstance(decoded, array.array):
        if sys.byteorder == "big":
            decoded.byteswap()
        return _typed_array(decoded, element_type)
    if element_type is SIGNED_32:
        return decoded
    if element_type.bits == 32:
        return decoded.view(element_type.dtype)
    if decoded.size:
        _check_range(int(decoded.min()), int(decoded.max()), element_type)
    return decoded.astype(element_type.dtype)


def _typed_array(decoded, element_type):
    if element_type is SIGNED_32:
        return decoded
    if element_type.bits == 32:
        return array_from_bytes(element_type.typecode, array_bytes(decoded))
    if decoded:
        _check_range(min(decoded), max(decoded), element_type)
    return array.array(element_type.typecode, decoded)


def _check_range(low, high, element_type):
    if low < element_type.low or high > element_type.high:
        raise CBFError("X-Binary-Element-Type is %r, whose values are %d..%d, but "
                       "the stream holds values %d..%d"
                       % (element_type.name, element_type.low, element_type.high,
                          low, high))
