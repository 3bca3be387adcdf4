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

#if PY_MAJOR_VERSION >= 3
// A type of the standard library, imported the first time it is asked for.
// From Python 3.10 on array.array and mmap.mmap are heap types, whose names
// a Python class could take, so they are told by identity.
struct library_type {
    const char* module;
    const char* name;
    PyObject* type;  // null until found, and for good if it cannot be
    bool looked;
};

library_type array_type = {"array", "array", nullptr, false};
library_type mmap_type = {"mmap", "mmap", nullptr, false};

bool is_instance(PyObject* object, library_type& wanted) {
    if (!wanted.looked) {
        wanted.looked = true;
        PyObject* module = PyImport_ImportModule(wanted.module);
        PyObject* type = module ? PyObject_GetAttrString(module, wanted.name) : nullptr;
        Py_XDECREF(module);
        if (type != nullptr && PyType_Check(type)) {
            wanted.type = type;  // kept for the life of the process
        } else {
            Py_XDECREF(type);
            PyErr_Clear();
        }
    }
    return wanted.type != nullptr &&
           PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(wanted.type));
}
#endif

}  // namespace

// Whether the memory an exporter hands out stays put until the buffer is
// released. Only owners known to keep that promise qualify: bytes, which
// never change; bytearray, which refuses to resize while exported; a numpy
// array over its own memory, likewise; and on Python 3 array.array and
// mmap, which refuse to resize or close while exported (on 2.7 they have
// only the old protocol, which holds nothing). A memoryview or a numpy
// array over another's memory is followed to that owner. Anything else
// keeps the lock: ctypes.resize() moves an array's memory whatever is
// exported, and a class's own exporter may hand out anything's. A base
// that cannot be read, or a chain of more than 64, also keeps it.
bool keeps_memory_while_exported(PyObject* exporter) {
    PyObject* current = exporter;
    PyObject* owned = nullptr;  // current, when the walk took a reference to it
    bool kept = false;
    for (int depth = 0; current != nullptr && depth < 64; ++depth) {
        if (PyBytes_Check(current) || PyByteArray_Check(current)
#if PY_MAJOR_VERSION >= 3
            || is_instance(current, array_type) || is_instance(current, mmap_type)
#endif
        ) {
            kept = true;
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
                break;
            }
            if (next == Py_None) {
                Py_DECREF(next);
                kept = true;
                break;
            }
        } else {
            break;
        }
        Py_XDECREF(owned);
        owned = current = next;
    }
    Py_XDECREF(owned);
    return kept;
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

#endif

}  // namespace zelto::python
