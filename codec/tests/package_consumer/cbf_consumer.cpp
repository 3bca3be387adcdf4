// The CBF library from C++ through zelto/cbf.hpp: a frame written to
// memory, read back and checked.
#include <zelto/cbf.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main() {
    const std::uint16_t values[] = {0, 1, 65535, 300, 7, 9};
    const auto file = zelto::cbf::write_memory(values, 2, 3, "# Exposure_time 0.5 s");
    const zelto::cbf::image image = zelto::cbf::image::read_memory(file.data(), file.size());
    const bool ok = image.columns() == 2 && image.rows() == 3 &&
                    std::memcmp(image.values<std::uint16_t>(), values, sizeof values) == 0 &&
                    image.header_value("Exposure_time") == std::string_view("0.5 s");
    std::printf("%s\n", ok ? "C++ frame read back exact" : "C++ frame read back WRONG");
    return ok ? 0 : 1;
}
