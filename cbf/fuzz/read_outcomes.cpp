// The native reader's outcome of each file named on standard input, one a
// line, as the shared table writes outcomes: "NAME<TAB>OUTCOME". For
// differential.py, which compares them with zelto_cbf's in Python.
#include "shared_cases.h"

#include <zelto/cbf.h>

#include <iostream>
#include <string>
#include <vector>

int main() {
    std::vector<char> message(1 << 20);
    std::string name;
    while (std::getline(std::cin, name)) {
        const std::string data = zelto::cbf::testing::file_bytes(name);
        zelto_cbf_image* image = zelto_cbf_read_memory(data.data(), data.size(), 1,
                                                       message.data(), message.size());
        std::cout << name << '\t' << zelto::cbf::testing::outcome(image, message.data()) << '\n';
        zelto_cbf_free(image);
    }
    return 0;
}
