/*
 * Finds the binary sections of a file held in memory and turns each header into a checked
 * description of its stream. locate_sections drives the work: opening_boundary finds where a
 * section starts, the data marker ends its header, and header_section parses that header through
 * parse_mime and checks encoding, dimensions and sizes. The stated stream size then decides where
 * the search for the next boundary begins, so it must be checked before the search goes on. Broken
 * rules go to fail_file, and the code after such a call relies on its not returning.
 */
#include "sections.h"

#include "failure.h"
#include "file_kinds.h"
#include "python_text.h"

#include <cstring>
#include <string.h>
#include <unordered_map>

namespace zelto::cbf {

// The names in mime are stored in lower case by parse_mime, so a name with a capital in it finds
// nothing. The pointer given back points into mime and lasts only as long as that entry does.
const std::string* section::field(std::string_view lower_name) const noexcept {
    for (const auto& [name, value] : mime) {
        if (name == lower_name) return &value;
    }
    return nullptr;
}

std::size_t find_bytes(const unsigned char* data, std::size_t start, std::size_t end,
                       std::string_view pattern) noexcept {
    // The order of the two tests matters: end - start is unsigned and would wrap if start lay past
    // end.
    if (start >= end || end - start < pattern.size()) return npos;
    const void* found = memmem(data + start, end - start, pattern.data(), pattern.size());
    return found == nullptr ? npos
                            : static_cast<std::size_t>(static_cast<const unsigned char*>(found) -
                                                       data);
}

// Finds the next boundary that opens a section, stepping over closing ones, which carry "--" right
// after the text. On failure, resume tells where a later search over more bytes should start.
std::size_t opening_boundary(const unsigned char* data, std::size_t start, std::size_t end,
                             std::size_t* resume) noexcept {
    while (true) {
        const std::size_t found = find_bytes(data, start, end, boundary_text);
        if (found == npos) {
            if (resume != nullptr) {
                // The first place where a boundary could still be cut off by end. For a text of 30
                // bytes and end = 100, a match at 70 would have fitted, so the search resumes at
                // 71. It never falls back before start, which may already be past a closing
                // boundary.
                const std::size_t searched =
                    end >= boundary_text.size() ? end + 1 - boundary_text.size() : 0;
                *resume = searched > start ? searched : start;
            }
            return npos;
        }
        const std::size_t after = found + boundary_text.size();
        // The length test comes first, so the two bytes are read only if both are there; a
        // boundary with fewer than two bytes after it counts as opening.
        if (after + 2 > end || data[after] != '-' || data[after + 1] != '-') return found;
        start = after + 2;
    }
}

std::string too_many_sections() {
    return "the file holds more than " + decimal(std::uint64_t{max_sections}) +
           " binary sections, more than this reader takes";
}

namespace {

// A field whose lines are still being collected. The parts are views into the header text, which
// must stay alive until store has joined them.
struct open_field {
    std::string key, name;
    std::vector<std::string_view> parts;
};

// The fields so far, and where each name is among them: a header of
// thousands of fields is parsed in time in proportion to its length.
struct field_store {
    mime_fields fields;
    std::unordered_map<std::string, std::size_t> index;

    // Joins the parts with single spaces and adds the field. A name seen before is accepted if its
    // value is the same, and the first entry stays; a different value is an error.
    void store(const open_field& field) {
        std::string value;
        for (std::size_t i = 0; i < field.parts.size(); ++i) {
            if (i) value += ' ';
            value.append(field.parts[i]);
        }
        // The index holds positions rather than pointers, because the vector moves its elements as
        // it grows. fields.size() is the place the new entry is about to take.
        const auto [at, added] = index.emplace(field.name, fields.size());
        if (added) {
            fields.emplace_back(field.name, std::move(value));
            return;
        }
        const std::string& stated = fields[at->second].second;
        if (stated != value) {
            fail_file(repr(field.key) + " is stated twice, as " + repr(stated) + " and as " +
                      repr(value));
        }
    }
};

// A whole number field's value: digits alone, at most max_digits of them
// past leading zeros.
std::uint64_t int_field(const section& s, std::string_view name) {
    const std::string* value = s.field(lower(name));
    if (value == nullptr) fail_file("binary section has no " + std::string(name) + " field");
    // An empty value would pass the loop below untouched, so it is ruled out here.
    bool whole = !value->empty();
    for (char c : *value) whole = whole && is_decimal(static_cast<unsigned char>(c));
    if (!whole) fail_file(std::string(name) + " is " + repr(*value) + ", not a whole number");
    // Stops before the last character, so "000" keeps one digit and reads as 0, while "007" counts
    // as one digit, not three.
    std::size_t first = 0;
    while (first + 1 < value->size() && (*value)[first] == '0') ++first;
    const std::size_t digits = value->size() - first;
    if (digits > max_digits) {
        fail_file(std::string(name) + " is a number of " + decimal(std::uint64_t{digits}) +
                  " digits, more than any frame needs (" + decimal(std::uint64_t{max_digits}) +
                  ")");
    }
    std::uint64_t number = 0;
    for (std::size_t i = first; i < value->size(); ++i) {
        number = number * 10 + static_cast<std::uint64_t>((*value)[i] - '0');
    }
    return number;
}

// A missing Content-Type gives "none", which checked_encoding then refuses. From 'a/b;
// conversions="x"' the part after the ';' is split at its '=', the name is stripped and lowered,
// and the quotes are cut from the value, leaving x.
std::string conversions_of(const std::string* content_type) {
    // _content_type_parameters(value).get("conversions", "none"): the last
    // "conversions" parameter after the first ';'.
    std::string found = "none";
    if (content_type == nullptr) return found;
    std::string_view text = *content_type;
    std::size_t position = text.find(';');
    while (position != std::string_view::npos) {
        const std::size_t next = text.find(';', position + 1);
        std::string_view part = text.substr(position + 1, next == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : next - position - 1);
        const std::size_t equals = part.find('=');
        if (equals != std::string_view::npos &&
            lower(strip(part.substr(0, equals))) == "conversions") {
            std::string_view value = strip(part.substr(equals + 1));
            std::size_t start = 0, end = value.size();
            while (start < end && value[start] == '"') ++start;
            while (end > start && value[end - 1] == '"') --end;
            found = std::string(value.substr(start, end - start));
        }
        position = next;
    }
    return found;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The conversion must be stated, while the transfer encoding and byte order may be missing and are
// checked only if present. The first mismatch in this order is the one reported.
const element_type& checked_encoding(const section& s) {
    // Compared as zelto_cbf compares them, by lower() or upper(): for
    // latin-1 text against these ASCII words that is ASCII case alone.
    const std::string conversion = conversions_of(s.field("content-type"));
    if (!equal_ignoring_ascii_case(conversion, "x-CBF_BYTE_OFFSET")) {
        fail_file("Content-Type conversions is " + repr(conversion) +
                  ", not 'x-CBF_BYTE_OFFSET': only byte-offset compression is read");
    }
    const std::string* encoding = s.field("content-transfer-encoding");
    if (encoding != nullptr && !equal_ignoring_ascii_case(*encoding, "BINARY")) {
        fail_file("Content-Transfer-Encoding is " + repr(*encoding) + ", not 'BINARY'");
    }
    const element_type& type = element_type_named(s.field("x-binary-element-type"));
    const std::string* order = s.field("x-binary-element-byte-order");
    if (order != nullptr && !equal_ignoring_ascii_case(*order, "LITTLE_ENDIAN")) {
        fail_file("X-Binary-Element-Byte-Order is " + repr(*order) + ", not 'LITTLE_ENDIAN'");
    }
    return type;
}

}  // namespace

// A field is stored only once the next one begins or the text ends, since continuation lines may
// still add to it. 'Content-Type: a/b;' followed by ' conversions=x' becomes one value, 'a/b;
// conversions=x'.
mime_fields parse_mime(std::string_view text) {
    field_store fields;
    open_field field;
    bool open = false;
    std::size_t position = 0;
    text_line piece;
    while (next_line(text, position, piece)) {
        const std::string_view line = piece.line;
        // Blank lines are skipped without closing the open field, and line[0] below relies on the
        // line not being empty.
        if (strip(line).empty()) continue;
        // An indented line continues a field only if one is open; as the first line of the header
        // it is read as a field of its own.
        if ((line[0] == ' ' || line[0] == '\t') && open) {
            field.parts.push_back(strip(line));
            continue;
        }
        if (open) fields.store(field);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            fail_file("binary section header line " + repr(line) + " has no ':'");
        }
        field.key = std::string(strip(line.substr(0, colon)));
        field.name = lower(field.key);
        field.parts.assign(1, strip(line.substr(colon + 1)));
        open = true;
    }
    if (open) fields.store(field);
    // The move is needed: a member of a local object is not moved by a plain return, so the list
    // would be copied.
    return std::move(fields.fields);
}

// Builds a section from its header text. `available` is the number of bytes from stream_offset to
// the end of the file. The type, sizes and counts are filled in only from checked values, so a
// section given back has passed every test here.
section header_section(std::string_view text, std::size_t stream_offset,
                       std::uint64_t available) {
    section s{parse_mime(text), nullptr, 0, 0, 0, stream_offset, 0};
    s.type = &checked_encoding(s);
    const std::uint64_t size = int_field(s, "X-Binary-Size");
    const std::uint64_t count = int_field(s, "X-Binary-Number-of-Elements");
    const std::uint64_t width = int_field(s, "X-Binary-Size-Fastest-Dimension");
    const std::uint64_t height = int_field(s, "X-Binary-Size-Second-Dimension");
    // The third dimension may be left out, but if stated it must be 1.
    if (const std::string* depth = s.field("x-binary-size-third-dimension")) {
        if (int_field(s, "X-Binary-Size-Third-Dimension") != 1) {
            fail_file("X-Binary-Size-Third-Dimension is " + repr(*depth) +
                      ": only 2-D frames are read");
        }
    }
    if (width < 1 || height < 1) {
        fail_file("X-Binary-Size-Fastest-Dimension x Second-Dimension is " + decimal(width) +
                  " x " + decimal(height) + ": a frame needs at least one pixel each way");
    }
    // Multiplied in 128 bits, as both sides come from the file: 2^32 x 2^32 would wrap to 0 in 64
    // bits and could match a false count.
    const unsigned __int128 pixels = static_cast<unsigned __int128>(width) * height;
    if (pixels != count) {
        fail_file("X-Binary-Number-of-Elements is " + decimal(count) +
                  " but X-Binary-Size-Fastest-Dimension x Second-Dimension is " +
                  decimal(width) + " x " + decimal(height) + " = " + decimal(pixels));
    }
    // Bounds the count before it is multiplied by longest_record below.
    if (count > max_elements) {
        fail_file("X-Binary-Number-of-Elements is " + decimal(count) +
                  ", more than this reader handles (" + decimal(max_elements) + ")");
    }
    if (size < count) {
        fail_file("X-Binary-Size is " + decimal(size) + " bytes, too few for " +
                  "X-Binary-Number-of-Elements " + decimal(count) +
                  " (every element takes at least 1 byte)");
    }
    // The longest record is a 1-byte escape, a 2-byte escape and a 4-byte difference, 7 bytes in
    // all. So 100 elements need a stream of 100 to 700 bytes.
    if (size > longest_record * count) {
        fail_file("X-Binary-Size is " + decimal(size) + " bytes, more than " +
                  "X-Binary-Number-of-Elements " + decimal(count) + " can take (7 bytes each, " +
                  decimal(longest_record * count) + ")");
    }
    // After this test the stream lies wholly within the file, which lets locate_sections add
    // stream_size to the offset without passing the end.
    if (available < size) {
        fail_file("file is truncated: X-Binary-Size is " + decimal(size) + " bytes but only " +
                  decimal(available) + " follow the data marker");
    }
    s.width = width;
    s.height = height;
    s.count = count;
    s.stream_size = static_cast<std::size_t>(size);
    return s;
}

namespace {

// find(marker) over a stretch, quicker where it holds no marker: padding
// holds no 0xD5 byte.
std::size_t find_marker(const unsigned char* data, std::size_t start, std::size_t end) {
    // The marker ends in 0xD5, so a stretch without that byte cannot hold it, and a single-byte
    // scan settles the usual case. The test for an empty stretch must come first, as end - start
    // would wrap.
    if (start >= end || std::memchr(data + start, 0xd5, end - start) == nullptr) return npos;
    return find_bytes(data, start, end, data_marker);
}

}  // namespace

located locate_sections(const unsigned char* data, std::size_t size) {
    located out{0, {}};
    std::size_t position = opening_boundary(data, 0, size);
    // This is npos if there is no boundary, but then no section is found and the function throws,
    // so a returned text_end is a real position.
    out.text_end = position;
    while (position != npos) {
        if (out.sections.size() == max_sections) fail_file(too_many_sections());
        const std::size_t header_start = position + boundary_text.size();
        // Limits how far a header may run before its marker, so a boundary without one does not
        // set off a search of the whole file. The marker must fit inside this window too.
        const std::size_t search_end =
            size - header_start > max_mime_header ? header_start + max_mime_header : size;
        const std::size_t marker = find_bytes(data, header_start, search_end, data_marker);
        if (marker == npos) {
            fail_file("file is truncated inside the header of binary section " +
                      decimal(std::uint64_t{out.sections.size() + 1}) +
                      ": no data marker 0C 1A 04 D5 follows its " + std::string(boundary_text) +
                      " line");
        }
        const std::size_t offset = marker + data_marker.size();
        out.sections.push_back(header_section(
            std::string_view(reinterpret_cast<const char*>(data) + header_start,
                             marker - header_start),
            offset, size - offset));
        // The stream is skipped by its stated size and not searched, so compressed bytes that
        // happen to look like a boundary or a marker do no harm.
        const std::size_t stream_end = offset + out.sections.back().stream_size;
        position = opening_boundary(data, stream_end, size);
        // Looks only between this stream's end and the next opening boundary, or the end of the
        // file. A marker there means that a section lacks its boundary line or that the stated
        // size is too small, and going on would silently drop data.
        const std::size_t stray = find_marker(data, stream_end, position == npos ? size : position);
        if (stray != npos) {
            fail_file("binary section " + decimal(std::uint64_t{out.sections.size()}) +
                      " ends at byte " + decimal(std::uint64_t{stream_end}) +
                      ", but a data marker 0C 1A 04 D5 follows at byte " +
                      decimal(std::uint64_t{stray}) + " with no " + std::string(boundary_text) +
                      " line before it");
        }
    }
    if (out.sections.empty()) {
        // With no boundary found, a marker on its own shows that binary data is there but its
        // boundary line is missing, so that gets its own message before not_cbf is asked to
        // describe the file.
        if (find_bytes(data, 0, size, data_marker) != npos) {
            fail_file("no " + std::string(boundary_text) + " line before the binary data marker");
        }
        fail_file(not_cbf(data, size,
                          "no binary section: neither a " + std::string(boundary_text) +
                              " line nor the data marker 0C 1A 04 D5 is there"));
    }
    return out;
}

}  // namespace zelto::cbf
