/*
 * Turns the element type text of a header into a row of one fixed table, then converts and
 * measures arrays of values as that row directs. narrow_values, widen_values and typed_range look
 * only at the row's byte width and signedness, and pick a template instance or a plain copy from
 * them. Nothing here compares values with a row's low and high, so that check has to come before
 * narrowing.
 */
#include "element_types.h"

#include "failure.h"
#include "python_text.h"

#include <cstring>
#include <string>

namespace zelto::cbf {

// The order is relied on: signed_32 is bound to index 2, and the failure message lists the names
// as they stand here.
const element_type element_types[element_type_count] = {
    {"signed 8-bit integer", 1, true, INT8_MIN, INT8_MAX},
    {"signed 16-bit integer", 2, true, INT16_MIN, INT16_MAX},
    {"signed 32-bit integer", 4, true, INT32_MIN, INT32_MAX},
    {"unsigned 8-bit integer", 1, false, 0, UINT8_MAX},
    {"unsigned 16-bit integer", 2, false, 0, UINT16_MAX},
    {"unsigned 32-bit integer", 4, false, 0, UINT32_MAX},
};

const element_type* element_type_of_name(std::string_view name) noexcept {
    for (const element_type& type : element_types) {
        if (name == type.name) return &type;
    }
    return nullptr;
}

// Null and blank text fail alike: both leave the name empty, which matches no row. The message
// quotes the value as it came, not the normalised name.
const element_type& element_type_named(const std::string* value) {
    // " ".join(text.strip().strip('"').split()).lower()
    std::string name;
    if (value != nullptr) {
        std::string_view text = strip(*value);
        std::size_t start = 0, end = text.size();
        while (start < end && text[start] == '"') ++start;
        while (end > start && text[end - 1] == '"') --end;
        // Quotes go before the split into words, so white space just inside them is dropped as
        // well.
        text = text.substr(start, end - start);
        std::size_t position = 0;
        while (position < text.size()) {
            while (position < text.size() && is_space(static_cast<unsigned char>(text[position])))
                ++position;
            std::size_t word = position;
            while (position < text.size() &&
                   !is_space(static_cast<unsigned char>(text[position])))
                ++position;
            if (position > word) {
                // The space goes in before every word but the first, so a run of white space
                // becomes one space and none is left at either end.
                if (!name.empty()) name += ' ';
                name.append(text.substr(word, position - word));
            }
        }
        name = lower(name);
    }
    if (const element_type* found = element_type_of_name(name)) return *found;
    std::string message = "X-Binary-Element-Type is ";
    message += value != nullptr ? repr(*value) : "None";
    message += ", not one of ";
    for (std::size_t i = 0; i < element_type_count; ++i) {
        if (i) message += ", ";
        message += repr(element_types[i].name);
    }
    fail_file(message);
}

// A compiler that does not define __BYTE_ORDER__ is taken to be little-endian, and the values stay
// as they are.
void swap_little_endian(std::int32_t* values, std::size_t count) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<std::int32_t>(
        __builtin_bswap32(static_cast<std::uint32_t>(values[i])));
#else
    (void)values;
    (void)count;
#endif
}

void value_range(const std::int32_t* values, std::size_t count, std::int32_t& low,
                 std::int32_t& high) noexcept {
    std::int32_t least = values[0], greatest = values[0];
    for (std::size_t i = 1; i < count; ++i) {
        least = values[i] < least ? values[i] : least;
        greatest = values[i] > greatest ? values[i] : greatest;
    }
    low = least;
    high = greatest;
}

namespace {

template <typename T>
void narrow_to(const std::int32_t* values, std::size_t count, void* out) noexcept {
    // Element by element, front to back: `out` may be `values`, and each
    // narrowed element lands at or before the int32 it came from.
    unsigned char* bytes = static_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < count; ++i) {
        std::int32_t value;
        // The int32 is copied out before anything is written, since in place the write may land on
        // it. As int16, element 3 is read from bytes 12 to 15 and written to bytes 6 and 7, which
        // were read already.
        std::memcpy(&value, values + i, sizeof value);
        // The cast checks nothing: 300 would become 44 as an unsigned 8-bit value.
        const T narrowed = static_cast<T>(value);
        std::memcpy(bytes + i * sizeof(T), &narrowed, sizeof(T));
    }
}

// T decides the sign: the byte 0xFF widens to -1 as int8 and to 255 as uint8. `out` must not
// overlap `values`, because each int32 written would cover narrow elements not yet read.
template <typename T>
void widen_from(const void* values, std::size_t count, std::int32_t* out) noexcept {
    const unsigned char* bytes = static_cast<const unsigned char*>(values);
    for (std::size_t i = 0; i < count; ++i) {
        T value;
        std::memcpy(&value, bytes + i * sizeof(T), sizeof(T));
        out[i] = static_cast<std::int32_t>(value);
    }
}

// Takes the first value before looking at `count`, which must therefore be at least 1. Comparing
// in T ranks the bits 0xFFFFFFFF as 4294967295 for uint32 and as -1 for int32; int64 holds either
// result.
template <typename T>
void range_of(const void* values, std::size_t count, std::int64_t& low,
              std::int64_t& high) noexcept {
    const unsigned char* bytes = static_cast<const unsigned char*>(values);
    T least, greatest;
    std::memcpy(&least, bytes, sizeof(T));
    greatest = least;
    for (std::size_t i = 1; i < count; ++i) {
        T value;
        std::memcpy(&value, bytes + i * sizeof(T), sizeof(T));
        least = value < least ? value : least;
        greatest = value > greatest ? value : greatest;
    }
    low = static_cast<std::int64_t>(least);
    high = static_cast<std::int64_t>(greatest);
}

}  // namespace

void narrow_values(const element_type& type, const std::int32_t* values, std::size_t count,
                   void* out) noexcept {
    if (type.bytes == 4) {
        // Both 4-byte types keep their bits, so a copy is enough, and in place there is nothing to
        // do; memcpy may not be given overlapping ranges.
        if (out != values) std::memcpy(out, values, count * 4);
    } else if (type.bytes == 2) {
        type.is_signed ? narrow_to<std::int16_t>(values, count, out)
                       : narrow_to<std::uint16_t>(values, count, out);
    } else {
        type.is_signed ? narrow_to<std::int8_t>(values, count, out)
                       : narrow_to<std::uint8_t>(values, count, out);
    }
}

void widen_values(const element_type& type, const void* values, std::size_t count,
                  std::int32_t* out) noexcept {
    if (type.bytes == 4) {
        // An unsigned value above INT32_MAX comes out negative: 4294967295 becomes -1.
        std::memcpy(out, values, count * 4);
    } else if (type.bytes == 2) {
        type.is_signed ? widen_from<std::int16_t>(values, count, out)
                       : widen_from<std::uint16_t>(values, count, out);
    } else {
        type.is_signed ? widen_from<std::int8_t>(values, count, out)
                       : widen_from<std::uint8_t>(values, count, out);
    }
}

void typed_range(const element_type& type, const void* values, std::size_t count,
                 std::int64_t& low, std::int64_t& high) noexcept {
    // Width and sign make one key: int16 gives 2 * 2 + 1 = 5 and uint16 gives 4. The default is
    // key 8, uint32.
    switch (type.bytes * 2 + (type.is_signed ? 1 : 0)) {
        case 3: range_of<std::int8_t>(values, count, low, high); break;
        case 2: range_of<std::uint8_t>(values, count, low, high); break;
        case 5: range_of<std::int16_t>(values, count, low, high); break;
        case 4: range_of<std::uint16_t>(values, count, low, high); break;
        case 9: range_of<std::int32_t>(values, count, low, high); break;
        default: range_of<std::uint32_t>(values, count, low, high); break;
    }
}

}  // namespace zelto::cbf
