// Little-endian loads and stores at any alignment. memcpy of a fixed size
// compiles to one unaligned move; the swap is needed only on big-endian hosts.
#ifndef ZELTO_BYTE_ORDER_H
#define ZELTO_BYTE_ORDER_H

#include <cstdint>
#include <cstring>

namespace zelto::detail {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline std::uint16_t to_little(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t to_little(std::uint32_t v) { return __builtin_bswap32(v); }
#else
inline std::uint16_t to_little(std::uint16_t v) { return v; }
inline std::uint32_t to_little(std::uint32_t v) { return v; }
#endif

inline std::uint16_t load_le16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return to_little(v);
}

inline std::uint32_t load_le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return to_little(v);
}

inline void store_le16(std::uint8_t* p, std::uint16_t v) {
    v = to_little(v);
    std::memcpy(p, &v, sizeof v);
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    v = to_little(v);
    std::memcpy(p, &v, sizeof v);
}

}  // namespace zelto::detail

#endif  // ZELTO_BYTE_ORDER_H
