// The shared table of test files (files/cases.txt, made by
// files/make_cases.py from what zelto_cbf in Python reads and writes), as
// rows for parameterised tests.
#ifndef ZELTO_CBF_TESTS_SHARED_CASES_H
#define ZELTO_CBF_TESTS_SHARED_CASES_H

#include <zelto/cbf.h>

#include "md5.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelto::cbf::testing {

struct case_row {
    std::string kind;                 // read, value, write
    std::string file;                 // in cases_folder()
    std::vector<std::string> fields;  // what follows
};

inline std::string cases_folder() { return ZELTO_CBF_CASES; }

inline std::vector<case_row> case_rows(const std::string& kind) {
    std::ifstream in(cases_folder() + "/cases.txt");
    if (!in) throw std::runtime_error("no " + cases_folder() + "/cases.txt");
    std::vector<case_row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (true) {
            const std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (fields.size() < 3) throw std::runtime_error("short row: " + line);
        if (fields[0] != kind) continue;
        rows.push_back({fields[0], fields[1], {fields.begin() + 2, fields.end()}});
    }
    return rows;
}

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// make_cases.py's escaping undone: \xNN is the byte NN.
inline std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() + 0 && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A test name from a file name and what is done with it.
inline std::string test_name(std::string name) {
    for (char& c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            c = '_';
    }
    return name;
}

inline std::string hex_md5(const void* data, std::size_t size) {
    md5 hash;
    hash.update(data, size);
    unsigned char digest[16];
    hash.finish(digest);
    std::string out;
    char two[3];
    for (unsigned char byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        out += two;
    }
    return out;
}

// The table's OUTCOME of a read: "ok" and each section's
// TYPE/COLUMNSxROWS/MD5 (a run of identical ones once, with *COUNT), or
// "error" and the message.
inline std::string outcome(const zelto_cbf_image* image, const std::string& message) {
    if (image == nullptr) return "error " + message;
    std::string out = "ok";
    std::string last;
    std::size_t repeats = 0;
    const auto flush = [&] {
        if (repeats == 0) return;
        out += " " + last + (repeats > 1 ? "*" + std::to_string(repeats) : "");
    };
    for (std::size_t i = 0; i < zelto_cbf_section_count(image); ++i) {
        std::string type = zelto_cbf_section_element_type(image, i);
        for (char& c : type) c = c == ' ' ? '_' : c;
        const std::string part =
            type + "/" + std::to_string(zelto_cbf_section_columns(image, i)) + "x" +
            std::to_string(zelto_cbf_section_rows(image, i)) + "/" +
            hex_md5(zelto_cbf_section_values(image, i), zelto_cbf_section_values_size(image, i));
        if (part == last) {
            ++repeats;
            continue;
        }
        flush();
        last = part;
        repeats = 1;
    }
    flush();
    return out;
}

}  // namespace zelto::cbf::testing

#endif
