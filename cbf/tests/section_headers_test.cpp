// Binary sections' MIME headers read by the native parse as zelto_cbf's
// careful Python parse read them (files/section_headers.txt, made by
// files/make_section_headers.py): the same fields and sizes, or the same
// message. And continuation lines joined into their field.
#include "shared_cases.h"

#include "failure.h"
#include "sections.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace zelto::cbf::testing {
namespace {

// The table's text: latin-1, \xNN for a byte (and for '\' and '=').
std::string latin1(const std::string& escaped) { return unescaped(escaped); }

// A message is UTF-8: the latin-1 characters of the table's text, encoded.
std::string utf8(const std::string& text) {
    // Each byte is taken as a latin-1 character: below 0x80 it is copied, otherwise it becomes two
    // bytes. For example, 0xe9 gives 0xc3 (0xc0 | 3) and 0xa9 (0x80 | 0x29).
    std::string out;
    for (char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x80) {
            out += byte;
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// Splits at every tab and keeps empty fields, so a trailing tab gives an empty last field and an
// empty line gives one empty field. When no tab is left, npos as the length takes the rest of the
// line.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Puts a parse into the form of the table's columns: first the section's type and sizes, then one
// "name=value" per MIME field, or a single "error" entry. Only failure is caught; any other
// exception fails the test.
std::vector<std::string> outcome(const std::string& text, std::uint64_t available) {
    try {
        const section s = header_section(text, 1000, available);
        std::string type = s.type->name;
        // Element type names hold spaces, which the table writes as underscores.
        for (char& c : type) c = c == ' ' ? '_' : c;
        std::vector<std::string> said{"ok " + type + "/" + std::to_string(s.width) + "x" +
                                      std::to_string(s.height) + "/" + std::to_string(s.count) +
                                      "/" + std::to_string(s.stream_size)};
        for (const auto& [name, value] : s.mime) said.push_back(name + "=" + value);
        return said;
    } catch (const failure& f) {
        return {"error " + f.message};
    }
}

TEST(SectionHeaders, ReadAsTheCarefulPythonParseReadThem) {
    std::ifstream in(cases_folder() + "/section_headers.txt");
    ASSERT_TRUE(in) << cases_folder();
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Columns are the case's name, the bytes available after the marker, the escaped header
        // text, and from the fourth on the expected outcome.
        const std::vector<std::string> fields = split(line);
        ASSERT_GE(fields.size(), 4u) << line;
        std::vector<std::string> expected;
        for (std::size_t i = 3; i < fields.size(); ++i) {
            // The parsed fields stay latin-1 bytes, but failure messages are UTF-8, so only an
            // expected error is encoded before comparing.
            expected.push_back(fields[i].rfind("error ", 0) == 0 ? utf8(latin1(fields[i]))
                                                                 : latin1(fields[i]));
        }
        EXPECT_EQ(outcome(latin1(fields[2]), std::stoull(fields[1])), expected)
            << fields[0] << ", " << fields[1] << " bytes after the marker";
        ++rows;
    }
    // A table that was cut short would otherwise pass with fewer comparisons. The number has to
    // change along with the table's rows.
    EXPECT_EQ(rows, 108);
}

TEST(SectionHeaders, ContinuationLinesJoinIntoTheirField) {
    // Each line break and the blanks after it become one space, whether the continuation starts
    // with a space, two spaces or a tab and a space. Names come back in lower case.
    const mime_fields joined = parse_mime("Content-Type: a;\r\n b;\r\n\t c\r\nX-Binary-ID: 1\r\n  2\r\n");
    EXPECT_EQ(joined, (mime_fields{{"content-type", "a; b; c"}, {"x-binary-id", "1 2"}}));
    // A repeated field is accepted when its values agree, and they are compared after joining: "1"
    // continued by "2" equals "1 2".
    EXPECT_EQ(parse_mime("A: 1\r\n 2\r\nA: 1 2\r\n"), (mime_fields{{"a", "1 2"}}));
    try {
        // The second A matches the first until its continuation is read, so the comparison must
        // wait for the end of the field. The message keeps the name's case as it was written.
        parse_mime("A: 1\r\nA: 1\r\n 2\r\n");
        FAIL() << "a field stated twice, as two values, is refused";
    } catch (const failure& f) {
        EXPECT_EQ(f.message, "'A' is stated twice, as '1' and as '1 2'");
    }
}

}  // namespace
}  // namespace zelto::cbf::testing
