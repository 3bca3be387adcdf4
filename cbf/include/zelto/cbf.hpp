// zelto/cbf.hpp: the CBF library from C++17, over the C API of zelto/cbf.h.
//
//   zelto::cbf::image frame = zelto::cbf::image::read_file("frame_0001.cbf");
//   const std::int32_t* counts = frame.values<std::int32_t>();  // columns() x rows()
//   std::optional<std::string_view> t = frame.header_value("Exposure_time");
//   zelto::cbf::write_file("out.cbf", counts, frame.columns(), frame.rows(),
//                          frame.header_contents());
//
// Every failure throws zelto::cbf::error, whose what() is the C API's
// message and code() its zelto_cbf_code. The thread-safety of zelto/cbf.h
// holds: one image may be read from many threads at once.
#ifndef ZELTO_CBF_HPP
#define ZELTO_CBF_HPP

#include <zelto/cbf.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelto::cbf {
// The library's own sources name types of theirs in zelto::cbf (a section
// among them) that a program linking the library statically also holds:
// this header's types live in a namespace of their own, named as before.
inline namespace cxx {

class error : public std::runtime_error {
public:
    error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    // A zelto_cbf_code.
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The element type name of a C++ integer type, for writing it.
template <typename T>
constexpr const char* element_type_of() noexcept {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4 && !std::is_same_v<T, bool>,
                  "CBF frames hold 8-, 16- or 32-bit integers");
    if constexpr (std::is_signed_v<T>) {
        return sizeof(T) == 1 ? "signed 8-bit integer"
               : sizeof(T) == 2 ? "signed 16-bit integer"
                                : "signed 32-bit integer";
    } else {
        return sizeof(T) == 1 ? "unsigned 8-bit integer"
               : sizeof(T) == 2 ? "unsigned 16-bit integer"
                                : "unsigned 32-bit integer";
    }
}

namespace detail {

// Room for a message; a longer one is cut.
struct message_buffer {
    char text[1024] = {};
};

inline void check(int code, const message_buffer& message) {
    if (code != ZELTO_CBF_OK) throw error(code, message.text);
}

}  // namespace detail

// One binary section as read: its frame's shape, type, values and stream.
struct section {
    std::size_t columns = 0, rows = 0;
    std::string_view element_type;
    std::size_t element_size = 0;
    bool is_signed = false;
    const void* values = nullptr;  // null where not decoded
    std::size_t values_size = 0;   // bytes
    const void* stream = nullptr;
    std::size_t stream_size = 0;
    std::size_t stream_offset = 0;  // in the (decompressed) file
    // The MIME header's fields in file order: (lower-case name, value).
    std::vector<std::pair<std::string_view, std::string_view>> fields;
};

class image {
public:
    // Takes over an image the C API made (null: an empty image).
    explicit image(zelto_cbf_image* adopted = nullptr) noexcept : image_(adopted) {}
    image(image&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
    image& operator=(image&& other) noexcept {
        if (this != &other) {
            zelto_cbf_free(image_);
            image_ = std::exchange(other.image_, nullptr);
        }
        return *this;
    }
    image(const image&) = delete;
    image& operator=(const image&) = delete;
    ~image() { zelto_cbf_free(image_); }

    static image read(const zelto_cbf_source& source,
                      const zelto_cbf_read_options* options = nullptr) {
        zelto_cbf_image* made = nullptr;
        detail::message_buffer message;
        detail::check(zelto_cbf_read(&source, options, &made, message.text, sizeof message.text),
                      message);
        return image(made);
    }
    static image read_file(const std::string& path, bool verify = true) {
        return read_with(source_of(path), verify, ZELTO_CBF_DECODE, nullptr, 0);
    }
    // Values of a plain file's sections stay where they are in `data`.
    static image read_memory(const void* data, std::size_t size, bool verify = true) {
        zelto_cbf_source source{ZELTO_CBF_FROM_MEMORY, nullptr, -1, data, size};
        return read_with(source, verify, ZELTO_CBF_DECODE, nullptr, 0);
    }
    static image read_descriptor(int descriptor, bool verify = true) {
        zelto_cbf_source source{ZELTO_CBF_FROM_DESCRIPTOR, nullptr, descriptor, nullptr, 0};
        return read_with(source, verify, ZELTO_CBF_DECODE, nullptr, 0);
    }
    // Every section's values into `values` (`size` bytes), one after another.
    static image read_file_into(const std::string& path, void* values, std::size_t size,
                                bool verify = true) {
        return read_with(source_of(path), verify, ZELTO_CBF_DECODE_INTO, values, size);
    }
    // The sections checked and described, none decoded: see decode_into.
    static image read_sections(const std::string& path) {
        return read_with(source_of(path), true, ZELTO_CBF_SECTIONS_ONLY, nullptr, 0);
    }

    void decode_into(std::size_t index, void* values, std::size_t size, bool verify = true) const {
        detail::message_buffer message;
        detail::check(zelto_cbf_decode_into(image_, index, verify ? 1 : 0, values, size,
                                            message.text, sizeof message.text),
                      message);
    }

    std::size_t section_count() const noexcept { return zelto_cbf_section_count(image_); }
    cbf::section section(std::size_t index) const {
        if (index >= section_count()) throw std::out_of_range("zelto::cbf::image::section");
        cbf::section s;
        s.columns = zelto_cbf_section_columns(image_, index);
        s.rows = zelto_cbf_section_rows(image_, index);
        s.element_type = zelto_cbf_section_element_type(image_, index);
        s.element_size = zelto_cbf_section_element_size(image_, index);
        s.is_signed = zelto_cbf_section_element_signed(image_, index) != 0;
        s.values = zelto_cbf_section_values(image_, index);
        s.values_size = zelto_cbf_section_values_size(image_, index);
        s.stream = zelto_cbf_section_stream(image_, index, &s.stream_size);
        s.stream_offset = zelto_cbf_section_stream_offset(image_, index);
        for (std::size_t i = 0; i < zelto_cbf_section_field_count(image_, index); ++i) {
            const char* name = nullptr;
            const char* value = zelto_cbf_section_field_at(image_, index, i, &name);
            s.fields.emplace_back(name, value);
        }
        return s;
    }

    // Section 0's.
    std::size_t columns() const noexcept { return zelto_cbf_columns(image_); }
    std::size_t rows() const noexcept { return zelto_cbf_rows(image_); }
    std::string_view element_type() const noexcept {
        const char* name = zelto_cbf_element_type(image_);
        return name ? name : "";
    }
    // Section 0's values as T, which must be its element type's C type.
    template <typename T>
    const T* values() const {
        if (element_type() != element_type_of<T>()) {
            throw error(ZELTO_CBF_INVALID_ARGUMENT, "the frame holds " +
                                                        std::string(element_type()) + ", not " +
                                                        element_type_of<T>());
        }
        return static_cast<const T*>(zelto_cbf_values(image_));
    }

    std::string_view text() const noexcept { return view(zelto_cbf_text); }
    std::string_view header_contents() const noexcept { return view(zelto_cbf_header_contents); }
    std::optional<std::string_view> block_name() const noexcept {
        std::size_t length = 0;
        const char* name = zelto_cbf_block_name(image_, &length);
        if (name == nullptr) return std::nullopt;
        return std::string_view(name, length);
    }
    std::optional<std::string_view> header_value(const std::string& key) const noexcept {
        std::size_t length = 0;
        const char* value = zelto_cbf_header_value(image_, key.c_str(), &length);
        if (value == nullptr) return std::nullopt;
        return std::string_view(value, length);
    }
    // A field of a section's MIME header, by its name in any case.
    std::optional<std::string_view> field(std::size_t index, const std::string& name) const noexcept {
        const char* value = zelto_cbf_section_field(image_, index, name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string_view(value);
    }

    zelto_cbf_image* get() const noexcept { return image_; }
    explicit operator bool() const noexcept { return image_ != nullptr; }

private:
    static zelto_cbf_source source_of(const std::string& path) noexcept {
        return zelto_cbf_source{ZELTO_CBF_FROM_PATH, path.c_str(), -1, nullptr, 0};
    }
    static image read_with(const zelto_cbf_source& source, bool verify, int decode, void* values,
                           std::size_t size) {
        zelto_cbf_read_options options;
        zelto_cbf_read_options_init(&options);
        options.verify = verify ? 1 : 0;
        options.decode = decode;
        options.values = values;
        options.values_size = size;
        return read(source, &options);
    }
    std::string_view view(const char* (*accessor)(const zelto_cbf_image*, std::size_t*)) const
        noexcept {
        std::size_t length = 0;
        const char* text = accessor(image_, &length);
        return text ? std::string_view(text, length) : std::string_view();
    }

    zelto_cbf_image* image_;
};

struct write_options {
    std::string name = "image";
    std::size_t padding = 4095;
    // None: "PILATUS_1.2" where the header lines use its keywords; "": none.
    std::optional<std::string> convention;
    int compression = ZELTO_CBF_PLAIN;  // zelto_cbf_compression
    int level = ZELTO_CBF_DEFAULT_LEVEL; // the compression's (see cbf.h)
    bool durable = true;                // fsync before the rename
    // The element type when it is not the values' own (each value checked
    // against its range): e.g. int32 counts written as unsigned 16-bit.
    std::optional<std::string> element_type;
};

namespace detail {

template <typename T>
zelto_cbf_write_options c_options(const write_options& options, const char*& type) {
    zelto_cbf_write_options c;
    zelto_cbf_write_options_init(&c);
    c.name = options.name.c_str();
    c.padding = options.padding;
    c.convention = options.convention ? options.convention->c_str() : nullptr;
    c.compression = options.compression;
    c.level = options.level;
    c.durability = options.durable ? ZELTO_CBF_SYNC : ZELTO_CBF_NO_SYNC;
    type = element_type_of<T>();
    if (options.element_type) {
        c.values_type = type;
        type = options.element_type->c_str();
    }
    return c;
}

}  // namespace detail

// Writes columns x rows values, row by row, as a CBF file at `path`, whole
// or not at all.
template <typename T>
void write_file(const std::string& path, const T* values, std::size_t columns, std::size_t rows,
                std::string_view header_contents = {}, const write_options& options = {}) {
    const char* type = nullptr;
    const zelto_cbf_write_options c = detail::c_options<T>(options, type);
    detail::message_buffer message;
    detail::check(zelto_cbf_write(path.c_str(), &c, type, values, columns, rows,
                                  header_contents.data(), header_contents.size(), message.text,
                                  sizeof message.text),
                  message);
}

// The same file's bytes.
template <typename T>
std::vector<unsigned char> write_memory(const T* values, std::size_t columns, std::size_t rows,
                                        std::string_view header_contents = {},
                                        const write_options& options = {}) {
    const char* type = nullptr;
    const zelto_cbf_write_options c = detail::c_options<T>(options, type);
    detail::message_buffer message;
    void* data = nullptr;
    std::size_t size = 0;
    detail::check(zelto_cbf_write_memory(&c, type, values, columns, rows, header_contents.data(),
                                         header_contents.size(), &data, &size, message.text,
                                         sizeof message.text),
                  message);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::vector<unsigned char> file(bytes, bytes + size);
    zelto_cbf_free_memory(data);
    return file;
}

}  // namespace cxx
}  // namespace zelto::cbf

#endif  // ZELTO_CBF_HPP
