#include "failures.h"

#include <zelto/cbf.h>

#include <cerrno>
#include <cstring>

namespace zelto::cbf_python {
namespace {

PyObject* cbf_error = nullptr;
PyObject* no_such_file = nullptr;

// Messages are UTF-8 (a file's text in them is quoted as Python quotes
// it); a cut one may end inside a character.
// Python 2.7's exceptions take bytes, which its str() gives back as they are.
PyObject* text_of(const char* message) {
#if PY_MAJOR_VERSION >= 3
    return PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)),
                                "replace");
#else
    // Python 2.7 formats a str message into unicode text as ASCII: what is
    // no ASCII is escaped, as 2.7's own reprs escape it.
    PyObject* text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)),
                                          "replace");
    if (text == nullptr) return nullptr;
    PyObject* ascii = PyUnicode_AsEncodedString(text, "ascii", "backslashreplace");
    Py_DECREF(text);
    return ascii;
#endif
}

}  // namespace

bool find_cbf_error() {
    PyObject* errors = PyImport_ImportModule("zelto_cbf.errors");
    if (errors == nullptr) return false;
    cbf_error = PyObject_GetAttrString(errors, "CBFError");
    no_such_file = cbf_error != nullptr ? PyObject_GetAttrString(errors, "NoSuchFile") : nullptr;
    Py_DECREF(errors);
    return no_such_file != nullptr;
}

PyObject* raise_failure(int code, const char* message, int error_number, const char* prefix,
                        PyObject* filename) {
    if (prefix != nullptr) {
        const std::size_t length = std::strlen(prefix);
        if (std::strncmp(message, prefix, length) == 0 && message[length] == ':' &&
            message[length + 1] == ' ') {
            message += length + 2;
        }
    }
    if (code == ZELTO_CBF_OUT_OF_MEMORY) return PyErr_NoMemory();
    PyObject* type = code == ZELTO_CBF_INVALID_FILE || code == ZELTO_CBF_TRUNCATED_STREAM
                         ? cbf_error
                     : code == ZELTO_CBF_SYSTEM_ERROR ? PyExc_OSError
                     : code == ZELTO_CBF_UNSUPPORTED  ? PyExc_ImportError
                                                      : PyExc_ValueError;
    PyObject* text = text_of(message);
    if (text == nullptr) return nullptr;
    PyObject* arguments = nullptr;
    if (code == ZELTO_CBF_SYSTEM_ERROR && error_number == ENOENT && filename != nullptr) {
        // A missing file reads as zelto_cbf names it: "no such file: PATH".
        Py_DECREF(text);
        PyErr_SetObject(no_such_file, filename);
        return nullptr;
    }
    if (code == ZELTO_CBF_SYSTEM_ERROR && error_number != 0) {
        // OSError(errno, strerror[, filename]) makes the subclass of the
        // errno (FileNotFoundError...), as os.open's own failure does.
        arguments = filename != nullptr ? Py_BuildValue("(iOO)", error_number, text, filename)
                                        : Py_BuildValue("(iO)", error_number, text);
    } else {
        arguments = PyTuple_Pack(1, text);
    }
    Py_DECREF(text);
    if (arguments == nullptr) return nullptr;
    PyErr_SetObject(type, arguments);
    Py_DECREF(arguments);
    return nullptr;
}

}  // namespace zelto::cbf_python
