// Writes streams record by record in whichever form a test names, and keeps
// where each record ends and what it decodes to: the expectations for forms
// the encoder never writes and for cuts at every byte.
#ifndef ZELTO_TESTS_STREAM_BUILDER_H
#define ZELTO_TESTS_STREAM_BUILDER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "test_values.h"

namespace zelto::test {

class stream_builder {
public:
    void add_short(std::int32_t d) {
        if (d < -127 || d > 127) throw std::logic_error("no short record for this difference");
        put(static_cast<std::uint8_t>(d));
        finish(static_cast<std::uint32_t>(d));
    }
    void add_medium(std::int32_t d) {
        if (d < -32767 || d > 32767) throw std::logic_error("no medium record for this difference");
        put(0x80);
        put_le(static_cast<std::uint32_t>(d), 2);
        finish(static_cast<std::uint32_t>(d));
    }
    void add_long(std::uint32_t d) {
        put(0x80);
        put(0x00);
        put(0x80);
        put_le(d, 4);
        finish(d);
    }
    // The form the encoder must choose: the shortest.
    void add_shortest(std::uint32_t d) {
        const auto s = static_cast<std::int32_t>(d);
        if (s >= -127 && s <= 127) {
            add_short(s);
        } else if (s >= -32767 && s <= 32767) {
            add_medium(s);
        } else {
            add_long(d);
        }
    }
    void add_value(std::int32_t v) { add_shortest(static_cast<std::uint32_t>(v) - running_); }

    const std::vector<std::uint8_t>& stream() const { return stream_; }
    const std::vector<std::int32_t>& values() const { return values_; }

    // How many records end at or before byte `length`.
    std::size_t complete_records(std::size_t length) const {
        return static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), length) -
                                        ends_.begin());
    }
    // The bytes that the first `records` records take.
    std::size_t end_of(std::size_t records) const { return records == 0 ? 0 : ends_[records - 1]; }

private:
    void put(std::uint8_t b) { stream_.push_back(b); }
    void put_le(std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) put(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void finish(std::uint32_t d) {
        running_ += d;
        values_.push_back(static_cast<std::int32_t>(running_));
        ends_.push_back(stream_.size());
    }

    std::vector<std::uint8_t> stream_;
    std::vector<std::int32_t> values_;
    std::vector<std::size_t> ends_;
    std::uint32_t running_ = 0;
};

inline stream_builder shortest_stream(const std::vector<std::int32_t>& values) {
    stream_builder b;
    for (const std::int32_t v : values) b.add_value(v);
    return b;
}

// A short record, or a medium one about one time in three (one in six of
// them with a field that holds 0x80): the density of a bright frame.
inline void add_bright_record(stream_builder& b, test_random& rng) {
    if (rng.below(3) != 0) {
        b.add_short(short_difference(rng));
    } else if (rng.below(6) == 0) {
        static const std::vector<std::int32_t> eighty{128, -128, 384, -384, 32640, -32640, -32513};
        b.add_medium(rng.pick(eighty));
    } else {
        b.add_medium(medium_difference(rng));
    }
}

}  // namespace zelto::test

#endif  // ZELTO_TESTS_STREAM_BUILDER_H
