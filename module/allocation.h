// The areas the functions fill: results as bytes objects written in place,
// and the advice that backs large areas with huge pages. Inline, as every
// call allocates its result through it.
#ifndef ZELTO_MODULE_ALLOCATION_H
#define ZELTO_MODULE_ALLOCATION_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "huge_pages.h"  // the native CBF library's, in cbf/src

namespace zelto::python {

// Results of 4 MB and more ask for huge pages, as the native library's
// large areas do (cbf/src/huge_pages.h says why).
using zelto::cbf::advise_huge_pages;
using zelto::cbf::huge_page_size;

// A bytes object of `size` bytes to be filled, its large interior in huge
// pages where the kernel gives them. Null, with MemoryError set, when it
// cannot be had.
inline PyObject* new_bytes_to_fill(std::size_t size) {
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (bytes != nullptr) advise_huge_pages(PyBytes_AS_STRING(bytes), size);
    return bytes;
}

}  // namespace zelto::python

#endif
