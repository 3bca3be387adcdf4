// The help texts of the module and its functions: what each takes, what it
// returns and what it raises, where help() and IDEs show them.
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

// What every function says of its count, and of the interpreter lock.
#define ZELTO_COUNT_DOC                                                            \
    "count is an int or an object with __index__, such as a numpy integer;\n"      \
    "float, Decimal and Fraction raise TypeError, a count beyond a C int\n"        \
    "OverflowError, a negative one zelto.Error.\n\n"
#define ZELTO_LOCK_DOC                                                             \
    "The interpreter lock is released while the codec runs. On Python 2.7 it\n"   \
    "is kept unless every buffer is a str, bytearray or numpy array (or a\n"      \
    "memoryview of one): array.array, mmap, buffer and ctypes objects may use\n"  \
    "memory that another thread could free meanwhile."
#define ZELTO_ITEMS_DOC(name)                                                      \
    "The items of " name " must be plain bytes (no format, 'B', 'b', 'c') or\n"    \
    "4-byte little-endian integers, signed or unsigned ('i', 'I', '<i', '<I',\n"   \
    "and 'l', 'L' where those are 4 bytes); uint32 keeps its bits, so a round\n"   \
    "trip is exact. Any other item format (int64, int16, float, bool,\n"          \
    "big-endian) raises TypeError before anything is read or written.\n\n"

namespace zelto::python {

constexpr char decode_cbf_doc[] =
    ZELTO_SIGNATURE("decode_cbf($module, count, data, /)")
    "Decompress a cbf string into a string of numbers\n\n"
    "Returns the first count values of the byte-offset stream data as a new\n"
    "bytes object of 4 x count bytes: signed 32-bit integers, least\n"
    "significant byte first, packed. data is any C-contiguous bytes-like\n"
    "object, read as bytes whatever its item format; bytes after the\n"
    "count-th record are not read.\n\n"
    ZELTO_COUNT_DOC
    "zelto.Error: data is shorter than count bytes (every record takes at\n"
    "least one), or the stream ends before the count-th record.\n"
    "MemoryError: the result cannot be allocated.\n\n"
    ZELTO_LOCK_DOC;

constexpr char encode_cbf_doc[] =
    ZELTO_SIGNATURE("encode_cbf($module, count, data, /)")
    "Compress a string of numbers into a cbf string\n\n"
    "Returns the byte-offset stream of the first count values of data as a\n"
    "new bytes object, 1 to 7 bytes a value. data is a C-contiguous buffer\n"
    "whose first 4 x count bytes hold signed 32-bit integers, least\n"
    "significant byte first.\n\n"
    ZELTO_ITEMS_DOC("data")
    ZELTO_COUNT_DOC
    "zelto.Error: data holds fewer than 4 x count bytes; nothing past them\n"
    "is read. MemoryError: the stream cannot be allocated.\n\n"
    ZELTO_LOCK_DOC;

constexpr char decode_cbf_into_doc[] =
    ZELTO_SIGNATURE("decode_cbf_into($module, count, data, out, /)")
    "Decompress a cbf string into a buffer of numbers; return the bytes consumed\n\n"
    "If the stream ends early, out may have been partly written.\n\n"
    "Writes the first count values of the byte-offset stream data to the\n"
    "first 4 x count bytes of out, as signed 32-bit integers, least\n"
    "significant byte first, and returns the number of bytes of data they\n"
    "took; nothing is allocated. data is read as bytes whatever its item\n"
    "format; out is a writable C-contiguous buffer.\n\n"
    ZELTO_ITEMS_DOC("out")
    ZELTO_COUNT_DOC
    "zelto.Error: data is shorter than count bytes, out is shorter than\n"
    "4 x count bytes, out overlaps data (the check compares addresses: two\n"
    "mappings of one file are not seen to overlap), or the stream ends\n"
    "before the count-th record. TypeError: out is read-only or not\n"
    "contiguous.\n\n"
    ZELTO_LOCK_DOC;

constexpr char module_doc[] =
    "Byte-offset compression of signed 32-bit integers, as CBF detector images\n"
    "store them.\n\n"
    "Number arrays are signed 32-bit integers, least significant byte first,\n"
    "packed, at any alignment: bytes, or a buffer of little-endian int32 or\n"
    "uint32 items such as numpy.int32 and numpy.uint32 arrays, array.array('i')\n"
    "or memoryview.cast('i'). The stream has no header: the caller states the\n"
    "count of values both ways.\n\n"
    "encode_cbf(count, data) -> bytes: the stream of the first count values.\n"
    "decode_cbf(count, data) -> bytes: the values of a stream.\n"
    "decode_cbf_into(count, data, out) -> int: the values written into out;\n"
    "returns the bytes of the stream they took.\n\n"
    "Bad input raises zelto.Error, TypeError, OverflowError or MemoryError and\n"
    "never reads or writes outside the buffers given; see each function.\n"
    "The codec runs with the interpreter lock released, so threads decode in\n"
    "parallel (on Python 2.7, only over str, bytearray and numpy arrays).";

}  // namespace zelto::python

// Only the texts above use them.
#undef ZELTO_SIGNATURE
#undef ZELTO_COUNT_DOC
#undef ZELTO_LOCK_DOC
#undef ZELTO_ITEMS_DOC

#endif
