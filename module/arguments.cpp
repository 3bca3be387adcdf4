// What only some calls reach of the argument checks: the messages for an
// object that lends no contiguous buffer and for a buffer of the wrong
// items, which exporters keep their memory while the interpreter lock is
// let go, and Python 2.7's rules for its old buffers.
#include "arguments.h"

#include <cstring>

namespace zelto::python {

void raise_not_a_buffer(const char* function, const char* name, PyObject* object,
                        bool writable) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // An object that lends its memory once strides are allowed is a buffer
    // the call cannot use as it is; any other refusal (not a buffer at all,
    // a closed mmap, no memory) is the exporter's to tell.
    Py_buffer strided;
    if (PyObject_GetBuffer(object, &strided, PyBUF_FULL_RO) != 0) {
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
        return;
    }
    PyBuffer_Release(&strided);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_Format(PyExc_TypeError, "%s: %s must be a %scontiguous buffer, not %.200s", function,
                 name, writable ? "writable " : "", Py_TYPE(object)->tp_name);
}

void raise_wrong_items(const char* function, const char* name, const char* format,
                       Py_ssize_t item_size) {
    PyErr_Format(PyExc_TypeError,
                 "%s: %s has items of format '%.100s' and size %zd; it takes bytes or 4-byte "
                 "little-endian integers (format 'B', 'b', 'c', 'i', 'I', '<i' or '<I')",
                 function, name, format, item_size);
}

namespace {

// The extension type called `name` that the type of `object` is or derives
// from. Only a type written in C counts: a Python class can take any name.
PyTypeObject* builtin_base(PyObject* object, const char* name) {
    for (PyTypeObject* type = Py_TYPE(object); type != nullptr; type = type->tp_base) {
        const bool written_in_c = !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE);
        if (written_in_c && std::strcmp(type->tp_name, name) == 0) return type;
    }
    return nullptr;
}

// Whether the type of `object` is or derives from ctypes' base type, by
// its name: written in C, a heap type from Python 3.13 on, with the same
// name. A Python class of that name only keeps the lock over its buffer.
bool is_ctypes_object(PyObject* object) {
    for (PyTypeObject* type = Py_TYPE(object); type != nullptr; type = type->tp_base) {
        if (std::strcmp(type->tp_name, "_ctypes._CData") == 0) return true;
    }
    return false;
}

}  // namespace

// ctypes.resize() moves the memory of a ctypes object that owns it, however
// many buffers of it are exported, and so it moves the memory of whatever
// rests on it: a memoryview, a numpy array and the arrays over those. The
// chain of bases is walked while its objects are known; an attribute that
// cannot be read, or a chain of more than 64, counts as movable, which only
// keeps the lock.
bool rests_on_ctypes_memory(PyObject* exporter) {
    PyObject* current = exporter;
    PyObject* owned = nullptr;  // current, when the walk took a reference to it
    bool movable = false;
    for (int depth = 0; current != nullptr && current != Py_None; ++depth) {
        if (depth == 64 || is_ctypes_object(current)) {
            movable = true;
            break;
        }
        PyObject* next = nullptr;
        if (PyMemoryView_Check(current)) {
            next = PyMemoryView_GET_BASE(current);
            Py_XINCREF(next);
        } else if (builtin_base(current, "numpy.ndarray") != nullptr) {
            next = PyObject_GetAttrString(current, "base");
            if (next == nullptr) {
                PyErr_Clear();
                movable = true;
                break;
            }
        } else {
            break;
        }
        Py_XDECREF(owned);
        owned = current = next;
    }
    Py_XDECREF(owned);
    return movable;
}

#if PY_MAJOR_VERSION < 3
namespace {

// The value of `array_type`'s own attribute, read by its C getter: a
// subclass may override the attribute with Python code, which could lie, or
// empty an array whose memory the call already holds without a lock on it.
PyObject* own_attribute(PyTypeObject* array_type, PyObject* object, const char* name) {
    // Python 2.7's array module never readies its type: the interpreter does
    // on the first attribute lookup on an array, and until then the type has
    // no dict to read.
    if (array_type->tp_dict == nullptr && PyType_Ready(array_type) < 0) return nullptr;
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

}  // namespace

bool get_old_buffer(const char* function, const char* name, PyObject* object, bool writable,
                    items wanted, argument_buffer& buffer) {
    if (!PyArg_Parse(object, writable ? "w*" : "s*", &buffer.view)) return false;
    buffer.held = true;
    buffer.pinned = false;
    PyTypeObject* array_type = builtin_base(object, "array.array");
    if (wanted == items::numbers && array_type != nullptr &&
        !old_array_items_ok(function, name, array_type, object)) {
        buffer.release();
        return false;
    }
    return true;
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

}  // namespace zelto::python
