// The portable kernel, and the reference the vector kernels are tested
// against. The vector kernels also call it to finish what their margins
// leave over, so it is the one place that decides truncation and fit.
#include "byte_order.h"
#include "kernels.h"

namespace zelto::detail {

bool decode_scalar(decode_cursor& c) noexcept {
    const std::uint8_t* in = c.in;
    const std::uint8_t* const in_end = c.in_end;
    std::uint8_t* out = c.out;
    std::uint32_t running = c.running;
    bool complete = true;

    while (out != c.out_end) {
        const std::size_t left = static_cast<std::size_t>(in_end - in);
        if (left == 0) {
            complete = false;
            break;
        }
        if (in[0] != marker8) {
            running += static_cast<std::uint32_t>(static_cast<std::int8_t>(in[0]));
            in += 1;
        } else {
            if (left < 3) {
                complete = false;
                break;
            }
            const std::uint16_t field16 = load_le16(in + 1);
            if (field16 != marker16) {
                running += static_cast<std::uint32_t>(static_cast<std::int16_t>(field16));
                in += 3;
            } else {
                if (left < 7) {
                    complete = false;
                    break;
                }
                running += load_le32(in + 3);
                in += 7;
            }
        }
        store_le32(out, running);
        out += 4;
    }

    c.in = in;
    c.out = out;
    c.running = running;
    return complete;
}

bool encode_scalar(encode_cursor& c) noexcept {
    const std::uint8_t* in = c.in;
    std::uint8_t* out = c.out;
    std::uint8_t* const out_end = c.out_end;
    std::uint32_t previous = c.previous;
    bool complete = true;

    for (; in != c.in_end; in += 4) {
        const std::uint32_t value = load_le32(in);
        // Unsigned wrap-around: the decoder's additions undo it exactly.
        const std::uint32_t diff = value - previous;
        const std::size_t room = static_cast<std::size_t>(out_end - out);
        // diff + 127 < 255 is -127 <= diff <= 127 without a signed overflow.
        if (diff + 127u < 255u) {
            if (room < 1) {
                complete = false;
                break;
            }
            out[0] = static_cast<std::uint8_t>(diff);
            out += 1;
        } else if (diff + 32767u < 65535u) {
            if (room < 3) {
                complete = false;
                break;
            }
            out[0] = marker8;
            store_le16(out + 1, static_cast<std::uint16_t>(diff));
            out += 3;
        } else {
            if (room < 7) {
                complete = false;
                break;
            }
            out[0] = marker8;
            store_le16(out + 1, marker16);
            store_le32(out + 3, diff);
            out += 7;
        }
        previous = value;
    }

    c.in = in;
    c.out = out;
    c.previous = previous;
    return complete;
}

}  // namespace zelto::detail
