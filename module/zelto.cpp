// The zelto extension module: decode_cbf, decode_cbf_into and encode_cbf
// over the codec, for Python 2.7 and Python 3 from one source, and the
// module's creation. The arguments are converted as arguments.h says, the
// results allocated as allocation.h does; the help texts are docstrings.h.
//
// Nothing in the module may need the C++ runtime (no exceptions, no RTTI, no
// function-local statics, no operator new): some interpreters link
// extensions with the C compiler, and the module must still import there.
#include "allocation.h"
#include "arguments.h"
#include "docstrings.h"
#include "unlocked.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zelto/codec.h"

// The build passes it from the VERSION file, the one place setup.py and
// CMake both read.
#ifndef ZELTO_VERSION
#error "ZELTO_VERSION is not defined: build through setup.py or CMake"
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

namespace zelto::python {
namespace {

// Held for the life of the process, like the module itself; the module's
// dict holds a second reference under the name "Error".
PyObject* zelto_error = nullptr;

// Each function's name, as the method table gives it to Python and as its
// messages begin.
constexpr char decode_cbf_name[] = "decode_cbf";
constexpr char decode_cbf_into_name[] = "decode_cbf_into";
constexpr char encode_cbf_name[] = "encode_cbf";
constexpr char releases_lock_over_name[] = "_releases_lock_over";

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

// Whether the buffer argument `name` holds the 4 x count bytes of `count`
// numbers; raises zelto.Error if not. The product is taken in 64 bits:
// 4 x count overflows a 32-bit size_t.
bool holds_numbers(const char* function, const char* name, const Py_buffer& buffer,
                   int count) {
    const std::uint64_t needed = static_cast<std::uint64_t>(count) * number_size;
    if (static_cast<std::uint64_t>(buffer.len) >= needed) return true;
    PyErr_Format(zelto_error, "%s: %s has %zd bytes, %d values need %llu", function, name,
                 buffer.len, count, static_cast<unsigned long long>(needed));
    return false;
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

// Decodes into `numbers`, which holds 4 x count bytes, letting the lock go
// only if `unlock`; raises zelto.Error if the stream ends first.
bool decode(const char* function, int count, const Py_buffer& data, void* numbers,
            bool unlock, std::size_t& consumed) {
    zelto::result r{};
    {
        const unlocked_if unlocked(unlock);
        r = zelto::decompress_numbers(static_cast<std::size_t>(count), data.buf,
                                      static_cast<std::size_t>(data.len), numbers);
    }
    if (r.code != zelto::status::ok) {
        PyErr_Format(zelto_error, "%s: stream ended after %zd of %d values", function,
                     static_cast<Py_ssize_t>(r.values), count);
        return false;
    }
    consumed = r.bytes;
    return true;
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

PyObject* decode_cbf(PyObject*, PyObject* args) {
    const char* const function = decode_cbf_name;
    PyObject* count_arg = nullptr;
    PyObject* data_arg = nullptr;
    int count = 0;
    argument_buffer data;
    if (!PyArg_UnpackTuple(args, function, 2, 2, &count_arg, &data_arg) ||
        !parse_count(function, count_arg, &count) ||
        !get_buffer(function, "data", data_arg, false, items::bytes_of_any_format, data) ||
        !decode_args_ok(function, count, data.view)) {
        return nullptr;
    }
    if (static_cast<std::size_t>(count) >
        static_cast<std::size_t>(PY_SSIZE_T_MAX) / number_size) {
        return PyErr_NoMemory();
    }

    // Decoded straight into the result: one allocation, no copy.
    PyObject* numbers = new_bytes_to_fill(static_cast<std::size_t>(count) * number_size);
    std::size_t consumed = 0;
    if (numbers != nullptr &&
        !decode(function, count, data.view, PyBytes_AS_STRING(numbers), data.pinned, consumed)) {
        Py_CLEAR(numbers);
    }
    return numbers;
}

PyObject* decode_cbf_into(PyObject*, PyObject* args) {
    const char* const function = decode_cbf_into_name;
    PyObject* count_arg = nullptr;
    PyObject* data_arg = nullptr;
    PyObject* out_arg = nullptr;
    int count = 0;
    argument_buffer data;
    argument_buffer out;
    if (!PyArg_UnpackTuple(args, function, 3, 3, &count_arg, &data_arg, &out_arg) ||
        !parse_count(function, count_arg, &count) ||
        !get_buffer(function, "data", data_arg, false, items::bytes_of_any_format, data) ||
        !get_buffer(function, "out", out_arg, true, items::numbers, out) ||
        !decode_args_ok(function, count, data.view) ||
        !holds_numbers(function, "out", out.view, count)) {
        return nullptr;
    }
    if (overlaps(data.view, out.view.buf, static_cast<std::size_t>(count) * number_size)) {
        PyErr_Format(zelto_error, "%s: out overlaps the stream", function);
        return nullptr;
    }
    std::size_t consumed = 0;
    if (!decode(function, count, data.view, out.view.buf, data.pinned && out.pinned, consumed)) {
        return nullptr;
    }
    return ZELTO_INT_FROM_SIZE(consumed);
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
    const char* const function = encode_cbf_name;
    PyObject* count_arg = nullptr;
    PyObject* data_arg = nullptr;
    int count = 0;
    argument_buffer data;
    if (!PyArg_UnpackTuple(args, function, 2, 2, &count_arg, &data_arg) ||
        !parse_count(function, count_arg, &count) ||
        !get_buffer(function, "data", data_arg, false, items::numbers, data) ||
        !count_ok(function, count) || !holds_numbers(function, "data", data.view, count)) {
        return nullptr;
    }
    const std::size_t worst = zelto::max_compressed_size(static_cast<std::size_t>(count));
    if (worst > static_cast<std::size_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();

    // The first try gets two bytes a value, which detector frames (one to
    // two) never outgrow; only a stream that does is encoded again, into
    // the worst case, 7 bytes a value. The area is the allocator's, and
    // the stream is copied once into a result of its length: a result of
    // the area's size, shrunk afterwards, was mapped afresh and faulted on
    // every call (12 ms against 6.3 ms for a 6-Mpixel frame), because the
    // allocator keeps only chunks the size of those freed, and a shrunk
    // one is smaller than the next request.
    const std::size_t two_a_value = 2 * static_cast<std::size_t>(count) + 64;
    const std::size_t first_try = worst < two_a_value ? worst : two_a_value;
    zelto::result r{};
    PyObject* stream = encode_into_new_bytes(count, data, first_try, r);
    if (stream == nullptr && !PyErr_Occurred() && first_try != worst) {
        stream = encode_into_new_bytes(count, data, worst, r);
    }
    if (stream == nullptr && !PyErr_Occurred()) {
        // Cannot happen with a worst-case area; never hand out a cut stream.
        PyErr_Format(PyExc_SystemError, "%s: stream outgrew its worst-case size", function);
    }
    return stream;
}

// Whether a call lets go of the interpreter lock over the memory of
// `object`, taken as a stream is: private, for the module's own tests, which
// cannot see the lock any other way than by racing it.
PyObject* releases_lock_over(PyObject*, PyObject* object) {
    argument_buffer buffer;
    if (!get_buffer(releases_lock_over_name, "object", object, false,
                    items::bytes_of_any_format, buffer)) {
        return nullptr;
    }
    return PyBool_FromLong(buffer.pinned);
}

PyMethodDef zelto_methods[] = {
    {decode_cbf_name, decode_cbf, METH_VARARGS, decode_cbf_doc},
    {encode_cbf_name, encode_cbf, METH_VARARGS, encode_cbf_doc},
    {decode_cbf_into_name, decode_cbf_into, METH_VARARGS, decode_cbf_into_doc},
    {releases_lock_over_name, releases_lock_over, METH_O, nullptr},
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
    nullptr,        // m_doc: the module has no documentation string
    -1,             // m_size: the state is the process-wide zelto_error
    zelto_methods,  // m_methods
    nullptr,        // m_slots
    nullptr,        // m_traverse
    nullptr,        // m_clear
    nullptr,        // m_free
};
#endif

}  // namespace
}  // namespace zelto::python

#if PY_MAJOR_VERSION >= 3
ZELTO_EXPORT PyObject* PyInit_zelto(void);

PyObject* PyInit_zelto(void) {
    PyObject* module = PyModule_Create(&zelto::python::zelto_module);
    if (module == nullptr) return nullptr;
    if (!zelto::python::add_attributes(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
#else
ZELTO_EXPORT void initzelto(void);

void initzelto(void) {
    // Borrowed; the interpreter reports a failure of add_attributes.
    PyObject* module = Py_InitModule3("zelto", zelto::python::zelto_methods, nullptr);
    if (module == nullptr) return;
    zelto::python::add_attributes(module);
}
#endif
