// Small helpers the C++ tests share: a fresh folder, files in it, frames
// written through the C API.
#ifndef ZELTO_CBF_TESTS_TEST_FILES_H
#define ZELTO_CBF_TESTS_TEST_FILES_H

#include <zelto/cbf.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace zelto::cbf::testing {

using image_ptr = std::unique_ptr<zelto_cbf_image, decltype(&zelto_cbf_free)>;

inline image_ptr adopt(zelto_cbf_image* image) { return image_ptr(image, zelto_cbf_free); }

// A new empty folder, removed with all it holds at the end of the test.
class temporary_folder {
public:
    temporary_folder() {
        char name[] = "/tmp/zelto-cbf-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~temporary_folder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        if (DIR* folder = opendir(path_.c_str())) {
            while (dirent* entry = readdir(folder)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") found.push_back(name);
            }
            closedir(folder);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    std::string path_;
};

inline void put_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts that compress to several bytes each, repeatably.
inline std::vector<std::int32_t> noisy_values(std::size_t count, std::uint32_t seed = 1) {
    std::vector<std::int32_t> values(count);
    for (auto& v : values) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<std::int32_t>((seed >> 8) & 0xfffff);
    }
    return values;
}

// A frame's file in memory, as zelto_cbf_write_memory makes it.
inline std::string frame_file(const std::vector<std::int32_t>& values, std::size_t columns,
                              const std::string& header = "",
                              const zelto_cbf_write_options* options = nullptr) {
    void* data = nullptr;
    std::size_t size = 0;
    char message[512];
    if (zelto_cbf_write_memory(options, "signed 32-bit integer", values.data(), columns,
                               values.size() / columns, header.data(), header.size(), &data,
                               &size, message, sizeof message) != ZELTO_CBF_OK)
        return "";
    std::string file(static_cast<const char*>(data), size);
    zelto_cbf_free_memory(data);
    return file;
}

}  // namespace zelto::cbf::testing

#endif
