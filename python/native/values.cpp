#include "values.h"

#include "allocation.h"

#include <cstdlib>
#include <cstring>

namespace zelto::cbf_python {
namespace {

struct values_object {
    PyObject_HEAD
    void* memory;
    Py_ssize_t size;
    Py_ssize_t item_size;
    Py_ssize_t shape[2];
    Py_ssize_t strides[2];
    char format[2];
};

void values_dealloc(PyObject* self) {
    free_values(reinterpret_cast<values_object*>(self)->memory);
    Py_TYPE(self)->tp_free(self);
}

int values_get_buffer(PyObject* self, Py_buffer* view, int flags) {
    values_object* v = reinterpret_cast<values_object*>(self);
    // A consumer that asks for no shape, or for a shape without the item
    // format, gets the bytes: a shape in items of more than a byte means
    // nothing without the format.
    if ((flags & PyBUF_ND) != PyBUF_ND || (flags & PyBUF_FORMAT) != PyBUF_FORMAT) {
        return PyBuffer_FillInfo(view, self, v->memory, v->size, 0, flags);
    }
    view->obj = self;
    Py_INCREF(self);
    view->buf = v->memory;
    view->len = v->size;
    view->readonly = 0;
    view->itemsize = v->item_size;
    view->format = v->format;
    view->ndim = 2;
    view->shape = v->shape;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? v->strides : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

PyBufferProcs values_buffer_procs;

PyTypeObject values_type = {PyVarObject_HEAD_INIT(nullptr, 0) "zelto_cbf._native.Values"};

}  // namespace

void* allocate_values(std::size_t size) noexcept {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory != nullptr) zelto::python::advise_huge_pages(memory, size);
    return memory;
}

void free_values(void* memory) noexcept { std::free(memory); }

PyObject* new_values(void* memory, std::size_t rows, std::size_t columns, std::size_t item_size,
                     const char* format) {
    values_object* v = PyObject_New(values_object, &values_type);
    if (v == nullptr) {
        free_values(memory);
        return nullptr;
    }
    v->memory = memory;
    v->item_size = static_cast<Py_ssize_t>(item_size);
    v->shape[0] = static_cast<Py_ssize_t>(rows);
    v->shape[1] = static_cast<Py_ssize_t>(columns);
    v->strides[1] = v->item_size;
    v->strides[0] = v->item_size * v->shape[1];
    v->size = v->strides[0] * v->shape[0];
    v->format[0] = format[0];
    v->format[1] = '\0';
    return reinterpret_cast<PyObject*>(v);
}

bool add_values_type(PyObject* module) {
    values_buffer_procs.bf_getbuffer = values_get_buffer;
    values_type.tp_basicsize = sizeof(values_object);
    values_type.tp_dealloc = values_dealloc;
    values_type.tp_as_buffer = &values_buffer_procs;
    values_type.tp_flags = Py_TPFLAGS_DEFAULT
#if PY_MAJOR_VERSION < 3
                           | Py_TPFLAGS_HAVE_NEWBUFFER
#endif
        ;
    values_type.tp_doc = "A section's decoded values, lent through the buffer protocol.";
    return add_type(module, "Values", &values_type);
}

bool add_type(PyObject* module, const char* name, PyTypeObject* type) {
    if (PyType_Ready(type) < 0) return false;
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        Py_DECREF(type);
        return false;
    }
    return true;
}

}  // namespace zelto::cbf_python
