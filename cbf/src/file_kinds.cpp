/*
 * Puts a likelier explanation before a parsing fault when the data looks like some other kind of
 * file. not_cbf passes the first bytes to kind_of_file, which tries known signatures, then the
 * openings of CIF text, then whether every byte is plain text. A null kind leaves the fault as it
 * was.
 */
#include "file_kinds.h"

#include <cstring>
#include <string_view>

namespace zelto::cbf {
namespace {

struct file_kind {
    std::string_view magic;
    const char* kind;
};

using namespace std::string_view_literals;

// The sv suffix keeps the zero bytes inside a signature: "II*\0" is compared as four bytes, not
// three.
constexpr file_kind file_kinds[] = {
    {"\x89PNG\r\n\x1a\n"sv, "a PNG image"}, {"\xff\xd8\xff"sv, "a JPEG image"},
    {"II*\0"sv, "a TIFF image"},           {"MM\0*"sv, "a TIFF image"},
    {"\x89HDF\r\n\x1a\n"sv, "an HDF5 file"}, {"\x93NUMPY"sv, "a .npy file"},
    {"%PDF-"sv, "a PDF document"},         {"PK\x03\x04"sv, "a zip archive"}};

// A CIF or CBF text begins so (a CBF file's first line is ###CBF: ...).
constexpr std::string_view cif_starts[] = {"###CBF"sv, "#\\#CIF"sv, "data_"sv};
constexpr std::size_t text_looked_at = 4096;

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_text(unsigned char c) {
    return (c >= 32 && c < 127) || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

const char* kind_of_file(std::string_view head) {
    if (head.empty()) return "an empty file";
    for (const file_kind& k : file_kinds) {
        // substr stops at the end of a short head, which then simply does not match.
        if (head.substr(0, k.magic.size()) == k.magic) return k.kind;
    }
    std::size_t first = 0;
    while (first < head.size() && is_space(static_cast<unsigned char>(head[first]))) ++first;
    for (std::string_view start : cif_starts) {
        if (head.substr(first, start.size()) == start) return nullptr;
    }
    for (char c : head) {
        // One byte outside printable ASCII and common white space is enough to leave the kind
        // unnamed, so accented UTF-8 text is not called a text file.
        if (!is_text(static_cast<unsigned char>(c))) return nullptr;
    }
    return "a text file";
}

}  // namespace

std::string not_cbf(const std::uint8_t* data, std::size_t size, const std::string& fault) {
    const std::string_view head(reinterpret_cast<const char*>(data),
                                size < text_looked_at ? size : text_looked_at);
    const char* kind = kind_of_file(head);
    return kind == nullptr ? fault : std::string(kind) + ", not a CBF file: " + fault;
}

}  // namespace zelto::cbf
