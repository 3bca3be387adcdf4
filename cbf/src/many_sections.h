// Many sections checked and decoded in one pass: the stated Content-MD5s
// of all of them hashed side by side in vector lanes (md5_many), on a
// second thread where the library has threads, while this one decodes.
#ifndef ZELTO_CBF_MANY_SECTIONS_H
#define ZELTO_CBF_MANY_SECTIONS_H

#include "sections.h"

#include <cstddef>
#include <exception>

namespace zelto::cbf {

struct section_job {
    const section* s;
    const unsigned char* file;  // the bytes its stream lies in
    void* values;               // values_size(*s) bytes for its values; null: checked only
};

// outcomes[i] is left null where job i succeeded, else set to its fault.
// With `verify` a stream whose checksum differs is reported as such, even
// where its decode failed too. Streams are read within their sizes; the
// jobs' values may share memory (they are decoded one after another).
// `hash_beside` false keeps the hashing on this thread. Throws only when
// the bookkeeping itself runs out of memory.
void check_and_decode(const section_job* jobs, std::size_t count, bool verify, bool hash_beside,
                      std::exception_ptr* outcomes);

}  // namespace zelto::cbf

#endif
