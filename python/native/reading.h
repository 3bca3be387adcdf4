// The reads: a whole file in one call with the interpreter lock let go
// once, a section decoded into a caller's array, the first section of a
// file's head, and how far a file's headers let it grow.
#ifndef ZELTO_CBF_NATIVE_READING_H
#define ZELTO_CBF_NATIVE_READING_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zelto::cbf_python {

// Readies the Sections type (an image read with its sections checked and
// not decoded, kept for decode_into) and adds it to the module.
bool add_sections_type(PyObject* module);

PyObject* read(PyObject* module, PyObject* args);
PyObject* read_batch(PyObject* module, PyObject* args);
PyObject* check_batch(PyObject* module, PyObject* args);
PyObject* decode_into(PyObject* module, PyObject* args);
PyObject* decode_many(PyObject* module, PyObject* args);
PyObject* first_section(PyObject* module, PyObject* args);
PyObject* allowed_size(PyObject* module, PyObject* args);
PyObject* has_compression(PyObject* module, PyObject* args);

}  // namespace zelto::cbf_python

#endif
