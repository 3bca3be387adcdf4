// zelto_cbf._native: the package's private extension over the native CBF
// library's C API (zelto/cbf.h). Every read of a file is one call here,
// which lets the interpreter lock go once, over memory the library or this
// extension allocated, or caller memory that module/arguments.cpp's rule
// (the zelto module's own) says stays put.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "failures.h"
#include "reading.h"
#include "values.h"
#include "writing.h"

#include <zelto/cbf.h>

#define ZELTO_EXPORT extern "C" __attribute__((visibility("default")))

namespace zelto::cbf_python {
namespace {

PyMethodDef native_methods[] = {
    {"read", read, METH_VARARGS, nullptr},
    {"read_batch", read_batch, METH_VARARGS, nullptr},
    {"check_batch", check_batch, METH_VARARGS, nullptr},
    {"decode_many", decode_many, METH_VARARGS, nullptr},
    {"decode_into", decode_into, METH_VARARGS, nullptr},
    {"first_section", first_section, METH_VARARGS, nullptr},
    {"allowed_size", allowed_size, METH_VARARGS, nullptr},
    {"has_compression", has_compression, METH_VARARGS, nullptr},
    {"write", write, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

bool add_attributes(PyObject* module) {
    return find_cbf_error() && add_values_type(module) && add_sections_type(module) &&
           PyModule_AddStringConstant(module, "library_version", zelto_cbf_version()) == 0;
}

#if PY_MAJOR_VERSION >= 3
PyModuleDef native_module = {
    PyModuleDef_HEAD_INIT, "zelto_cbf._native", nullptr, -1, native_methods,
    nullptr,               nullptr,             nullptr, nullptr,
};
#endif

}  // namespace
}  // namespace zelto::cbf_python

#if PY_MAJOR_VERSION >= 3
ZELTO_EXPORT PyObject* PyInit__native(void);

PyObject* PyInit__native(void) {
    PyObject* module = PyModule_Create(&zelto::cbf_python::native_module);
    if (module == nullptr) return nullptr;
    if (!zelto::cbf_python::add_attributes(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
#else
ZELTO_EXPORT void init_native(void);

void init_native(void) {
    PyObject* module =
        Py_InitModule3("zelto_cbf._native", zelto::cbf_python::native_methods, nullptr);
    if (module == nullptr) return;
    zelto::cbf_python::add_attributes(module);
}
#endif
