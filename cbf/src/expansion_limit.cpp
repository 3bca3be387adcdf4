/*
 * Raises the length a file may reach as its section headers come into view, and fails the file
 * once it is longer. check is called again as the data grows, and keeps its place as offsets, so
 * the buffer may move between calls but the bytes already seen must stay the same. The loop takes
 * in each complete header before the length is judged.
 */
#include "expansion_limit.h"

#include "failure.h"
#include "python_text.h"
#include "sections.h"

#include <string_view>

namespace zelto::cbf {

void expansion_limit::check(const unsigned char* data, std::size_t end) {
    while (end > search_from_) {
        const std::size_t from = resume_ > search_from_ ? resume_ : search_from_;
        // The output grows a piece at a time: what was searched is not
        // searched again.
        const std::size_t boundary = opening_boundary(data, from, end, &resume_);
        // A boundary line's next two bytes tell an opening one from a
        // closing one: wait for them.
        if (boundary == npos || boundary + boundary_text.size() + 2 > end) break;
        const std::size_t header_start = boundary + boundary_text.size();
        // The subtraction cannot wrap: the test above left at least two bytes after the boundary
        // text.
        const std::size_t search_end =
            end - header_start > max_mime_header ? header_start + max_mime_header : end;
        const std::size_t marker = find_bytes(data, header_start, search_end, data_marker);
        // The header may still be arriving. search_from_ stays put, so a later call can find this
        // boundary again.
        if (marker == npos) break;
        if (sections_ == max_sections) fail_file(too_many_sections());
        const std::size_t offset = marker + data_marker.size();
        const section s = header_section(
            std::string_view(reinterpret_cast<const char*>(data) + header_start,
                             marker - header_start),
            offset, UINT64_MAX);
        ++sections_;
        stream_bytes_ += s.stream_size;
        // Skips the stated stream, so its bytes are not searched for boundaries. This may lie past
        // `end`; the loop then rests until the output gets there.
        search_from_ = offset + s.stream_size;
        // One section of 1000 bytes allows 1000 + 4194304 + 8192 = 4203496 bytes.
        limit_ = stream_bytes_ + max_text + std::uint64_t{sections_} * section_text;
    }
    if (end > limit_) too_long();
}

void expansion_limit::too_long() const {
    std::string message;
    if (compression_ == nullptr) {
        message = "the file holds more than " + decimal(limit_) + " bytes";
    } else {
        message = std::string("the file is ") + compression_ +
                  "-compressed and expands to more than " + decimal(limit_) + " bytes";
    }
    if (sections_ == 0) {
        message += " with no binary section: no " + std::string(boundary_text) +
                   " line and data marker in them";
    } else {
        message += ", but X-Binary-Size of its " + decimal(std::uint64_t{sections_}) +
                   " binary section" + (sections_ == 1 ? "" : "s") + " totals " +
                   decimal(stream_bytes_) + " bytes, and the text around them is at most " +
                   decimal(limit_ - stream_bytes_);
    }
    fail_file(message);
}

}  // namespace zelto::cbf
