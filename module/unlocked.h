// The interpreter lock let go for a scope, when asked: by the zelto module
// around the codec, by zelto_cbf's extension around the native library,
// each only over memory that holds still (see pin_memory in arguments.h).
#ifndef ZELTO_MODULE_UNLOCKED_H
#define ZELTO_MODULE_UNLOCKED_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zelto::python {

class unlocked_if {
  public:
    explicit unlocked_if(bool release) : state_(release ? PyEval_SaveThread() : nullptr) {}
    ~unlocked_if() {
        if (state_ != nullptr) PyEval_RestoreThread(state_);
    }
    unlocked_if(const unlocked_if&) = delete;
    unlocked_if& operator=(const unlocked_if&) = delete;

  private:
    PyThreadState* state_;
};

}  // namespace zelto::python

#endif
