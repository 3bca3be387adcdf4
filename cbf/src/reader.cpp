// A read: the file's bytes from its source, its sections found and
// checked, its text part parsed, its values decoded where asked.
#include "image.h"

#include "expansion.h"
#include "failure.h"
#include "many_sections.h"
#include "python_text.h"

namespace zelto::cbf {
namespace {

// Memory of size 0 may come with a null pointer and counts as an empty file; a null pointer with a
// size, or a null path, is refused before any read.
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
        // Rounds up to the next multiple of 4: if the first section's values end at byte 10, the
        // second's start at (10 + 3) / 4 * 4 = 12. The padding is counted in the total, but none
        // is added after the last section.
        at = (at + 3) / 4 * 4;
        offsets.push_back(at);
        at += values_size(s);
    }
    return at;
}

// The sections are in place before the text is parsed, and the text before any stream is decoded,
// so a fault in the text part is reported ahead of one in a stream. The values start as one null
// per section because plan_decoding returns early for ZELTO_CBF_SECTIONS_ONLY, and the two lists
// must still match in length.
void parse_and_decode(zelto_cbf_image& image, const read_settings& settings) {
    located found = locate_sections(image.file.data, image.file.size);
    image.sections = std::move(found.sections);
    image.text.assign(reinterpret_cast<const char*>(image.file.data), found.text_end);
    if (settings.header_lines) image.facts = read_text_part(image.text);
    image.values.assign(image.sections.size(), nullptr);
    decode_sections(image, settings);
}

}  // namespace

// Makes one job per section, in section order. The jobs point into image.sections and image.file,
// so neither may be resized or replaced until they have run.
void plan_decoding(zelto_cbf_image& image, const read_settings& settings,
                   std::vector<section_job>& jobs) {
    if (settings.decode == ZELTO_CBF_SECTIONS_ONLY) return;
    unsigned char* area = nullptr;
    std::vector<std::size_t> offsets;
    // With ZELTO_CBF_STREAMS_ONLY no area is laid out: area stays null, and so does each job's
    // values pointer.
    if (settings.decode != ZELTO_CBF_STREAMS_ONLY) {
        const std::size_t total = lay_out(image.sections, offsets);
        if (settings.decode == ZELTO_CBF_DECODE_INTO) {
            // A null buffer is reported as 0 bytes given, whatever size came with it. The check
            // stands before the jobs are made, so nothing is written to a buffer that is too
            // small.
            if (settings.values == nullptr || settings.values_size < total) {
                fail(ZELTO_CBF_BUFFER_TOO_SMALL,
                     "the file's values take " + decimal(std::uint64_t{total}) +
                         " bytes, more than the " +
                         decimal(std::uint64_t{settings.values == nullptr ? 0 : settings.values_size}) +
                         " given");
            }
            area = static_cast<unsigned char*>(settings.values);
        } else {
            image.storage.reserve(total);
            area = image.storage.data();
        }
    }
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
        void* values = area == nullptr ? nullptr : area + offsets[i];
        jobs.push_back({&image.sections[i], image.file.data, values});
        image.values[i] = values;
    }
}

void decode_sections(zelto_cbf_image& image, const read_settings& settings) {
    std::vector<section_job> jobs;
    plan_decoding(image, settings, jobs);
    // One slot per job, empty at first. They are scanned in section order, so if several sections
    // fail, the failure thrown is that of the earliest slot filled, not of the one that failed
    // first in time.
    std::vector<std::exception_ptr> outcomes(jobs.size());
    check_and_decode(jobs.data(), jobs.size(), settings.verify, settings.hash_beside,
                     outcomes.data());
    for (const std::exception_ptr& outcome : outcomes) {
        if (outcome) std::rethrow_exception(outcome);
    }
}

// Describes the first section from the `size` bytes at hand, which may be only the start of a file
// of file_size bytes. Gives null if they hold no opening boundary or no data marker after it, and
// throws if they are compressed or the header breaks a rule. No stream is read and image->file is
// not set.
std::unique_ptr<zelto_cbf_image> read_first_section(const unsigned char* data, std::size_t size,
                                                    std::uint64_t file_size) {
    const compression packed = compression_of(data, size);
    if (packed != compression::none) {
        fail_file(std::string(compression_name(packed)) +
                  "-compressed: its streams do not lie where its header says");
    }
    const std::size_t boundary = opening_boundary(data, 0, size);
    if (boundary == npos) return nullptr;
    const std::size_t header_start = boundary + boundary_text.size();
    const std::size_t marker = find_bytes(data, header_start, size, data_marker);
    if (marker == npos) return nullptr;
    if (marker - boundary > max_mime_header) {
        fail_file("the header of its binary section is longer than " +
                  decimal(std::uint64_t{max_mime_header}) + " bytes");
    }
    const std::size_t offset = marker + data_marker.size();
    auto image = std::make_unique<zelto_cbf_image>();
    // The room for the stream is measured against file_size, not size: a stream that runs past the
    // bytes at hand is no truncation as long as the file holds it.
    image->sections.push_back(header_section(
        std::string_view(reinterpret_cast<const char*>(data) + header_start, marker - header_start),
        offset, file_size - offset));
    image->values.push_back(nullptr);
    image->text.assign(reinterpret_cast<const char*>(data), boundary);
    return image;
}

void read_image(zelto_cbf_image& image, const zelto_cbf_source& source,
                const read_settings& settings) {
    // Checked before the source is loaded, so a wrong mode costs no reading.
    if (settings.decode != ZELTO_CBF_DECODE && settings.decode != ZELTO_CBF_DECODE_INTO &&
        settings.decode != ZELTO_CBF_SECTIONS_ONLY && settings.decode != ZELTO_CBF_STREAMS_ONLY) {
        fail(ZELTO_CBF_INVALID_ARGUMENT, "unknown decode mode");
    }
    image.file = load(source);
    try {
        parse_and_decode(image, settings);
    } catch (const failure& f) {
        // Only a file opened by path and found invalid gets this further check. If it returns, the
        // bare throw passes on the first failure unchanged; failures inside load never come here,
        // since load runs before the try.
        if (f.code == ZELTO_CBF_INVALID_FILE && source.kind == ZELTO_CBF_FROM_PATH)
            check_first_piece(image.file);
        throw;
    }
}

}  // namespace zelto::cbf
