// A read: the file's bytes from its source, its sections found and
// checked, its text part parsed, its values decoded where asked.
#include "image.h"

#include "failure.h"
#include "python_text.h"

namespace zelto::cbf {
namespace {

file_bytes load(const zelto_cbf_source& source) {
    switch (source.kind) {
        case ZELTO_CBF_FROM_PATH:
            if (source.path == nullptr) fail(ZELTO_CBF_INVALID_ARGUMENT, "no path given");
            return read_path(source.path);
        case ZELTO_CBF_FROM_DESCRIPTOR: return read_descriptor(source.descriptor);
        case ZELTO_CBF_FROM_MEMORY:
            if (source.data == nullptr && source.size != 0)
                fail(ZELTO_CBF_INVALID_ARGUMENT, "no memory given");
            return read_memory(source.data, source.size);
        default: fail(ZELTO_CBF_INVALID_ARGUMENT, "unknown source kind");
    }
}

// Where each section's values start in one area: one after another, each
// at a multiple of 4 bytes, so that every type's values are aligned in an
// aligned area. Returns the bytes all take.
std::size_t lay_out(const std::vector<section>& sections, std::vector<std::size_t>& offsets) {
    std::size_t at = 0;
    for (const section& s : sections) {
        at = (at + 3) / 4 * 4;
        offsets.push_back(at);
        at += values_size(s);
    }
    return at;
}

void parse_and_decode(zelto_cbf_image& image, const read_settings& settings) {
    located found = locate_sections(image.file.data, image.file.size);
    image.sections = std::move(found.sections);
    image.text.assign(reinterpret_cast<const char*>(image.file.data), found.text_end);
    image.facts = read_text_part(image.text);
    image.values.assign(image.sections.size(), nullptr);
    decode_sections(image, settings);
}

}  // namespace

void decode_sections(zelto_cbf_image& image, const read_settings& settings) {
    if (settings.decode == ZELTO_CBF_SECTIONS_ONLY) return;
    if (settings.decode == ZELTO_CBF_STREAMS_ONLY) {
        if (settings.verify) {
            for (const section& s : image.sections) check_stream(s, image.file.data);
        }
        return;
    }
    std::vector<std::size_t> offsets;
    const std::size_t total = lay_out(image.sections, offsets);
    unsigned char* area = nullptr;
    if (settings.decode == ZELTO_CBF_DECODE_INTO) {
        if (settings.values == nullptr || settings.values_size < total) {
            fail(ZELTO_CBF_BUFFER_TOO_SMALL,
                 "the file's values take " + decimal(std::uint64_t{total}) + " bytes, more than the " +
                     decimal(std::uint64_t{settings.values == nullptr ? 0 : settings.values_size}) +
                     " given");
        }
        area = static_cast<unsigned char*>(settings.values);
    } else {
        image.storage.reserve(total);
        area = image.storage.data();
    }
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
        decode_section(image.sections[i], image.file.data, settings.verify, settings.hash_beside,
                       area + offsets[i]);
        image.values[i] = area + offsets[i];
    }
}

void read_image(zelto_cbf_image& image, const zelto_cbf_source& source,
                const read_settings& settings) {
    if (settings.decode != ZELTO_CBF_DECODE && settings.decode != ZELTO_CBF_DECODE_INTO &&
        settings.decode != ZELTO_CBF_SECTIONS_ONLY && settings.decode != ZELTO_CBF_STREAMS_ONLY) {
        fail(ZELTO_CBF_INVALID_ARGUMENT, "unknown decode mode");
    }
    image.file = load(source);
    try {
        parse_and_decode(image, settings);
    } catch (const failure& f) {
        if (f.code == ZELTO_CBF_INVALID_FILE && source.kind == ZELTO_CBF_FROM_PATH)
            check_first_piece(image.file);
        throw;
    }
}

}  // namespace zelto::cbf
