// Values: memory this extension allocated (a section's decoded values),
// lent to Python through the buffer protocol, writable, as a 2-D array of
// the element type to a consumer that asks for a shape and format (numpy),
// as plain bytes to any other. numpy.frombuffer wraps it with no copy.
#ifndef ZELTO_CBF_NATIVE_VALUES_H
#define ZELTO_CBF_NATIVE_VALUES_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

namespace zelto::cbf_python {

// Readies `type` and adds it to the module as `name`; false with an
// exception set.
bool add_type(PyObject* module, const char* name, PyTypeObject* type);

// Readies the Values type and adds it to the module.
bool add_values_type(PyObject* module);

// Memory of `size` bytes for values of `item_size` bytes, `rows` x
// `columns` of them: taken with the interpreter lock released, wrapped in
// a Values object once it is held again. Null when it cannot be had.
void* allocate_values(std::size_t size) noexcept;
void free_values(void* memory) noexcept;

// A Values object that owns `memory` (from allocate_values) from now on,
// also when it fails (null, with MemoryError set). `format` is the buffer
// protocol's item format ("b", "B", "h", "H", "i", "I").
PyObject* new_values(void* memory, std::size_t rows, std::size_t columns,
                     std::size_t item_size, const char* format);

}  // namespace zelto::cbf_python

#endif
