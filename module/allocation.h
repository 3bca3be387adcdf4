// The areas the functions fill: results as bytes objects written in place,
// and the advice that backs large areas with huge pages. Inline, as every
// call allocates its result through it.
#ifndef ZELTO_MODULE_ALLOCATION_H
#define ZELTO_MODULE_ALLOCATION_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zelto::python {

// A fresh mapping faults on the first write of every 4-kB page: a 25-MB
// result took 6000 faults a call whenever the allocator mapped it afresh,
// which it does for every area above its mapping threshold (32 MB at
// most) and for first calls. On Linux the kernel can back an area with
// 2-MB pages instead, one fault each, but in its common "madvise" mode
// only where asked, as numpy asks for its large arrays. Elsewhere, and for
// small areas, nothing changes.
constexpr std::size_t huge_page_size = std::size_t{2} << 20;
constexpr std::size_t huge_pages_from = 2 * huge_page_size;

inline void advise_huge_pages(void* area, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size < huge_pages_from) return;
    // Only whole huge pages can be backed by one; the advice needs a
    // page-aligned start, which a huge page's is.
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t begin = (start + huge_page_size - 1) & ~(huge_page_size - 1);
    const std::uintptr_t end = (start + size) & ~(huge_page_size - 1);
    // A hint: a kernel without transparent huge pages refuses it, and the
    // area works as before.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)area;
    (void)size;
#endif
}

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
