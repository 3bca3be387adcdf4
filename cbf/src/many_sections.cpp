#include "many_sections.h"

#include "image.h"
#include "md5_many.h"

#include <memory>
#include <vector>
#ifdef ZELTO_CBF_WITH_THREADS
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

namespace zelto::cbf {
namespace {

#ifdef ZELTO_CBF_WITH_THREADS
// Whether this thread may run on more than one CPU: on one, a second
// thread only takes turns with the first, and each evicts the other's
// data from the cache.
bool another_cpu_usable() noexcept {
#if defined(__linux__)
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (sched_getaffinity(0, sizeof usable, &usable) == 0) return CPU_COUNT(&usable) > 1;
#endif
    return std::thread::hardware_concurrency() != 1;
}
#endif

}  // namespace

void check_and_decode(const section_job* jobs, std::size_t count, bool verify, bool hash_beside,
                      std::exception_ptr* outcomes) {
    std::vector<md5_stream> streams;
    std::vector<std::size_t> owners;
    std::size_t hashed_bytes = 0;
    for (std::size_t i = 0; verify && i < count; ++i) {
        const section& s = *jobs[i].s;
        if (s.field("content-md5") == nullptr) continue;
        streams.push_back({jobs[i].file + s.stream_offset, s.stream_size});
        owners.push_back(i);
        hashed_bytes += s.stream_size;
    }
    // Not a vector of arrays: the C++17 library of the WebAssembly build
    // (emscripten's libc++) cannot destroy array elements.
    std::unique_ptr<unsigned char[][16]> digests(streams.empty() ? nullptr
                                                                 : new unsigned char[streams.size()][16]);
    auto hash = [&]() noexcept { md5_many(streams.data(), streams.size(), digests.get()); };
    auto decode = [&]() noexcept {
        for (std::size_t i = 0; i < count; ++i) {
            if (jobs[i].values == nullptr) continue;
            try {
                decode_section(*jobs[i].s, jobs[i].file, false, false, jobs[i].values);
            } catch (...) {
                outcomes[i] = std::current_exception();
            }
        }
    };
    bool done = false;
#ifdef ZELTO_CBF_WITH_THREADS
    // The streams are hashed here while a second thread decodes.
    if (!streams.empty() && hash_beside && hashed_bytes >= hash_beside_min_bytes &&
        another_cpu_usable()) {
        std::thread decoder;
        try {
            decoder = std::thread(decode);
        } catch (const std::exception&) {
        }
        if (decoder.joinable()) {
            hash();
            decoder.join();
            done = true;
        }
    }
#else
    (void)hash_beside;
    (void)hashed_bytes;
#endif
    if (!done) {
        hash();
        decode();
    }
    // A damaged stream is better reported by its checksum.
    for (std::size_t d = 0; d < streams.size(); ++d) {
        try {
            check_stream_digest(*jobs[owners[d]].s, digests[d]);
        } catch (...) {
            outcomes[owners[d]] = std::current_exception();
        }
    }
}

}  // namespace zelto::cbf
