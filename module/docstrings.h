// The documentation strings of the module's functions. decode_cbf and
// encode_cbf keep the one-line texts that callers have always seen, and the
// module has none of its own; the longer help (items, counts, the lock,
// errors) is in the type stubs, where editors show it.
#ifndef ZELTO_MODULE_DOCSTRINGS_H
#define ZELTO_MODULE_DOCSTRINGS_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_MAJOR_VERSION >= 3
// help() and inspect.signature() read the signature before the "--" line;
// __doc__ keeps only what follows it.
#define ZELTO_SIGNATURE(text) text "\n--\n\n"
#else
// Python 2.7 would show a signature line as part of __doc__.
#define ZELTO_SIGNATURE(text) ""
#endif

namespace zelto::python {

constexpr char decode_cbf_doc[] =
    ZELTO_SIGNATURE("decode_cbf($module, count, data, /)")
    "Decompress a cbf string into a string of numbers";

constexpr char encode_cbf_doc[] =
    ZELTO_SIGNATURE("encode_cbf($module, count, data, /)")
    "Compress a string of numbers into a cbf string";

constexpr char decode_cbf_into_doc[] =
    ZELTO_SIGNATURE("decode_cbf_into($module, count, data, out, /)")
    "Decompress a cbf string into a buffer of numbers; return the bytes consumed\n\n"
    "If the stream ends early, out may have been partly written.\n\n"
    "Writes the first count values of the byte-offset stream data to the\n"
    "first 4 x count bytes of out, as signed 32-bit integers, least\n"
    "significant byte first, and returns the number of bytes of data they\n"
    "took; nothing is allocated. data is read as bytes whatever its item\n"
    "format; out is a writable C-contiguous buffer.\n\n"
    "The items of out must be plain bytes (no format, 'B', 'b', 'c') or\n"
    "4-byte little-endian integers, signed or unsigned ('i', 'I', '<i', '<I',\n"
    "and 'l', 'L' where those are 4 bytes); uint32 keeps its bits, so a round\n"
    "trip is exact. Any other item format (int64, int16, float, bool,\n"
    "big-endian) raises TypeError before anything is read or written.\n\n"
    "count is an int or an object with __index__, such as a numpy integer;\n"
    "float, Decimal and Fraction raise TypeError, a count beyond a C int\n"
    "OverflowError, a negative one zelto.Error.\n\n"
    "zelto.Error: data is shorter than count bytes, out is shorter than\n"
    "4 x count bytes, out overlaps data (the check compares addresses: two\n"
    "mappings of one file are not seen to overlap), or the stream ends\n"
    "before the count-th record. TypeError: data or out is not a contiguous\n"
    "buffer, or out is read-only.\n\n"
    "The interpreter lock is released while the codec runs over memory the\n"
    "call can hold still: bytes, bytearray, numpy arrays that own their data\n"
    "and, on Python 3, array.array and mmap, directly or through memoryviews\n"
    "and numpy arrays. Over anything else (ctypes objects, numpy subclasses\n"
    "such as memmap, Python 2.7's array.array, mmap and buffer) it is kept.";

}  // namespace zelto::python

// Only the texts above use it.
#undef ZELTO_SIGNATURE

#endif
