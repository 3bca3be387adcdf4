// Memory for the codec's inputs and outputs laid out so that any access
// outside the stated areas shows: inputs end flush against the end of their
// heap allocation (ASan reports the first byte read past them), outputs sit
// between sentinel guards (a stray write shows in any build).
#ifndef ZELTO_TESTS_BUFFERS_H
#define ZELTO_TESTS_BUFFERS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace zelto::test {

// `offset` spare bytes in front of the data misalign it.
class exact_bytes {
public:
    explicit exact_bytes(const std::vector<std::uint8_t>& bytes, std::size_t offset = 0)
        : exact_bytes(bytes.data(), bytes.size(), offset) {}
    exact_bytes(const std::uint8_t* first, std::size_t size, std::size_t offset)
        : storage_(new std::uint8_t[offset + size]()), offset_(offset), size_(size) {
        // memcpy may not be given a null source, even for 0 bytes.
        if (size != 0) std::memcpy(data(), first, size);
    }

    std::uint8_t* data() { return storage_.get() + offset_; }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> storage_;
    std::size_t offset_;
    std::size_t size_;
};

class guarded_area {
public:
    // As wide as the widest vector store, so a whole stray store lands in it.
    static constexpr std::size_t guard = 64;
    static constexpr std::uint8_t sentinel = 0xA5;

    explicit guarded_area(std::size_t size, std::size_t offset = 0)
        : storage_(guard + offset + size + guard, sentinel), start_(guard + offset), size_(size) {}

    std::uint8_t* data() { return storage_.data() + start_; }
    std::size_t size() const { return size_; }
    std::vector<std::uint8_t> first(std::size_t n) const {
        return {storage_.begin() + static_cast<std::ptrdiff_t>(start_),
                storage_.begin() + static_cast<std::ptrdiff_t>(start_ + n)};
    }

    // Whether nothing before or after the area was written.
    ::testing::AssertionResult guards_intact() const {
        const std::size_t end = start_ + size_;
        for (std::size_t i = 0; i < storage_.size(); ++i) {
            if ((i < start_ || i >= end) && storage_[i] != sentinel) {
                const long long at = i < start_ ? -static_cast<long long>(start_ - i)
                                                : static_cast<long long>(i - start_);
                return ::testing::AssertionFailure()
                       << "byte written at offset " << at << " of an area of " << size_;
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Whether the area itself is unwritten from `from` to its end.
    ::testing::AssertionResult untouched_from(std::size_t from) const {
        for (std::size_t i = from; i < size_; ++i) {
            if (storage_[start_ + i] != sentinel) {
                return ::testing::AssertionFailure()
                       << "byte written at offset " << i << ", past the " << from << " reported";
            }
        }
        return ::testing::AssertionSuccess();
    }

private:
    std::vector<std::uint8_t> storage_;
    std::size_t start_;
    std::size_t size_;
};

// Number arrays are little-endian whatever the host.
inline std::vector<std::uint8_t> number_array(const std::vector<std::int32_t>& values) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(values.size() * 4);
    for (const std::int32_t v : values) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(u >> shift));
        }
    }
    return bytes;
}

inline std::vector<std::int32_t> read_numbers(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int32_t> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t u = 0;
        for (int b = 3; b >= 0; --b) u = u << 8 | bytes[4 * i + static_cast<std::size_t>(b)];
        values[i] = static_cast<std::int32_t>(u);
    }
    return values;
}

template <typename T>
std::vector<T> first_elements(const std::vector<T>& all, std::size_t n) {
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Names the first difference instead of printing both sides, which for a
// million elements would bury the message.
template <typename T>
::testing::AssertionResult same_elements(const std::vector<T>& actual,
                                         const std::vector<T>& expected) {
    const std::size_t common = actual.size() < expected.size() ? actual.size() : expected.size();
    for (std::size_t i = 0; i < common; ++i) {
        if (actual[i] != expected[i]) {
            return ::testing::AssertionFailure()
                   << "element " << i << " is " << +actual[i] << ", expected " << +expected[i]
                   << " (sizes " << actual.size() << " and " << expected.size() << ")";
        }
    }
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << "size " << actual.size() << ", expected "
                                             << expected.size() << " (equal up to there)";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zelto::test

#endif  // ZELTO_TESTS_BUFFERS_H
