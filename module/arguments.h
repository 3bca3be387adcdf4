// The functions' arguments as the codec takes them: a count as a C int, and
// buffers as contiguous memory, with the item formats a number array may
// have and whether the memory stays put while the interpreter lock is let go.
//
// What every call runs is inline here: out of line, it cost a 16-value call
// about 70 instructions, a third of the module's own. What only some calls
// reach (a refusal's message, Python 2.7's old buffers) is in arguments.cpp.
#ifndef ZELTO_MODULE_ARGUMENTS_H
#define ZELTO_MODULE_ARGUMENTS_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <climits>
#include <cstring>

namespace zelto::python {

// Takes ints and objects with __index__ (numpy integers, Python 2 longs),
// and refuses float, Decimal and Fraction: the "i" argument format of
// Python 2.7 and 3.6-3.9 took anything with __int__ and truncated it.
// `function` names the caller in the messages.
inline bool parse_count(const char* function, PyObject* object, int* count) {
    if (!PyIndex_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s: count must be an integer, not %.200s", function,
                     Py_TYPE(object)->tp_name);
        return false;
    }
    const Py_ssize_t value = PyNumber_AsSsize_t(object, PyExc_OverflowError);
    if (value == -1 && PyErr_Occurred()) return false;
    if (value < INT_MIN || value > INT_MAX) {
        PyErr_Format(PyExc_OverflowError, "%s: count %zd does not fit a C int", function,
                     value);
        return false;
    }
    *count = static_cast<int>(value);
    return true;
}

// A buffer argument, given back when it goes out of scope. `pinned` says
// that its memory stays put while the interpreter lock is released (see
// pin_memory); `owner` is what the call holds of the memory's owner when
// the exporter alone does not hold it. On Python 2.7 an object with only
// the old protocol can be emptied, resized or closed meanwhile.
struct argument_buffer {
    Py_buffer view;
    PyObject* owner = nullptr;
    bool held = false;
    bool pinned = false;

    argument_buffer() = default;
    ~argument_buffer() { release(); }
    argument_buffer(const argument_buffer&) = delete;
    argument_buffer& operator=(const argument_buffer&) = delete;

    void release() {
        Py_CLEAR(owner);
        if (held) PyBuffer_Release(&view);
        held = false;
        pinned = false;
    }
};

// Which items a buffer argument may hold.
enum class items { bytes_of_any_format, numbers };

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool host_is_little_endian = true;
#else
constexpr bool host_is_little_endian = false;
#endif

// Number arrays are little-endian int32 bytes, so a buffer may hold plain
// bytes or 4-byte little-endian integers of either sign (uint32 keeps its
// bits: a round trip stays exact). Anything else would be read as wrong
// numbers or written with int32 bytes where the caller expects floats,
// int64 or big-endian values. No format means bytes.
inline bool items_are_numbers(const char* format, Py_ssize_t item_size) {
    if (format == nullptr) return true;
    char order = '@';
    if (*format != '\0' && std::strchr("@=<>!", *format) != nullptr) order = *format++;
    if (format[0] == '\0' || format[1] != '\0') return false;
    switch (format[0]) {
        case 'B':
        case 'b':
        case 'c':
            return item_size == 1;
        case 'i':
        case 'I':
        case 'l':  // 4 bytes only in the standard sizes, or where long is
        case 'L':
            return item_size == 4 &&
                   (order == '<' || (host_is_little_endian && (order == '@' || order == '=')));
        default:
            return false;
    }
}

// Raises the TypeError for a buffer that is not C-contiguous (or not
// writable, if `writable`), in place of the exporter's own refusal, which
// differs between exporters: BufferError from a strided memoryview,
// ValueError from a strided numpy array. An object that lends no buffer at
// all keeps the exporter's error (TypeError for a non-buffer, ValueError
// for a closed mmap).
void raise_not_a_buffer(const char* function, const char* name, PyObject* object,
                        bool writable);

// Raises the TypeError for a buffer whose items are not numbers.
void raise_wrong_items(const char* function, const char* name, const char* format,
                       Py_ssize_t item_size);

#if PY_MAJOR_VERSION < 3
// get_buffer for an object with only the old buffer protocol, which
// PyObject_GetBuffer refuses: the s*/w* argument formats take it, and its
// memory is never pinned.
bool get_old_buffer(const char* function, const char* name, PyObject* object, bool writable,
                    items wanted, argument_buffer& buffer);

#endif

// Whether the memory of a held buffer is known to stay put until it is
// released, holding its owner in `buffer.owner` where that takes more than
// the buffer itself (see arguments.cpp).
bool pin_memory(argument_buffer& buffer);

// Takes a C-contiguous buffer of `object` for reading, or for writing, as
// the y*/w* argument formats would (s*/w* on Python 2.7, which also take
// the objects with only the old buffer protocol, and unicode), and with
// items::numbers refuses items other than bytes and little-endian int32.
// On failure nothing is held and an exception is set; `name` names the
// argument in its message.
inline bool get_buffer(const char* function, const char* name, PyObject* object, bool writable,
                       items wanted, argument_buffer& buffer) {
    // A format comes only with a shape (a memoryview refuses it alone); with
    // no strides asked for, the exporter hands out C-contiguous memory or
    // refuses.
    const int flags = (writable ? PyBUF_WRITABLE : PyBUF_SIMPLE) |
                      (wanted == items::numbers ? PyBUF_FORMAT | PyBUF_ND : 0);
#if PY_MAJOR_VERSION < 3
    if (!PyObject_CheckBuffer(object)) {
        return get_old_buffer(function, name, object, writable, wanted, buffer);
    }
#endif
    if (PyObject_GetBuffer(object, &buffer.view, flags) != 0) {
        raise_not_a_buffer(function, name, object, writable);
        return false;
    }
    buffer.held = true;
    if (!PyBuffer_IsContiguous(&buffer.view, 'C')) {
        buffer.release();
        raise_not_a_buffer(function, name, object, writable);
        return false;
    }
    if (wanted == items::numbers &&
        !items_are_numbers(buffer.view.format, buffer.view.itemsize)) {
        raise_wrong_items(function, name, buffer.view.format, buffer.view.itemsize);
        buffer.release();
        return false;
    }
    buffer.pinned = pin_memory(buffer);
    return true;
}

}  // namespace zelto::python

#endif
