// The zelto extension module: decode_cbf, decode_cbf_into and encode_cbf
// over the codec, for Python 2.7 and Python 3 from one source.
//
// Nothing here may need the C++ runtime (no exceptions, no RTTI, no
// function-local statics, no operator new): some interpreters link
// extensions with the C compiler, and the module must still import there.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "zelto/codec.h"

// The build passes it from the VERSION file, the one place setup.py and
// CMake both read.
#ifndef ZELTO_VERSION
#error "ZELTO_VERSION is not defined: build through setup.py or CMake"
#endif

#if PY_MAJOR_VERSION >= 3
// help() and inspect.signature() read the signature before the "--" line;
// __doc__ keeps only what follows it.
#define ZELTO_SIGNATURE(text) text "\n--\n\n"
#else
// Python 2.7 would show a signature line as part of __doc__.
#define ZELTO_SIGNATURE(text) ""
#endif

// A size as the interpreter's plain int: Python 2.7's PyLong would be a long.
#if PY_MAJOR_VERSION >= 3
#define ZELTO_INT_FROM_SIZE PyLong_FromSize_t
#else
#define ZELTO_INT_FROM_SIZE PyInt_FromSize_t
#endif

// Everything is built with hidden visibility; the init function is the one
// symbol the interpreter has to find, and Python 2.7's PyMODINIT_FUNC does
// not export it.
#define ZELTO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Held for the life of the process, like the module itself; the module's
// dict holds a second reference under the name "Error".
PyObject* zelto_error = nullptr;

// Every record takes at least one byte and at most max_record_size.
constexpr std::size_t min_record_size = 1;
constexpr std::size_t number_size = 4;

// Takes ints and objects with __index__ (numpy integers, Python 2 longs),
// and refuses float, Decimal and Fraction: the "i" argument format of
// Python 2.7 and 3.6-3.9 took anything with __int__ and truncated it.
bool parse_count(const char* function, PyObject* object, int* count) {
    if (!PyIndex_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s: count must be an integer, not %.200s", function,
                     Py_TYPE(object)->tp_name);
        return false;
    }
    const Py_ssize_t value = PyNumber_AsSsize_t(object, PyExc_OverflowError);
    if (value == -1 && PyErr_Occurred()) return false;
    if (value < INT_MIN || value > INT_MAX) {
        PyErr_Format(PyExc_OverflowError, "%s: count %zd does not fit a C int", function,
                     value);
        return false;
    }
    *count = static_cast<int>(value);
    return true;
}

bool count_ok(const char* function, int count) {
    if (count < 0) {
        PyErr_Format(zelto_error, "%s: count must not be negative", function);
        return false;
    }
    return true;
}

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool host_is_little_endian = true;
#else
constexpr bool host_is_little_endian = false;
#endif

// Number arrays are little-endian int32 bytes, so a buffer may hold plain
// bytes or 4-byte little-endian integers of either sign (uint32 keeps its
// bits: a round trip stays exact). Anything else would be read as wrong
// numbers or written with int32 bytes where the caller expects floats,
// int64 or big-endian values. No format means bytes.
bool items_are_numbers(const char* format, Py_ssize_t item_size) {
    if (format == nullptr) return true;
    char order = '@';
    if (*format != '\0' && std::strchr("@=<>!", *format) != nullptr) order = *format++;
    if (format[0] == '\0' || format[1] != '\0') return false;
    switch (format[0]) {
        case 'B':
        case 'b':
        case 'c':
            return item_size == 1;
        case 'i':
        case 'I':
        case 'l':  // 4 bytes only in the standard sizes, or where long is
        case 'L':
            return item_size == 4 &&
                   (order == '<' || (host_is_little_endian && (order == '@' || order == '=')));
        default:
            return false;
    }
}

void raise_wrong_items(const char* function, const char* name, const char* format,
                       Py_ssize_t item_size) {
    PyErr_Format(PyExc_TypeError,
                 "%s: %s has items of format '%.100s' and size %zd; it takes bytes or 4-byte "
                 "little-endian integers (format 'B', 'b', 'c', 'i', 'I', '<i' or '<I')",
                 function, name, format, item_size);
}

// A buffer argument. `pinned` says that its memory stays put while the
// interpreter lock is released: on Python 3 every exporter of the buffer
// protocol keeps it until the buffer is released; on Python 2.7 an object
// with only the old protocol, or an exporter over memory it borrows through
// it, can be emptied, resized or closed meanwhile.
struct argument_buffer {
    Py_buffer view;
    bool held = false;
    bool pinned = false;
};

void release(argument_buffer& buffer) {
    if (buffer.held) PyBuffer_Release(&buffer.view);
    buffer.held = false;
}

// Which items a buffer argument may hold.
enum class items { bytes_of_any_format, numbers };

#if PY_MAJOR_VERSION < 3
// The extension type called `name` that the type of `object` is or derives
// from. Only a type written in C counts: a Python class can take any name.
PyTypeObject* builtin_base(PyObject* object, const char* name) {
    for (PyTypeObject* type = Py_TYPE(object); type != nullptr; type = type->tp_base) {
        const bool written_in_c = !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE);
        if (written_in_c && std::strcmp(type->tp_name, name) == 0) return type;
    }
    return nullptr;
}

// The value of `array_type`'s own attribute, read by its C getter: a
// subclass may override the attribute with Python code, which could lie, or
// empty an array whose memory the call already holds without a lock on it.
PyObject* own_attribute(PyTypeObject* array_type, PyObject* object, const char* name) {
    PyObject* descriptor = PyDict_GetItemString(array_type->tp_dict, name);  // borrowed
    if (descriptor == nullptr || Py_TYPE(descriptor)->tp_descr_get == nullptr) {
        PyErr_Format(PyExc_TypeError, "%s.%s cannot be read", array_type->tp_name, name);
        return nullptr;
    }
    return Py_TYPE(descriptor)->tp_descr_get(descriptor, object,
                                             reinterpret_cast<PyObject*>(array_type));
}

// Python 2.7's array.array declares its items only through its typecode,
// which is the format letter of the same items.
bool old_array_items_ok(const char* function, const char* name, PyTypeObject* array_type,
                        PyObject* array) {
    PyObject* typecode = own_attribute(array_type, array, "typecode");
    PyObject* item_size = typecode ? own_attribute(array_type, array, "itemsize") : nullptr;
    bool ok = false;
    if (item_size != nullptr && PyString_Check(typecode)) {
        const Py_ssize_t size = PyInt_AsSsize_t(item_size);
        if (!(size == -1 && PyErr_Occurred())) {
            ok = items_are_numbers(PyString_AS_STRING(typecode), size);
            if (!ok) raise_wrong_items(function, name, PyString_AS_STRING(typecode), size);
        }
    }
    Py_XDECREF(item_size);
    Py_XDECREF(typecode);
    if (!ok && !PyErr_Occurred()) {
        PyErr_Format(PyExc_TypeError, "%s: %s is an array.array without a typecode", function,
                     name);
    }
    return ok;
}

// Whether the object that exports a buffer keeps its memory until the
// buffer is released. Python 2.7's new protocol promises it, but exporters
// may hand out memory they only borrow through the old one: a buffer object
// its base's, a ctypes array from_buffer() an mmap's or an array.array's.
// So only exporters known to keep their own memory qualify: str, which
// never changes, and bytearray and numpy arrays, which refuse to resize
// while exported (a numpy array over an mmap, as numpy.memmap makes, is
// broken for every user once the mmap is closed). A memoryview hands out
// its base's buffer, with the base as its exporter.
bool keeps_memory_while_exported(PyObject* exporter) {
    return exporter != nullptr &&
           (PyString_Check(exporter) || PyByteArray_Check(exporter) ||
            builtin_base(exporter, "numpy.ndarray") != nullptr);
}
#endif

// Takes a C-contiguous buffer of `object` for reading, or for writing, as
// the y*/w* argument formats would (s*/w* on Python 2.7, which also take
// the objects with only the old buffer protocol, and unicode), and with
// items::numbers refuses items other than bytes and little-endian int32.
bool get_buffer(const char* function, const char* name, PyObject* object, bool writable,
                items wanted, argument_buffer& buffer) {
    // A format comes only with a shape (a memoryview refuses it alone); with
    // no strides asked for, the exporter hands out C-contiguous memory or
    // refuses.
    const int flags = (writable ? PyBUF_WRITABLE : PyBUF_SIMPLE) |
                      (wanted == items::numbers ? PyBUF_FORMAT | PyBUF_ND : 0);
#if PY_MAJOR_VERSION < 3
    if (!PyObject_CheckBuffer(object)) {
        if (!PyArg_Parse(object, writable ? "w*" : "s*", &buffer.view)) return false;
        buffer.held = true;
        buffer.pinned = false;
        PyTypeObject* array_type = builtin_base(object, "array.array");
        if (wanted == items::numbers && array_type != nullptr &&
            !old_array_items_ok(function, name, array_type, object)) {
            release(buffer);
            return false;
        }
        return true;
    }
#endif
    if (PyObject_GetBuffer(object, &buffer.view, flags) != 0) {
        if (writable) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError,
                         "%s: %s must be a writable contiguous buffer, not %.200s", function,
                         name, Py_TYPE(object)->tp_name);
        }
        return false;
    }
    buffer.held = true;
#if PY_MAJOR_VERSION < 3
    buffer.pinned = keeps_memory_while_exported(buffer.view.obj);
#else
    buffer.pinned = true;
#endif
    if (!PyBuffer_IsContiguous(&buffer.view, 'C')) {
        release(buffer);
        PyErr_Format(PyExc_TypeError, "%s: %s must be a contiguous buffer", function, name);
        return false;
    }
    if (wanted == items::numbers &&
        !items_are_numbers(buffer.view.format, buffer.view.itemsize)) {
        raise_wrong_items(function, name, buffer.view.format, buffer.view.itemsize);
        release(buffer);
        return false;
    }
    return true;
}

// The interpreter lock is let go around the codec only when nothing can
// move the memory it touches meanwhile.
class unlocked_if {
  public:
    explicit unlocked_if(bool release) : state_(release ? PyEval_SaveThread() : nullptr) {}
    ~unlocked_if() {
        if (state_ != nullptr) PyEval_RestoreThread(state_);
    }
    unlocked_if(const unlocked_if&) = delete;
    unlocked_if& operator=(const unlocked_if&) = delete;

  private:
    PyThreadState* state_;
};

// A fresh mapping faults on the first write of every 4-kB page: a 25-MB
// result took 6000 faults a call whenever the allocator mapped it afresh,
// which it does for every area above its mapping threshold (32 MB at
// most) and for first calls. On Linux the kernel can back an area with
// 2-MB pages instead, one fault each, but in its common "madvise" mode
// only where asked, as numpy asks for its large arrays. Elsewhere, and for
// small areas, nothing changes.
constexpr std::size_t huge_page_size = std::size_t{2} << 20;
constexpr std::size_t huge_pages_from = 2 * huge_page_size;

void advise_huge_pages(void* area, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size < huge_pages_from) return;
    // Only whole huge pages can be backed by one; the advice needs a
    // page-aligned start, which a huge page's is.
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t begin = (start + huge_page_size - 1) & ~(huge_page_size - 1);
    const std::uintptr_t end = (start + size) & ~(huge_page_size - 1);
    // A hint: a kernel without transparent huge pages refuses it, and the
    // area works as before.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)area;
    (void)size;
#endif
}

// A bytes object of `size` bytes to be filled, its large interior in huge
// pages where the kernel gives them.
PyObject* new_bytes_to_fill(std::size_t size) {
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (bytes != nullptr) advise_huge_pages(PyBytes_AS_STRING(bytes), size);
    return bytes;
}

// What both decoders refuse before they allocate or decode anything: a tiny
// stream must not cost 4 x count bytes or a pass over the output.
bool decode_args_ok(const char* function, int count, const Py_buffer& data) {
    if (!count_ok(function, count)) return false;
    if (static_cast<std::size_t>(data.len) <
        static_cast<std::size_t>(count) * min_record_size) {
        PyErr_Format(zelto_error, "%s: stream is too short for %d values (%zd bytes)",
                     function, count, data.len);
        return false;
    }
    return true;
}

// `numbers` must hold 4 x count bytes; the lock is let go only if `unlock`.
zelto::result decode(int count, const Py_buffer& data, void* numbers, bool unlock) {
    const unlocked_if unlocked(unlock);
    return zelto::decompress_numbers(static_cast<std::size_t>(count), data.buf,
                                     static_cast<std::size_t>(data.len), numbers);
}

// Decoding over its own stream overwrites records before it reads them:
// safe for memory, but the values come out wrong, so it is refused. Only
// addresses are compared: two mappings of one file look apart.
bool overlaps(const Py_buffer& data, const void* out, std::size_t out_size) {
    const auto data_begin = reinterpret_cast<std::uintptr_t>(data.buf);
    const auto out_begin = reinterpret_cast<std::uintptr_t>(out);
    return out_size != 0 && data.len != 0 &&
           out_begin < data_begin + static_cast<std::size_t>(data.len) &&
           data_begin < out_begin + out_size;
}

void raise_truncated(const char* function, const zelto::result& r, int count) {
    PyErr_Format(zelto_error, "%s: stream ended after %zd of %d values", function,
                 static_cast<Py_ssize_t>(r.values), count);
}

PyObject* decode_cbf(PyObject*, PyObject* args) {
    PyObject* count_arg = nullptr;
    PyObject* data_arg = nullptr;
    int count = 0;
    argument_buffer data;
    PyObject* numbers = nullptr;
    zelto::result r{};

    if (!PyArg_UnpackTuple(args, "decode_cbf", 2, 2, &count_arg, &data_arg) ||
        !parse_count("decode_cbf", count_arg, &count) ||
        !get_buffer("decode_cbf", "data", data_arg, false, items::bytes_of_any_format, data)) {
        return nullptr;
    }
    if (!decode_args_ok("decode_cbf", count, data.view)) goto done;
    if (static_cast<std::size_t>(count) >
        static_cast<std::size_t>(PY_SSIZE_T_MAX) / number_size) {
        PyErr_NoMemory();
        goto done;
    }

    // Decoded straight into the result: one allocation, no copy.
    numbers = new_bytes_to_fill(static_cast<std::size_t>(count) * number_size);
    if (numbers == nullptr) goto done;
    r = decode(count, data.view, PyBytes_AS_STRING(numbers), data.pinned);
    if (r.code != zelto::status::ok) {
        Py_CLEAR(numbers);
        raise_truncated("decode_cbf", r, count);
    }

done:
    release(data);
    return numbers;
}

PyObject* decode_cbf_into(PyObject*, PyObject* args) {
    PyObject* count_arg = nullptr;
    PyObject* data_arg = nullptr;
    PyObject* out_arg = nullptr;
    int count = 0;
    argument_buffer data;
    argument_buffer out;
    PyObject* consumed = nullptr;
    zelto::result r{};

    if (!PyArg_UnpackTuple(args, "decode_cbf_into", 3, 3, &count_arg, &data_arg, &out_arg) ||
        !parse_count("decode_cbf_into", count_arg, &count)) {
        return nullptr;
    }
    if (!get_buffer("decode_cbf_into", "data", data_arg, false, items::bytes_of_any_format,
                    data) ||
        !get_buffer("decode_cbf_into", "out", out_arg, true, items::numbers, out)) {
        goto done;
    }
    if (!decode_args_ok("decode_cbf_into", count, data.view)) goto done;
    // 64-bit product: 4 x count overflows a 32-bit size_t.
    if (static_cast<std::uint64_t>(out.view.len) <
        static_cast<std::uint64_t>(count) * number_size) {
        PyErr_Format(zelto_error, "decode_cbf_into: out has %zd bytes, %d values need %llu",
                     out.view.len, count,
                     static_cast<unsigned long long>(static_cast<std::uint64_t>(count) *
                                                     number_size));
        goto done;
    }
    if (overlaps(data.view, out.view.buf, static_cast<std::size_t>(count) * number_size)) {
        PyErr_SetString(zelto_error, "decode_cbf_into: out overlaps the stream");
        goto done;
    }

    r = decode(count, data.view, out.view.buf, data.pinned && out.pinned);
    if (r.code != zelto::status::ok) {
        raise_truncated("decode_cbf_into", r, count);
        goto done;
    }
    consumed = ZELTO_INT_FROM_SIZE(r.bytes);

done:
    release(out);
    release(data);
    return consumed;
}

// Encodes into a scratch area of `capacity` bytes and copies the stream
// into a new bytes object of its length. Null with r.code output_too_small
// and no error set when the stream needs more room; null with an error set
// when memory ran out.
PyObject* encode_into_new_bytes(int count, const argument_buffer& data, std::size_t capacity,
                                zelto::result& r) {
    void* scratch = std::malloc(capacity == 0 ? 1 : capacity);
    if (scratch == nullptr) return PyErr_NoMemory();
    advise_huge_pages(scratch, capacity);
    {
        const unlocked_if unlocked(data.pinned);
        r = zelto::compress_numbers(static_cast<std::size_t>(count), data.view.buf, scratch,
                                    capacity);
    }
    PyObject* stream = nullptr;
    if (r.code == zelto::status::ok) {
        stream = new_bytes_to_fill(r.bytes);
        if (stream != nullptr) std::memcpy(PyBytes_AS_STRING(stream), scratch, r.bytes);
    }
    std::free(scratch);
    return stream;
}

PyObject* encode_cbf(PyObject*, PyObject* args) {
    PyObject* count_arg = nullptr;
    PyObject* data_arg = nullptr;
    int count = 0;
    argument_buffer data;
    PyObject* stream = nullptr;
    std::size_t worst = 0;
    std::size_t first_try = 0;
    zelto::result r{};

    if (!PyArg_UnpackTuple(args, "encode_cbf", 2, 2, &count_arg, &data_arg) ||
        !parse_count("encode_cbf", count_arg, &count) ||
        !get_buffer("encode_cbf", "data", data_arg, false, items::numbers, data)) {
        return nullptr;
    }
    if (!count_ok("encode_cbf", count)) goto done;
    // 64-bit product: 4 x count overflows a 32-bit size_t.
    if (static_cast<std::uint64_t>(data.view.len) <
        static_cast<std::uint64_t>(count) * number_size) {
        PyErr_Format(zelto_error,
                     "encode_cbf: data is too short for %d values (%zd bytes)",
                     count, data.view.len);
        goto done;
    }
    worst = zelto::max_compressed_size(static_cast<std::size_t>(count));
    if (worst > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
        PyErr_NoMemory();
        goto done;
    }

    // The first try gets two bytes a value, which detector frames (one to
    // two) never outgrow; only a stream that does is encoded again, into
    // the worst case, 7 bytes a value. The area is the allocator's, and
    // the stream is copied once into a result of its length: a result of
    // the area's size, shrunk afterwards, was mapped afresh and faulted on
    // every call (12 ms against 6.3 ms for a 6-Mpixel frame), because the
    // allocator keeps only chunks the size of those freed, and a shrunk
    // one is smaller than the next request.
    first_try = worst < 2 * static_cast<std::size_t>(count) + 64
                    ? worst
                    : 2 * static_cast<std::size_t>(count) + 64;
    stream = encode_into_new_bytes(count, data, first_try, r);
    if (stream == nullptr && !PyErr_Occurred() && first_try != worst) {
        stream = encode_into_new_bytes(count, data, worst, r);
    }
    if (stream == nullptr && !PyErr_Occurred()) {
        // Cannot happen with a worst-case area; never hand out a cut stream.
        PyErr_SetString(PyExc_SystemError, "encode_cbf: stream outgrew its worst-case size");
    }

done:
    release(data);
    return stream;
}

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

PyMethodDef zelto_methods[] = {
    {"decode_cbf", decode_cbf, METH_VARARGS,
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
     ZELTO_LOCK_DOC},
    {"encode_cbf", encode_cbf, METH_VARARGS,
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
     ZELTO_LOCK_DOC},
    {"decode_cbf_into", decode_cbf_into, METH_VARARGS,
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
     ZELTO_LOCK_DOC},
    {nullptr, nullptr, 0, nullptr},
};

const char zelto_doc[] =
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

// Adds zelto.Error to the module, creating the class on first use.
bool add_error(PyObject* module) {
    if (zelto_error == nullptr) {
        // Python 2.7 takes a char*; the name is never written to.
        zelto_error = PyErr_NewException(const_cast<char*>("zelto.Error"),
                                         nullptr, nullptr);
        if (zelto_error == nullptr) return false;
    }
    Py_INCREF(zelto_error);
    // Steals the reference only when it succeeds.
    if (PyModule_AddObject(module, "Error", zelto_error) < 0) {
        Py_DECREF(zelto_error);
        return false;
    }
    return true;
}

bool add_attributes(PyObject* module) {
    return add_error(module) &&
           PyModule_AddStringConstant(module, "__version__", ZELTO_VERSION) == 0;
}

#if PY_MAJOR_VERSION >= 3
PyModuleDef zelto_module = {
    PyModuleDef_HEAD_INIT,
    "zelto",        // m_name
    zelto_doc,      // m_doc
    -1,             // m_size: the state is the process-wide zelto_error
    zelto_methods,  // m_methods
    nullptr,        // m_slots
    nullptr,        // m_traverse
    nullptr,        // m_clear
    nullptr,        // m_free
};
#endif

}  // namespace

#if PY_MAJOR_VERSION >= 3
ZELTO_EXPORT PyObject* PyInit_zelto(void);

PyObject* PyInit_zelto(void) {
    PyObject* module = PyModule_Create(&zelto_module);
    if (module == nullptr) return nullptr;
    if (!add_attributes(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
#else
ZELTO_EXPORT void initzelto(void);

void initzelto(void) {
    // Borrowed; the interpreter reports a failure of add_attributes.
    PyObject* module = Py_InitModule3("zelto", zelto_methods, zelto_doc);
    if (module == nullptr) return;
    add_attributes(module);
}
#endif
