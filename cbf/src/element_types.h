// The integer element types a byte-offset section may hold. The stream
// always carries 32-bit differences, so every type decodes as int32 first;
// narrower types are then range-checked and narrowed, and unsigned 32-bit
// values are the same bits seen unsigned.
#ifndef ZELTO_CBF_ELEMENT_TYPES_H
#define ZELTO_CBF_ELEMENT_TYPES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelto::cbf {

struct element_type {
    const char* name;  // "signed 32-bit integer"
    unsigned bytes;    // 1, 2 or 4
    bool is_signed;
    std::int64_t low, high;
};

// In zelto_cbf's order: signed 8, 16, 32, then unsigned 8, 16, 32.
inline constexpr std::size_t element_type_count = 6;
extern const element_type element_types[element_type_count];
inline const element_type& signed_32 = element_types[2];

// The type an X-Binary-Element-Type value names (quotes, case and runs of
// white space aside); `value` null for a header without the field. Throws
// the file's failure for any other.
const element_type& element_type_named(const std::string* value);
// The type of exactly this name, for a caller's argument; nullptr if none.
const element_type* element_type_of_name(std::string_view name) noexcept;

// The stream's values are little-endian: on a big-endian host they are
// swapped in place into host order, and back (the swap is its own inverse);
// elsewhere nothing is done.
void swap_little_endian(std::int32_t* values, std::size_t count) noexcept;
// The least and greatest of `count` int32 (count > 0).
void value_range(const std::int32_t* values, std::size_t count, std::int32_t& low,
                 std::int32_t& high) noexcept;
// Narrows `count` int32 known to fit into `type`'s C type at `out` (which
// may be `values` itself).
void narrow_values(const element_type& type, const std::int32_t* values, std::size_t count,
                   void* out) noexcept;
// Widens `count` values of `type`'s C type into int32 (unsigned 32-bit: the bits).
void widen_values(const element_type& type, const void* values, std::size_t count,
                  std::int32_t* out) noexcept;
// The least and greatest of `count` values of `type`'s C type, as int64.
void typed_range(const element_type& type, const void* values, std::size_t count,
                 std::int64_t& low, std::int64_t& high) noexcept;

}  // namespace zelto::cbf

#endif
