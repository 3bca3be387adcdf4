// What only some calls reach of the argument checks: the messages for an
// object that lends no contiguous buffer and for a buffer of the wrong
// items, which exporters keep their memory while the interpreter lock is
// let go, and Python 2.7's rules for its old buffers.
#include "arguments.h"

#include <cstdint>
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

// Whether `object` is exactly of the type written in C called `name`. Only
// a type that Python code can neither make nor rename counts: a class can
// take any name, even a dotted one. Before Python 3.10 that is a static
// type; from 3.10 on it is an immutable one, which every static type is, as
// array.array and mmap.mmap are (heap types there), and no class statement
// makes.
bool is_exactly(PyObject* object, const char* name) {
    PyTypeObject* type = Py_TYPE(object);
#ifdef Py_TPFLAGS_IMMUTABLETYPE
    const bool written_in_c = PyType_HasFeature(type, Py_TPFLAGS_IMMUTABLETYPE);
#else
    const bool written_in_c = !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE);
#endif
    return written_in_c && std::strcmp(type->tp_name, name) == 0;
}

// Owners whose memory stays put while an export of it is held: bytes never
// change, bytearray refuses to resize and, on Python 3, array.array to
// resize and mmap to close (on 2.7 those two have only the old protocol);
// zelto_cbf's decoded values (the frames read_cbf gives lie over them)
// never move or shrink while the object lives. Exact types only: from
// Python 3.12 a subclass may hand out another object's memory through
// __buffer__.
bool holds_still_while_exported(PyObject* object) {
    return PyBytes_CheckExact(object) || PyByteArray_CheckExact(object) ||
           is_exactly(object, "zelto_cbf._native.Values")
#if PY_MAJOR_VERSION >= 3
           || is_exactly(object, "array.array") || is_exactly(object, "mmap.mmap")
#endif
        ;
}

// The head of a numpy array as numpy lays out PyArrayObject_fields, which
// its headers read inline in every extension built on them (PyArray_BASE,
// PyArray_FLAGS), so it cannot change. The module reads it rather than
// linking numpy; the array's `base` attribute is no answer, as a subclass
// can override it.
struct numpy_array_head {
    PyObject_HEAD
    char* data;
    int nd;
    Py_intptr_t* dimensions;
    Py_intptr_t* strides;
    PyObject* base;
    PyObject* descr;
    int flags;
};
constexpr int numpy_owns_its_data = 0x0004;  // NPY_ARRAY_OWNDATA

// `object` as a numpy array, if it is exactly numpy.ndarray. A subclass
// (np.memmap, any class) is not taken: its memory is whatever it rests on,
// and memmap's mmap closes whatever arrays lie over it.
const numpy_array_head* exact_numpy_array(PyObject* object) {
    if (!is_exactly(object, "numpy.ndarray") ||
        Py_TYPE(object)->tp_basicsize < static_cast<Py_ssize_t>(sizeof(numpy_array_head))) {
        return nullptr;
    }
    return reinterpret_cast<const numpy_array_head*>(object);
}

// Whether the memory of `part` lies within that of `whole`.
bool lies_within(const Py_buffer& part, const Py_buffer& whole) {
    const auto begin = reinterpret_cast<std::uintptr_t>(part.buf);
    const auto whole_begin = reinterpret_cast<std::uintptr_t>(whole.buf);
    return part.len == 0 ||
           (begin >= whole_begin && part.len <= whole.len &&
            begin - whole_begin <= static_cast<std::uintptr_t>(whole.len - part.len));
}

}  // namespace

// Whether the memory of `buffer` stays put until it is released. Its owner
// is found from the exporter the buffer protocol reports, by C fields that
// Python code can neither answer nor change:
//   - a memoryview holds an export of the object under it, and cannot be
//     released while the call holds an export of the view;
//   - an exact numpy array rests on its base (another array, numpy's own
//     memoryview over a buffer, anything else) by a reference alone.
// The owner must hold still while exported, or be an exact numpy array that
// owns its data. Past a numpy array no export holds the owner for the call
// (numpy's memoryview can be released: `array.base.release()`), so the call
// takes an export of its own, of memory that holds the buffer's, or a
// reference to the array that owns the data. Such an array's data moves
// only by numpy's unchecked operations, resize(refcheck=False) and an
// assignment to `data`. Anything else keeps the lock: ctypes.resize() moves
// an array's memory whatever is exported, and a class's __buffer__ may hand
// out anything's; so does a chain of more than 64 links.
bool pin_memory(argument_buffer& buffer) {
    PyObject* current = buffer.view.obj;
    bool exported_for_the_call = true;
    for (int depth = 0; current != nullptr && depth < 64; ++depth) {
        if (holds_still_while_exported(current)) {
            if (exported_for_the_call) return true;
            PyObject* owner = PyMemoryView_FromObject(current);
            if (owner == nullptr) {
                PyErr_Clear();
                return false;
            }
            if (!lies_within(buffer.view, *PyMemoryView_GET_BUFFER(owner))) {
                Py_DECREF(owner);
                return false;
            }
            buffer.owner = owner;
            return true;
        }
        if (PyMemoryView_Check(current)) {
            current = PyMemoryView_GET_BASE(current);
            continue;
        }
        const numpy_array_head* array = exact_numpy_array(current);
        if (array == nullptr) return false;
        if ((array->flags & numpy_owns_its_data) != 0) {
            if (!exported_for_the_call) {
                Py_INCREF(current);
                buffer.owner = current;
            }
            return true;
        }
        current = array->base;
        exported_for_the_call = false;
    }
    return false;
}

#if PY_MAJOR_VERSION < 3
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
