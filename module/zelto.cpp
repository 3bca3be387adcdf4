// The zelto extension module: decode_cbf, decode_cbf_into and encode_cbf
// over the codec, for Python 2.7 and Python 3 from one source.
//
// Nothing here may need the C++ runtime (no exceptions, no RTTI, no
// function-local statics, no operator new): some interpreters link
// extensions with the C compiler, and the module must still import there.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zelto/codec.h"

// The build passes it from the VERSION file, the one place setup.py and
// CMake both read.
#ifndef ZELTO_VERSION
#error "ZELTO_VERSION is not defined: build through setup.py or CMake"
#endif

#if PY_MAJOR_VERSION >= 3
// y* takes every C-contiguous bytes-like object and refuses str.
#define ZELTO_DATA_FORMAT "y*"
// help() and inspect.signature() read the signature before the "--" line;
// __doc__ keeps only what follows it.
#define ZELTO_SIGNATURE(text) text "\n--\n\n"
#else
// s* also takes the objects that offer only the old buffer protocol
// (array.array, mmap, buffer).
#define ZELTO_DATA_FORMAT "s*"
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

bool count_ok(const char* function, int count) {
    if (count < 0) {
        PyErr_Format(zelto_error, "%s: count must not be negative", function);
        return false;
    }
    return true;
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

// Decodes with the interpreter lock released: `numbers` must hold 4 x count
// bytes and stay put, which an exported buffer or an unshared new object does.
zelto::result decode_unlocked(int count, const Py_buffer& data, void* numbers) {
    zelto::result r{};
    Py_BEGIN_ALLOW_THREADS
    r = zelto::decompress_numbers(static_cast<std::size_t>(count), data.buf,
                                  static_cast<std::size_t>(data.len), numbers);
    Py_END_ALLOW_THREADS
    return r;
}

// Decoding over its own stream overwrites records before it reads them:
// safe for memory, but the values come out wrong, so it is refused.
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
    int count = 0;
    Py_buffer data;
    PyObject* numbers = nullptr;
    zelto::result r{};

    if (!PyArg_ParseTuple(args, "i" ZELTO_DATA_FORMAT ":decode_cbf", &count,
                          &data)) {
        return nullptr;
    }
    if (!decode_args_ok("decode_cbf", count, data)) goto done;
    if (static_cast<std::size_t>(count) >
        static_cast<std::size_t>(PY_SSIZE_T_MAX) / number_size) {
        PyErr_NoMemory();
        goto done;
    }

    // Decoded straight into the result: one allocation, no copy.
    numbers = PyBytes_FromStringAndSize(
        nullptr, static_cast<Py_ssize_t>(static_cast<std::size_t>(count) * number_size));
    if (numbers == nullptr) goto done;
    r = decode_unlocked(count, data, PyBytes_AS_STRING(numbers));
    if (r.code != zelto::status::ok) {
        Py_CLEAR(numbers);
        raise_truncated("decode_cbf", r, count);
    }

done:
    PyBuffer_Release(&data);
    return numbers;
}

PyObject* decode_cbf_into(PyObject*, PyObject* args) {
    int count = 0;
    Py_buffer data;
    Py_buffer out;
    PyObject* consumed = nullptr;
    zelto::result r{};

    // w* refuses read-only and non-contiguous buffers with a TypeError.
    if (!PyArg_ParseTuple(args, "i" ZELTO_DATA_FORMAT "w*:decode_cbf_into",
                          &count, &data, &out)) {
        return nullptr;
    }
    if (!decode_args_ok("decode_cbf_into", count, data)) goto done;
    // 64-bit product: 4 x count overflows a 32-bit size_t.
    if (static_cast<std::uint64_t>(out.len) <
        static_cast<std::uint64_t>(count) * number_size) {
        PyErr_Format(zelto_error, "decode_cbf_into: out has %zd bytes, %d values need %llu",
                     out.len, count,
                     static_cast<unsigned long long>(static_cast<std::uint64_t>(count) *
                                                     number_size));
        goto done;
    }
    if (overlaps(data, out.buf, static_cast<std::size_t>(count) * number_size)) {
        PyErr_SetString(zelto_error, "decode_cbf_into: out overlaps the stream");
        goto done;
    }

    r = decode_unlocked(count, data, out.buf);
    if (r.code != zelto::status::ok) {
        raise_truncated("decode_cbf_into", r, count);
        goto done;
    }
    consumed = ZELTO_INT_FROM_SIZE(r.bytes);

done:
    PyBuffer_Release(&out);
    PyBuffer_Release(&data);
    return consumed;
}

// Encodes into a scratch area of `capacity` bytes and copies the stream
// into a new bytes object of its length. Null with r.code output_too_small
// and no error set when the stream needs more room; null with an error set
// when memory ran out.
PyObject* encode_into_new_bytes(int count, const Py_buffer& data, std::size_t capacity,
                                zelto::result& r) {
    void* scratch = std::malloc(capacity == 0 ? 1 : capacity);
    if (scratch == nullptr) return PyErr_NoMemory();
    Py_BEGIN_ALLOW_THREADS
    r = zelto::compress_numbers(static_cast<std::size_t>(count), data.buf, scratch, capacity);
    Py_END_ALLOW_THREADS
    PyObject* stream = nullptr;
    if (r.code == zelto::status::ok) {
        stream = PyBytes_FromStringAndSize(static_cast<const char*>(scratch),
                                           static_cast<Py_ssize_t>(r.bytes));
    }
    std::free(scratch);
    return stream;
}

PyObject* encode_cbf(PyObject*, PyObject* args) {
    int count = 0;
    Py_buffer data;
    PyObject* stream = nullptr;
    std::size_t worst = 0;
    std::size_t first_try = 0;
    zelto::result r{};

    if (!PyArg_ParseTuple(args, "i" ZELTO_DATA_FORMAT ":encode_cbf", &count,
                          &data)) {
        return nullptr;
    }
    if (!count_ok("encode_cbf", count)) goto done;
    // 64-bit product: 4 x count overflows a 32-bit size_t.
    if (static_cast<std::uint64_t>(data.len) <
        static_cast<std::uint64_t>(count) * number_size) {
        PyErr_Format(zelto_error,
                     "encode_cbf: data is too short for %d values (%zd bytes)",
                     count, data.len);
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
    PyBuffer_Release(&data);
    return stream;
}

PyMethodDef zelto_methods[] = {
    {"decode_cbf", decode_cbf, METH_VARARGS,
     ZELTO_SIGNATURE("decode_cbf($module, count, data, /)")
     "Decompress a cbf string into a string of numbers"},
    {"encode_cbf", encode_cbf, METH_VARARGS,
     ZELTO_SIGNATURE("encode_cbf($module, count, data, /)")
     "Compress a string of numbers into a cbf string"},
    {"decode_cbf_into", decode_cbf_into, METH_VARARGS,
     ZELTO_SIGNATURE("decode_cbf_into($module, count, data, out, /)")
     "Decompress a cbf string into a buffer of numbers; return the bytes consumed\n\n"
     "If the stream ends early, out may have been partly written."},
    {nullptr, nullptr, 0, nullptr},
};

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
    nullptr,        // m_doc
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
    PyObject* module = Py_InitModule("zelto", zelto_methods);
    if (module == nullptr) return;
    add_attributes(module);
}
#endif
