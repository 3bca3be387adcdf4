// libFuzzer target for the native reader: any bytes read from memory, by
// every decode mode, under AddressSanitizer and UBSan. The properties:
//   - a read returns an image or a message, never crashes or reads
//     outside the input;
//   - a failed read says why in one line;
//   - every accessor of an image read is safe, and its values are those of
//     the same file read with its sections first and decoded on request;
//   - the hash beside the decode and the hash before it give one outcome.
#include <zelto/cbf.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void broken(const char* what) {
    __builtin_trap();
    (void)what;
}

int read_with(const std::uint8_t* data, std::size_t size, int decode, int hash_beside,
              zelto_cbf_image** image, std::string& message) {
    zelto_cbf_source source{ZELTO_CBF_FROM_MEMORY, nullptr, -1, data, size};
    zelto_cbf_read_options options;
    zelto_cbf_read_options_init(&options);
    options.decode = decode;
    options.hash_beside = hash_beside;
    char text[1 << 12];
    const int code = zelto_cbf_read(&source, &options, image, text, sizeof text);
    message = text;
    return code;
}

void touch(const zelto_cbf_image* image) {
    std::size_t length = 0;
    const char* text = zelto_cbf_text(image, &length);
    volatile char sink = length ? text[length - 1] : 0;
    const char* contents = zelto_cbf_header_contents(image, &length);
    sink = length ? contents[length - 1] : 0;
    for (const char* key : {"Exposure_time", "Detector", "Silicon sensor, thickness", ""}) {
        const char* value = zelto_cbf_header_value(image, key, &length);
        sink = value && length ? value[length - 1] : 0;
    }
    const char* name = zelto_cbf_block_name(image, &length);
    sink = name && length ? name[length - 1] : 0;
    for (std::size_t i = 0; i < zelto_cbf_section_count(image); ++i) {
        const void* stream = zelto_cbf_section_stream(image, i, &length);
        sink = length ? static_cast<const char*>(stream)[length - 1] : 0;
        const char* md5 = zelto_cbf_section_field(image, i, "Content-MD5");
        sink = md5 ? md5[0] : 0;
        for (std::size_t f = 0; f < zelto_cbf_section_field_count(image, i); ++f) {
            const char* field = nullptr;
            const char* value = zelto_cbf_section_field_at(image, i, f, &field);
            sink = static_cast<char>(value[0] + field[0]);
        }
        const std::size_t bytes = zelto_cbf_section_values_size(image, i);
        const auto* values = static_cast<const char*>(zelto_cbf_section_values(image, i));
        if (bytes != zelto_cbf_section_columns(image, i) * zelto_cbf_section_rows(image, i) *
                         zelto_cbf_section_element_size(image, i))
            broken("values size");
        sink = values && bytes ? values[bytes - 1] : 0;
    }
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelto_cbf_image* image = nullptr;
    std::string message;
    const int code = read_with(data, size, ZELTO_CBF_DECODE, 1, &image, message);
    if (code != ZELTO_CBF_OK) {
        if (image != nullptr || message.empty() || message.find('\n') != std::string::npos)
            broken("a failed read says why in one line");
    } else {
        touch(image);
    }

    // The hash before the decode gives the same outcome.
    zelto_cbf_image* serial = nullptr;
    std::string serial_message;
    if (read_with(data, size, ZELTO_CBF_DECODE, 0, &serial, serial_message) != code ||
        serial_message != message)
        broken("hash beside and hash before disagree");
    zelto_cbf_free(serial);

    // Sections first, then each decoded on request.
    zelto_cbf_image* sections = nullptr;
    std::string sections_message;
    const int sections_code =
        read_with(data, size, ZELTO_CBF_SECTIONS_ONLY, 1, &sections, sections_message);
    if (sections_code == ZELTO_CBF_OK) {
        touch(sections);
        int decoded = ZELTO_CBF_OK;
        std::string first_failure;
        for (std::size_t i = 0; i < zelto_cbf_section_count(sections) && decoded == ZELTO_CBF_OK;
             ++i) {
            std::vector<unsigned char> values(zelto_cbf_section_values_size(sections, i));
            char text[1 << 12];
            decoded = zelto_cbf_decode_into(sections, i, 1, values.data(), values.size(), text,
                                            sizeof text);
            if (decoded != ZELTO_CBF_OK) {
                first_failure = text;
            } else if (image != nullptr &&
                       std::memcmp(values.data(), zelto_cbf_section_values(image, i),
                                   values.size()) != 0) {
                broken("values decoded on request differ");
            }
        }
        if (decoded != code || (code != ZELTO_CBF_OK && first_failure != message))
            broken("decoding on request disagrees with the whole read");
    } else if (code == ZELTO_CBF_OK || sections_message != message) {
        broken("the sections alone fail where the whole read does not");
    }
    zelto_cbf_free(sections);
    zelto_cbf_free(image);
    return 0;
}
