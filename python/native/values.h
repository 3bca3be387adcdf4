// Values: a section's decoded values, in memory this extension allocated,
// lent to Python through the buffer protocol, writable, as a 2-D array of
// the element type to a consumer that asks for a shape and format (numpy),
// as plain bytes to any other. numpy.asarray wraps it with no copy.
//
// The memory is a block, which may hold the values of several sections
// (of one file, or of a batch's small files): a read that keeps its frames
// then maps memory once a block rather than once a frame, which a process
// of many threads pays for dearly (each mapping and unmapping stops every
// thread's use of the address space). The block goes with its last Values.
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

struct values_block;

// A block of `size` bytes, with one user, its maker; null when memory ran
// out. May be called without the interpreter lock. With `own_mapping`, a
// block of a huge page or more is mapped on its own, in huge pages where
// the kernel gives them (two faults for 4 MB rather than a thousand): for
// values that are kept, which fresh memory must hold anyway. Without, the
// allocator's memory, which it hands round again once freed.
values_block* new_block(std::size_t size, bool own_mapping) noexcept;
unsigned char* block_memory(values_block* block) noexcept;
// Drops a user; the last frees the block. With the interpreter lock held
// once Values of the block exist.
void release_block(values_block* block) noexcept;

// A Values object over `rows` x `columns` values of `item_size` bytes at
// `offset` in `block`, a user of the block; null, with MemoryError set,
// when it cannot be had. `format` is the buffer protocol's item format
// ("b", "B", "h", "H", "i", "I").
PyObject* new_values(values_block* block, std::size_t offset, std::size_t rows,
                     std::size_t columns, std::size_t item_size, const char* format);

}  // namespace zelto::cbf_python

#endif
