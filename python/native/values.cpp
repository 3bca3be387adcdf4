/*
 * Hands blocks of raw memory to Python through the buffer protocol and counts each block's users
 * by hand. new_block starts the count at one for its maker, new_values adds one per object, and
 * release_block, called by the maker and by values_dealloc, frees the memory at zero. A maker can
 * therefore drop its share once its Values exist. add_values_type has to run before new_values, as
 * it fills in the type's slots.
 */
#include "values.h"

#include "huge_pages.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <cstring>

namespace zelto::cbf_python {

struct values_block {
    // Changed only with the interpreter lock held, once Values exist.
    std::size_t users;
    unsigned char* memory;
    std::size_t mapped;  // the bytes of its own mapping; 0 for memory from malloc
};

namespace {

struct values_object {
    PyObject_HEAD
    values_block* block;
    // Points into the block at the object's offset, so it is never freed itself.
    void* memory;
    Py_ssize_t size;
    Py_ssize_t item_size;
    // Kept in the object because exported views point at these arrays rather than copying them.
    Py_ssize_t shape[2];
    Py_ssize_t strides[2];
    char format[2];
};

void values_dealloc(PyObject* self) {
    release_block(reinterpret_cast<values_object*>(self)->block);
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
    // The view's reference keeps the object alive, and with it the block, shape, strides and
    // format, until the consumer releases the view.
    Py_INCREF(self);
    view->buf = v->memory;
    view->len = v->size;
    view->readonly = 0;
    view->itemsize = v->item_size;
    view->format = v->format;
    view->ndim = 2;
    view->shape = v->shape;
    // A consumer that did not ask for strides must assume packed rows, which new_values
    // guarantees.
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? v->strides : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

PyBufferProcs values_buffer_procs;

// With no tp_new set, Python code cannot instantiate the type; objects come from new_values.
PyTypeObject values_type = {PyVarObject_HEAD_INIT(nullptr, 0) "zelto_cbf._native.Values"};

}  // namespace

namespace {

using zelto::cbf::huge_page_size;

// `size` bytes of a mapping of their own, in whole huge pages from a huge
// page's start, which the kernel may back with huge pages; null if none.
unsigned char* map_huge_pages(std::size_t size, std::size_t& mapped) noexcept {
    mapped = (size + huge_page_size - 1) / huge_page_size * huge_page_size;
    // The spare page leaves room to align: if the mapping starts a quarter page past a boundary,
    // three quarters are cut from the front and one quarter from the end. The mask below needs a
    // power of two.
    void* area = mmap(nullptr, mapped + huge_page_size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t begin = (start + huge_page_size - 1) & ~(huge_page_size - 1);
    const std::uintptr_t end = start + mapped + huge_page_size;
    // munmap rejects a length of zero, hence both tests. What stays is exactly `mapped` bytes from
    // `begin`, the pair release_block later unmaps.
    if (begin > start) munmap(area, begin - start);
    if (end > begin + mapped) munmap(reinterpret_cast<void*>(begin + mapped), end - begin - mapped);
    zelto::cbf::advise_huge_pages(reinterpret_cast<void*>(begin), mapped);
    return reinterpret_cast<unsigned char*>(begin);
}

}  // namespace

values_block* new_block(std::size_t size, bool own_mapping) noexcept {
    values_block* block = static_cast<values_block*>(std::malloc(sizeof(values_block)));
    if (block == nullptr) return nullptr;
    block->mapped = 0;
    if (own_mapping && size >= huge_page_size) {
        block->memory = map_huge_pages(size, block->mapped);
    } else {
        // malloc(0) may return null, which would read as out of memory below.
        block->memory = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
        if (block->memory != nullptr) zelto::cbf::advise_huge_pages(block->memory, size);
    }
    if (block->memory == nullptr) {
        std::free(block);
        return nullptr;
    }
    block->users = 1;
    return block;
}

unsigned char* block_memory(values_block* block) noexcept { return block->memory; }

void release_block(values_block* block) noexcept {
    if (block == nullptr || --block->users != 0) return;
    // A nonzero `mapped` is what tells a mapping from malloc's memory.
    if (block->mapped != 0) {
        munmap(block->memory, block->mapped);
    } else {
        std::free(block->memory);
    }
    std::free(block);
}

PyObject* new_values(values_block* block, std::size_t offset, std::size_t rows,
                     std::size_t columns, std::size_t item_size, const char* format) {
    values_object* v = PyObject_New(values_object, &values_type);
    if (v == nullptr) return nullptr;
    // Counted only once the object exists, so a failure leaves the caller's count unchanged.
    ++block->users;
    v->block = block;
    v->memory = block->memory + offset;
    v->item_size = static_cast<Py_ssize_t>(item_size);
    v->shape[0] = static_cast<Py_ssize_t>(rows);
    v->shape[1] = static_cast<Py_ssize_t>(columns);
    v->strides[1] = v->item_size;
    // Rows lie end to end: 3 rows of 5 four-byte values give strides of 20 and 4 and a size of 60.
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
    // PyModule_AddObject takes over a reference only on success, so the failure path drops it
    // here.
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        Py_DECREF(type);
        return false;
    }
    return true;
}

}  // namespace zelto::cbf_python
