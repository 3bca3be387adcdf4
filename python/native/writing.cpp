#include "writing.h"

#include "arguments.h"
#include "failures.h"
#include "unlocked.h"

#include <zelto/cbf.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace zelto::cbf_python {
namespace {

using zelto::python::argument_buffer;
using zelto::python::get_buffer;
using zelto::python::items;

// The bytes a value of the element type named `name` takes; 0 for a name
// the writer will refuse.
std::size_t item_size_of(const char* name) {
    const char* bits = std::strchr(name, ' ');
    if (bits == nullptr) return 0;
    if (std::strncmp(bits, " 8-bit", 6) == 0) return 1;
    if (std::strncmp(bits, " 16-bit", 7) == 0) return 2;
    if (std::strncmp(bits, " 32-bit", 7) == 0) return 4;
    return 0;
}

}  // namespace

// write(path, filename, text_part, element_type, values, columns, rows,
// padding, compression, level): the file's size, written at `path`
// (bytes), or the file's bytes when `path` is None. `text_part` is the
// whole text before the section; `values` holds columns x rows values of
// the element type, in host order; `compression` and `level` are the
// write options' (zelto_cbf_compression, ZELTO_CBF_DEFAULT_LEVEL by
// default). `filename` names the target in an OSError.
PyObject* write(PyObject*, PyObject* args) {
    PyObject* path_arg = nullptr;
    PyObject* filename = nullptr;
    PyObject* text_arg = nullptr;
    PyObject* values_arg = nullptr;
    const char* element_type = nullptr;
    Py_ssize_t columns = 0, rows = 0, padding = 0;
    int compression = ZELTO_CBF_PLAIN;
    Py_ssize_t level = ZELTO_CBF_DEFAULT_LEVEL;
    if (!PyArg_ParseTuple(args, "OOOsOnnn|in:write", &path_arg, &filename, &text_arg,
                          &element_type, &values_arg, &columns, &rows, &padding, &compression,
                          &level)) {
        return nullptr;
    }
    const char* path = nullptr;
    if (path_arg != Py_None) {
        if (!PyBytes_Check(path_arg)) {
            PyErr_SetString(PyExc_TypeError, "write: a path must be given as bytes");
            return nullptr;
        }
        path = PyBytes_AS_STRING(path_arg);
        if (std::strlen(path) != static_cast<std::size_t>(PyBytes_GET_SIZE(path_arg))) {
            PyErr_SetString(PyExc_ValueError, "embedded null byte");
            return nullptr;
        }
    }
    if (columns < 1 || rows < 1 || padding < 0) {
        PyErr_SetString(PyExc_ValueError, "write: columns and rows must be positive, padding not negative");
        return nullptr;
    }
    // No compression has a level past an int; the library names each one's range.
    if (level < INT_MIN || level > INT_MAX) {
        PyErr_Format(PyExc_ValueError, "compression level %zd is out of range", level);
        return nullptr;
    }
    argument_buffer text, values;
    if (!get_buffer("write", "text_part", text_arg, false, items::bytes_of_any_format, text) ||
        !get_buffer("write", "values", values_arg, false, items::bytes_of_any_format, values)) {
        return nullptr;
    }
    // The writer reads columns x rows values: they must be there.
    const std::size_t item_size = item_size_of(element_type);
    const unsigned long long needed = static_cast<unsigned long long>(columns) *
                                      static_cast<unsigned long long>(rows) * item_size;
    if (item_size != 0 && static_cast<unsigned long long>(values.view.len) < needed) {
        PyErr_Format(PyExc_ValueError, "write: values hold %zd bytes, %zd x %zd values need %llu",
                     values.view.len, columns, rows, needed);
        return nullptr;
    }

    zelto_cbf_write_options options;
    zelto_cbf_write_options_init(&options);
    options.padding = static_cast<std::size_t>(padding);
    options.compression = compression;
    options.level = static_cast<int>(level);
    options.text_part = static_cast<const char*>(text.view.buf);
    options.text_part_size = static_cast<std::size_t>(text.view.len);
    int error_number = 0;
    options.error_number = &error_number;
    whole_message whole;
    options.whole_message = &whole.text;
    std::size_t file_size = 0;
    options.file_size = &file_size;
    char message[message_room];
    void* bytes = nullptr;
    int code = ZELTO_CBF_OK;
    {
        const zelto::python::unlocked_if unlocked(text.pinned && values.pinned);
        if (path != nullptr) {
            code = zelto_cbf_write(path, &options, element_type, values.view.buf,
                                   static_cast<std::size_t>(columns),
                                   static_cast<std::size_t>(rows), nullptr, 0, message,
                                   sizeof message);
        } else {
            code = zelto_cbf_write_memory(&options, element_type, values.view.buf,
                                          static_cast<std::size_t>(columns),
                                          static_cast<std::size_t>(rows), nullptr, 0, &bytes,
                                          &file_size, message, sizeof message);
        }
    }
    if (code != ZELTO_CBF_OK) {
        return raise_failure(code, whole.or_cut(message), error_number, path,
                             filename == Py_None ? nullptr : filename);
    }
    if (path != nullptr) return PyLong_FromSize_t(file_size);
    PyObject* file = PyBytes_FromStringAndSize(static_cast<const char*>(bytes),
                                               static_cast<Py_ssize_t>(file_size));
    zelto_cbf_free_memory(bytes);
    return file;
}

}  // namespace zelto::cbf_python
