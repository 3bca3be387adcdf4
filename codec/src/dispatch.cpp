// The public entry points: cursors in, results out, and the two globals,
// the CPU's features and the kernel chosen, each set once at first use.
#include "zelto/codec.h"

#include <atomic>
#include <cstdlib>

#include "kernel_choice.h"
#include "kernels.h"
#include "x86/target.h"

namespace zelto {
namespace {

using detail::decode_cursor;
using detail::encode_cursor;

struct kernel_entry {
    bool (*decode)(decode_cursor&) noexcept;
    bool (*encode)(encode_cursor&) noexcept;
};

// In the order of the enum; a kernel this build lacks has null routines.
constexpr kernel_entry kernels[kernel_count] = {
#if defined(__wasm_simd128__)
    // A WebAssembly build has one kernel, and SIMD128 on every engine
    // that runs it: the scalar one's records, short ones sixteen at a time.
    {detail::decode_simd128, detail::encode_scalar},
#else
    {detail::decode_scalar, detail::encode_scalar},
#endif
#if ZELTO_X86
    {detail::decode_sse41, detail::encode_sse41},
    {detail::decode_avx2, detail::encode_avx2},
    {detail::decode_avx512bw, detail::encode_avx512bw},
    {detail::decode_avx512vbmi2, detail::encode_avx512vbmi2},
#else
    // read_cpu_features() reports none of their features here.
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
#endif
};

bool in_range(kernel k) noexcept {
    return static_cast<int>(k) >= 0 && static_cast<int>(k) < kernel_count;
}

// The globals. CPUID is slow (it traps to the hypervisor in a virtual
// machine), so the features are read once; threads that race on the first
// call all compute and store the same values, so relaxed order suffices and
// no guard from the C++ runtime is needed.
constexpr std::uint32_t features_known = 1u << 31;
std::atomic<std::uint32_t> cpu_features{0};
std::atomic<const kernel_entry*> chosen_entry{nullptr};

std::uint32_t features() noexcept {
    std::uint32_t f = cpu_features.load(std::memory_order_relaxed);
    if (f == 0) {
        f = detail::read_cpu_features() | features_known;
        cpu_features.store(f, std::memory_order_relaxed);
    }
    return f;
}

const kernel_entry& chosen() noexcept {
    const kernel_entry* e = chosen_entry.load(std::memory_order_relaxed);
    if (e == nullptr) {
        const kernel k = detail::choose_kernel(features(), std::getenv("ZELTO_KERNEL"));
        e = &kernels[static_cast<int>(k)];
        chosen_entry.store(e, std::memory_order_relaxed);
    }
    return *e;
}

result compress_with(const kernel_entry& e, std::size_t count,
                     const void* numbers, void* stream,
                     std::size_t stream_capacity) noexcept {
    if (count == 0) return {status::ok, 0, 0};
    const auto* in = static_cast<const std::uint8_t*>(numbers);
    auto* out = static_cast<std::uint8_t*>(stream);
    encode_cursor c{in, in + count * 4, out, out + stream_capacity, 0};
    const bool complete = e.encode(c);
    return {complete ? status::ok : status::output_too_small,
            static_cast<std::size_t>(c.in - in) / 4,
            static_cast<std::size_t>(c.out - out)};
}

result decompress_with(const kernel_entry& e, std::size_t count,
                       const void* stream, std::size_t stream_size,
                       void* numbers) noexcept {
    if (count == 0) return {status::ok, 0, 0};
    const auto* in = static_cast<const std::uint8_t*>(stream);
    auto* out = static_cast<std::uint8_t*>(numbers);
    decode_cursor c{in, in + stream_size, out, out + count * 4, 0};
    const bool complete = e.decode(c);
    return {complete ? status::ok : status::truncated_stream,
            static_cast<std::size_t>(c.out - out) / 4,
            static_cast<std::size_t>(c.in - in)};
}

}  // namespace

bool kernel_supported(kernel k) noexcept {
    return in_range(k) && detail::kernel_runs_on(k, features());
}

kernel selected_kernel() noexcept {
    return static_cast<kernel>(&chosen() - kernels);
}

result compress_numbers(std::size_t count, const void* numbers, void* stream,
                        std::size_t stream_capacity) noexcept {
    return compress_with(chosen(), count, numbers, stream, stream_capacity);
}

result decompress_numbers(std::size_t count, const void* stream,
                          std::size_t stream_size, void* numbers) noexcept {
    return decompress_with(chosen(), count, stream, stream_size, numbers);
}

// A kernel asked for by name must run or say that it cannot: falling back
// to another would time or test the wrong one.
result compress_numbers_with(kernel k, std::size_t count, const void* numbers,
                             void* stream,
                             std::size_t stream_capacity) noexcept {
    if (!kernel_supported(k)) return {status::kernel_unsupported, 0, 0};
    return compress_with(kernels[static_cast<int>(k)], count, numbers, stream,
                         stream_capacity);
}

result decompress_numbers_with(kernel k, std::size_t count, const void* stream,
                               std::size_t stream_size,
                               void* numbers) noexcept {
    if (!kernel_supported(k)) return {status::kernel_unsupported, 0, 0};
    return decompress_with(kernels[static_cast<int>(k)], count, stream, stream_size,
                           numbers);
}

}  // namespace zelto
