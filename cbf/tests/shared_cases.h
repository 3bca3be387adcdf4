// The shared table of test files (files/cases.txt, made by
// files/make_cases.py from what zelto_cbf in Python reads and writes), as
// rows for parameterised tests.
#ifndef ZELTO_CBF_TESTS_SHARED_CASES_H
#define ZELTO_CBF_TESTS_SHARED_CASES_H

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

}  // namespace zelto::cbf::testing

#endif
