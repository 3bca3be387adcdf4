// The one way the core reports a fault: a failure carrying the C API's code
// and the one-line message. It is thrown inside the library only; the C API
// glue (c_api.cpp) catches it, and nothing else crosses that boundary.
#ifndef ZELTO_CBF_FAILURE_H
#define ZELTO_CBF_FAILURE_H

#include <zelto/cbf.h>

#include <string>
#include <utility>

namespace zelto::cbf {

struct failure {
    int code;
    std::string message;
    // The message names the file itself, and takes no "NAME: " before it.
    bool names_the_file = false;
};

// A fault in the file: the text of zelto_cbf's CBFError.
[[noreturn]] inline void fail_file(std::string message) {
    throw failure{ZELTO_CBF_INVALID_FILE, std::move(message)};
}

[[noreturn]] inline void fail(int code, std::string message) {
    throw failure{code, std::move(message)};
}

// errno's text, as strerror gives it, thread-safely.
std::string system_message(int error_number);

}  // namespace zelto::cbf

#endif
