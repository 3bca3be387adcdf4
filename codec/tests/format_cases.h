// Reads format_cases.txt, the table of stream cases the Python tests share.
#ifndef ZELTO_TESTS_FORMAT_CASES_H
#define ZELTO_TESTS_FORMAT_CASES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelto::test {

// Holds one row of a text table that is parsed line by line into values and stream bytes. The
// tests take `values` as the encoder's input and the decoder's expected output, and `stream` the
// other way round.
struct format_case {
    bool encoder_writes_it;  // "both"; "decode" cases are for the decoder only
    std::string name;
    std::vector<std::int32_t> values;
    std::vector<std::uint8_t> stream;
};

// A malformed row throws: a table that silently loses rows tests nothing.
inline std::vector<format_case> read_format_cases(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::vector<format_case> cases;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        // Throws rather than returns, so the code after each check can rely on what it checked.
        const auto fail = [&](const std::string& why) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": " + why);
        };
        // The blank test comes first, so line[0] is read only on a line that has characters. A #
        // counts only in the first column.
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
        const std::size_t bar1 = line.find('|');
        // A missing first bar carries over as npos, so one test below catches both.
        const std::size_t bar2 = bar1 == std::string::npos ? bar1 : line.find('|', bar1 + 1);
        if (bar2 == std::string::npos || line.find('|', bar2 + 1) != std::string::npos) {
            fail("expected KIND NAME | VALUES | STREAM");
        }
        const std::string head = line.substr(0, bar1);
        // With "both x | 1 | ..." the bars are at 7 and 11, which gives the 3 characters " 1 ".
        const std::string values = line.substr(bar1 + 1, bar2 - bar1 - 1);
        const std::string stream = line.substr(bar2 + 1);
        format_case c;
        std::istringstream head_words(head);
        std::string kind;
        if (!(head_words >> kind >> c.name) || (kind != "both" && kind != "decode")) {
            fail("expected the kind both or decode, then a name");
        }
        c.encoder_writes_it = kind == "both";
        // A field with no words leaves the vector empty, which is a valid case of zero values.
        std::istringstream value_words(values);
        for (std::string word; value_words >> word;) {
            char* end = nullptr;
            const long long v = std::strtoll(word.c_str(), &end, 10);
            // strtoll saturates on overflow, so the range test rejects such numbers too.
            if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) fail("bad value " + word);
            c.values.push_back(static_cast<std::int32_t>(v));
        }
        std::istringstream byte_words(stream);
        for (std::string word; byte_words >> word;) {
            char* end = nullptr;
            const unsigned long b = std::strtoul(word.c_str(), &end, 16);
            // The length alone would let "-1" through, but strtoul wraps it to a huge number,
            // above 0xFF.
            if (word.size() != 2 || *end != '\0' || b > 0xFF) fail("bad byte " + word);
            c.stream.push_back(static_cast<std::uint8_t>(b));
        }
        cases.push_back(std::move(c));
    }
    // Without a case, the loops over the table would pass having checked nothing.
    if (cases.empty()) throw std::runtime_error(path + " holds no cases");
    return cases;
}

}  // namespace zelto::test

#endif  // ZELTO_TESTS_FORMAT_CASES_H
