// A frame written as a CBF file by the native writer: to a path, whole or
// not at all, or to bytes.
#ifndef ZELTO_CBF_NATIVE_WRITING_H
#define ZELTO_CBF_NATIVE_WRITING_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zelto::cbf_python {

PyObject* write(PyObject* module, PyObject* args);

}  // namespace zelto::cbf_python

#endif
