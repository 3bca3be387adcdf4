// The portable kernel, and the reference the vector kernels are tested
// against. The vector kernels finish with it and hand it the records they
// do not take themselves, so the record rules, every truncation and every
// full output area are decided here alone.
#include "byte_order.h"
#include "kernels.h"

namespace zelto::detail {
namespace {

// Writes the shortest record of `diff` at `out` and returns its length, or
// returns 0, writing nothing, when it needs more than `room` bytes.
std::size_t encode_record(std::uint8_t* out, std::size_t room, std::uint32_t diff) noexcept {
    if (diff + largest_short <= 2 * largest_short) {
        if (room < 1) return 0;
        out[0] = static_cast<std::uint8_t>(diff);
        return 1;
    }
    if (diff + largest_medium <= 2 * largest_medium) {
        if (room < 3) return 0;
        out[0] = marker8;
        store_le16(out + 1, static_cast<std::uint16_t>(diff));
        return 3;
    }
    if (room < 7) return 0;
    out[0] = marker8;
    store_le16(out + 1, marker16);
    store_le32(out + 3, diff);
    return 7;
}

}  // namespace

bool decode_scalar(decode_cursor& c) noexcept {
    // The record rule written out in the loop: as a helper returning the
    // length, the compiler makes slower code of it.
    const std::uint8_t* in = c.in;
    const std::uint8_t* const in_end = c.in_end;
    std::uint8_t* out = c.out;
    std::uint8_t* const out_end = c.out_end;
    std::uint32_t running = c.running;
    bool complete = true;
    for (; out != out_end; out += 4) {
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
    }
    c.in = in;
    c.out = out;
    c.running = running;
    return complete;
}

bool decode_scalar_marked(decode_cursor& c) noexcept {
    // Runs of any records, twice as long each time the next record still
    // opens with a marker: one record round a lone long one, and nearly
    // the plain loop's speed for full-range data.
    std::size_t run = 1;
    do {
        const std::size_t left = static_cast<std::size_t>(c.out_end - c.out) / 4;
        decode_cursor part{c.in, c.in_end, c.out, c.out + 4 * (run < left ? run : left),
                           c.running};
        const bool complete = decode_scalar(part);
        c.in = part.in;
        c.out = part.out;
        c.running = part.running;
        if (!complete) return false;
        run = run < longest_scalar_run ? 2 * run : run;
    } while (c.out != c.out_end && c.in != c.in_end && c.in[0] == marker8);
    return true;
}

bool encode_scalar_values(encode_cursor& c, std::size_t values) noexcept {
    const std::uint8_t* in = c.in;
    const std::uint8_t* const end =
        static_cast<std::size_t>(c.in_end - in) / 4 < values ? c.in_end : in + 4 * values;
    std::uint8_t* out = c.out;
    // A copy, not c.out_end: the record stores through `out` may alias the
    // cursor, so the compiler loaded the field again after every record.
    std::uint8_t* const out_end = c.out_end;
    std::uint32_t previous = c.previous;
    bool complete = true;
    for (; in != end; in += 4) {
        const std::uint32_t value = load_le32(in);
        // unsigned wrap-around, which the decoder's additions undo
        const std::size_t length =
            encode_record(out, static_cast<std::size_t>(out_end - out), value - previous);
        if (length == 0) {
            complete = false;
            break;
        }
        out += length;
        previous = value;
    }
    c.in = in;
    c.out = out;
    c.previous = previous;
    return complete;
}

bool encode_scalar(encode_cursor& c) noexcept {
    return encode_scalar_values(c, static_cast<std::size_t>(c.in_end - c.in) / 4);
}

}  // namespace zelto::detail
