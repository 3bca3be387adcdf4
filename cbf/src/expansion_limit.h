// How long a file being decompressed, or read, may grow, from the headers
// it has shown: some text before a section, its MIME header, the
// X-Binary-Size it states, then some text again. The text allowance is one
// for the whole file and a little more for each section, so that a run of
// small sections is no bomb either.
#ifndef ZELTO_CBF_EXPANSION_LIMIT_H
#define ZELTO_CBF_EXPANSION_LIMIT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelto::cbf {

// Text before the first section, between sections and after the last one.
inline constexpr std::size_t max_text = 1 << 22;
// And for each section: its MIME header, its padding, its closing boundary.
inline constexpr std::size_t section_text = 1 << 13;

class expansion_limit {
public:
    // `compression` names what the file is decompressed from ("gzip"...),
    // for the message; null for a file read as it is.
    explicit expansion_limit(const char* compression = nullptr) noexcept
        : compression_(compression) {}

    // Throws the file's failure once data[0, end), the output so far, is
    // longer than its headers allow; parses the headers it has not yet seen.
    void check(const unsigned char* data, std::size_t end);
    std::uint64_t limit() const noexcept { return limit_; }

private:
    [[noreturn]] void too_long() const;

    const char* compression_;
    std::size_t search_from_ = 0;
    // Where the search for the next boundary resumes: no boundary starts
    // between search_from_ and here.
    std::size_t resume_ = 0;
    std::size_t sections_ = 0;
    std::uint64_t stream_bytes_ = 0;
    std::uint64_t limit_ = max_text;
};

}  // namespace zelto::cbf

#endif
