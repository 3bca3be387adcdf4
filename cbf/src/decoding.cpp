// A section's stream decoded into its values: the Content-MD5 checked
// first, a large stream's hashed on a second thread beside its decode; the
// stream's length and the values' range checked against the header.
#include "image.h"

#include "base64.h"
#include "failure.h"
#include "many_sections.h"
#include "md5.h"
#include "python_text.h"

#include <zelto/codec.h>

#include <cstring>
#include <exception>

namespace zelto::cbf {
namespace {

// An MD5 in base64: 22 characters of the alphabet, then "==".
bool states_an_md5(const std::string& stated) noexcept {
    // 16 bytes make five full groups of three and one byte over: 5 * 4 characters, then 2 more and
    // "==", 24 in all.
    if (stated.size() != 24 || stated.compare(22, 2, "==") != 0) return false;
    for (std::size_t i = 0; i < 22; ++i) {
        const char c = stated[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/'))
            return false;
    }
    return true;
}

// Equal texts pass at once; the form of the stated one matters only for choosing between the two
// messages.
void check_md5(const std::string& stated, const std::string& actual) {
    if (stated == actual) return;
    if (!states_an_md5(stated))
        fail_file("Content-MD5 is " + repr(stated) + ", not 24 base64 characters");
    fail_file("Content-MD5 is " + repr(stated) + " but the stream's is " + actual);
}

result decode_stream(const section& s, const unsigned char* stream, std::int32_t* out) {
    return decompress_numbers(static_cast<std::size_t>(s.count), stream, s.stream_size, out);
}

}  // namespace

// For a digest computed elsewhere. A section that states no Content-MD5 passes.
void check_stream_digest(const section& s, const unsigned char digest[16]) {
    if (const std::string* stated = s.field("content-md5")) check_md5(*stated, base64(digest, 16));
}

// Bytes after narrowing: 1000 elements of a 2-byte type take 2000, though decoding them needs 4000
// in between.
std::size_t values_size(const section& s) noexcept {
    return static_cast<std::size_t>(s.count) * s.type->bytes;
}

void decode_section(const section& s, const unsigned char* file, bool verify, bool hash_beside,
                    void* out) {
    const unsigned char* stream = file + s.stream_offset;
    const std::string* stated = verify ? s.field("content-md5") : nullptr;
    // A large stream is handed over as a single job. Its failure comes back as an exception_ptr
    // and is rethrown, so callers see the same exceptions on both paths.
    if (stated != nullptr && hash_beside && s.stream_size >= hash_beside_min_bytes) {
        const section_job job{&s, file, out};
        std::exception_ptr outcome;
        check_and_decode(&job, 1, true, true, &outcome);
        if (outcome) std::rethrow_exception(outcome);
        return;
    }
    const std::size_t count = static_cast<std::size_t>(s.count);
    // 32-bit types decode in place; narrower ones through int32.
    byte_buffer wide;
    std::int32_t* numbers = static_cast<std::int32_t*>(out);
    if (s.type->bytes != 4) {
        wide.reserve(count * 4);
        numbers = reinterpret_cast<std::int32_t*>(wide.data());
    }
    // Checked before decoding, so a damaged stream is reported as such and not as a wrong length,
    // and nothing has been written to out yet.
    if (stated != nullptr) check_md5(*stated, md5_base64(stream, s.stream_size));
    const result decoded = decode_stream(s, stream, numbers);
    if (decoded.code != status::ok) {
        fail_file("X-Binary-Size is " + decimal(std::uint64_t{s.stream_size}) +
                  " bytes, too few for X-Binary-Number-of-Elements " + decimal(s.count) +
                  " (decode_cbf_into: stream ended after " + decimal(std::uint64_t{decoded.values}) +
                  " of " + decimal(s.count) + " values)");
    }
    // Bytes left over are refused as well: if the elements take 10 bytes and the header says 12,
    // the section fails.
    if (decoded.bytes != s.stream_size) {
        fail_file("X-Binary-Size is " + decimal(std::uint64_t{s.stream_size}) + " bytes but the " +
                  decimal(s.count) + " elements take " + decimal(std::uint64_t{decoded.bytes}));
    }
    swap_little_endian(numbers, count);
    // These values already lie in out, so no range check or narrowing follows.
    if (s.type->bytes == 4) return;
    std::int32_t low = 0, high = 0;
    value_range(numbers, count, low, high);
    // Done before narrowing, which could not keep such values: for a type of 0..65535, a stream
    // holding -2..70 fails on its low end and out stays unwritten.
    if (low < s.type->low || high > s.type->high) {
        fail_file("X-Binary-Element-Type is " + repr(s.type->name) + ", whose values are " +
                  decimal_signed(s.type->low) + ".." + decimal_signed(s.type->high) +
                  ", but the stream holds values " + decimal_signed(low) + ".." +
                  decimal_signed(high));
    }
    narrow_values(*s.type, numbers, count, out);
}

}  // namespace zelto::cbf
