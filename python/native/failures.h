// A failure of the C API raised as the Python exception the library has
// always raised for it: CBFError for a fault in a file, OSError (with its
// errno, and the file's name where there is one) for a system call,
// ImportError for a compression this build lacks, MemoryError, ValueError.
#ifndef ZELTO_CBF_NATIVE_FAILURES_H
#define ZELTO_CBF_NATIVE_FAILURES_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <zelto/cbf.h>

#include <cstddef>

namespace zelto::cbf_python {

// Room for any message the C API writes: a few lines' worth, cut there.
constexpr std::size_t message_room = 4096;

// The whole message a call's options asked for, freed with it: the text
// the caller's room held otherwise.
struct whole_message {
    char* text = nullptr;
    whole_message() = default;
    whole_message(const whole_message&) = delete;
    whole_message& operator=(const whole_message&) = delete;
    ~whole_message() { zelto_cbf_free_memory(text); }
    const char* or_cut(const char* cut) const { return text != nullptr ? text : cut; }
};

// Finds zelto_cbf.errors.CBFError; false with an exception set.
bool find_cbf_error();

// Raises the exception for `code`; returns null. `prefix`, when given, is
// the name the C API put before the message ("name: "), taken off again:
// the package puts the name as Python writes it. `filename` (may be null)
// is the OSError's.
PyObject* raise_failure(int code, const char* message, int error_number, const char* prefix,
                        PyObject* filename);

}  // namespace zelto::cbf_python

#endif
