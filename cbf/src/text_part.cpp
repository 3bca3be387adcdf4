/*
 * Finds the header in a text part and builds the text part of a new file. find_header_field walks
 * the lines to the place of the header's value; read_text_part copies the contents from there, or
 * gathers the '#' lines when there is no such value, and splits the key lines into views of the
 * text. new_text_part goes the other way: it first refuses a name, convention or contents that
 * would break the structure the reader looks for, then sets them between the item names and ';'
 * delimiters.
 */
#include "text_part.h"

#include "failure.h"
#include "header_lines.h"
#include "python_text.h"
#include "sections.h"

namespace zelto::cbf {
namespace {

// CIF separates tokens with spaces and tabs.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A text of blanks alone gives an empty view, so callers test for that before they look at the
// first character.
std::string_view lstrip_blanks(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && is_blank(text[start])) ++start;
    return text.substr(start);
}

bool blank(std::string_view text) { return lstrip_blanks(text).empty(); }

bool starts_with(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

struct offset_line {
    std::size_t offset;
    std::string_view line;
};

// Each offset is taken before next_line moves on and counts from the start of `text`, so a place
// within a line becomes a place in the text by adding the two. The lines are views and come
// without their line ends.
std::vector<offset_line> lines_at(std::string_view text) {
    std::vector<offset_line> lines;
    std::size_t position = 0;
    text_line piece;
    while (true) {
        const std::size_t offset = position;
        if (!next_line(text, position, piece)) break;
        lines.push_back({offset, piece.line});
    }
    return lines;
}

// Where the item's name ends when `line` starts (after blanks) with
// _array_data.header_contents in any case, followed by a blank or nothing.
bool item_name_end(std::string_view line, std::size_t& end) {
    // The number of leading blanks. With two of them and the 27 characters of the name, `end` is
    // 29.
    const std::size_t start = line.size() - lstrip_blanks(line).size();
    end = start + contents_item.size();
    if (end > line.size() || lower(line.substr(start, contents_item.size())) != contents_item)
        return false;
    // Without this test a longer name that merely begins with the item's would match.
    return end == line.size() || is_blank(line[end]);
}

// The value after blanks at value_start on a line ending at line_end: a
// quoted one (its quote closing where a blank or the line's end follows)
// or a bare word that opens no tag or structure.
bool one_line_value(std::string_view text, std::size_t value_start, std::size_t line_end,
                    header_field& out) {
    std::size_t start = value_start;
    while (start < line_end && is_blank(text[start])) ++start;
    if (start >= line_end) return false;
    const char quote = text[start];
    if (quote == '\'' || quote == '"') {
        // The search stops at the line's end but keeps offsets that count from the start of
        // `text`. In 'a'b' the second quote has b after it and belongs to the value; the third
        // ends the line and closes it, which leaves a'b.
        std::size_t end = text.substr(0, line_end).find(quote, start + 1);
        while (end != std::string_view::npos && end + 1 < line_end && !is_blank(text[end + 1]))
            end = text.substr(0, line_end).find(quote, end + 1);
        // A quote that is not closed on its own line gives no value.
        if (end == std::string_view::npos) return false;
        out = {start + 1, end, quote};
        return true;
    }
    std::size_t end = start;
    while (end < line_end && !is_blank(text[end])) ++end;
    // Only the start of the word counts, in any case: Data_1 and $x are refused, x_data_ is taken.
    const std::string word = lower(text.substr(start, end - start));
    for (const char* reserved : {"_", "$", "[", "]", "loop_", "data_", "save_", "global_", "stop_"})
        if (starts_with(word, reserved)) return false;
    out = {start, end, '\0'};
    return true;
}

// Every '#' header line with its own line end.
std::string header_lines_of(std::string_view text) {
    std::string out;
    std::size_t position = 0;
    text_line piece;
    while (next_line(text, position, piece)) {
        if (header_line_content(piece.line).empty()) continue;
        out.append(piece.line);
        out.append(piece.end);
    }
    return out;
}

}  // namespace

// The first item name outside a text field decides: if its value does not read, the answer is
// false and later items are not tried.
bool find_header_field(std::string_view text, header_field& out) {
    const std::vector<offset_line> lines = lines_at(text);
    bool in_text_field = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto [offset, line] = lines[i];
        // Only a ';' in the line's first column opens or closes a text field. Keeping track of
        // this stops an item name quoted within some other field's text from being taken for the
        // real one.
        if (starts_with(line, ";")) {
            in_text_field = !in_text_field;
            continue;
        }
        std::size_t name_end = 0;
        if (in_text_field || !item_name_end(line, name_end)) continue;
        const std::string_view rest = lstrip_blanks(line.substr(name_end));
        // A '#' after the name starts a comment, so the value is then looked for on the lines
        // below.
        if (!rest.empty() && rest[0] != '#')
            return one_line_value(text, offset + name_end, offset + line.size(), out);
        // The value on a later line, comments and blank lines between.
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const auto [at, next] = lines[j];
            if (starts_with(next, ";")) {
                // A field that is never closed runs to the end of the text.
                std::size_t end = text.size();
                for (std::size_t k = j + 1; k < lines.size(); ++k) {
                    if (starts_with(lines[k].line, ";")) {
                        end = lines[k].offset;
                        break;
                    }
                }
                // The value starts right after the ';', so it includes the rest of the opening
                // line, and also the line end just before the closing line. read_text_part trims
                // both.
                out = {at + 1, end, ';'};
                return true;
            }
            if (!blank(next) && lstrip_blanks(next)[0] != '#')
                return one_line_value(text, at, at + next.size(), out);
        }
        return false;
    }
    return false;
}

namespace {

// The rest of the first line that starts with "data_", stripped.
bool block_name(std::string_view text, std::string& out) {
    std::size_t at = text.find("data_");
    while (at != std::string_view::npos) {
        // A match in mid-line is passed over: in a text of the lines xdata_a and data_b the name
        // is b.
        if (at == 0 || is_line_break(static_cast<unsigned char>(text[at - 1]))) {
            std::size_t end = at + 5;
            while (end < text.size() && !is_line_break(static_cast<unsigned char>(text[end])))
                ++end;
            // The name may come out empty with true still returned; has_name is what tells this
            // from a text without a block.
            out = std::string(strip(text.substr(at + 5, end - at - 5)));
            return true;
        }
        at = text.find("data_", at + 1);
    }
    return false;
}

// Both byte strings are refused wherever they stand, in mid-line too, since a section is found by
// searching bytes and not by parsing the text around them.
void check_holds_no_section(const char* what, std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (find_bytes(bytes, 0, text.size(), boundary_text) != npos) {
        fail(ZELTO_CBF_INVALID_ARGUMENT,
             std::string(what) + " holds " + std::string(boundary_text) +
                 ", which the reader would take for the start of a binary section");
    }
    if (find_bytes(bytes, 0, text.size(), data_marker) != npos) {
        fail(ZELTO_CBF_INVALID_ARGUMENT,
             std::string(what) + " holds the binary data marker 0C 1A 04 D5");
    }
}

// For values that new_text_part sets within a single line, where a break would let the rest be
// read as a line of its own.
void check_one_line(const char* what, std::string_view text) {
    for (char c : text) {
        if (is_line_break(static_cast<unsigned char>(c))) {
            fail(ZELTO_CBF_INVALID_ARGUMENT, std::string(what) + " " + repr(text) +
                                                 " holds a line break");
        }
    }
    check_holds_no_section(what, text);
}

}  // namespace

text_facts read_text_part(std::string_view text) {
    text_facts facts;
    facts.has_name = block_name(text, facts.name);
    // The header is the field's text where the file has one, else every
    // '#' line of the text.
    header_field field{};
    // Stays the whole text when no field is found, so the key lines are then read from all of it.
    std::string_view header = text;
    if (find_header_field(text, field)) {
        header = text.substr(field.start, field.end - field.start);
        // A second view of the same value: `contents` is trimmed for the caller, `header` is left
        // whole for the key lines below.
        std::string_view contents = header;
        if (field.quote == ';') {
            // Less the line ends that belong to the delimiters.
            std::size_t at = 0;
            text_line first;
            // From a field holding CR LF, # a, CR LF, the empty first line goes here and the last
            // line end goes below, which leaves # a. Text that follows the opening ';' on its line
            // is kept.
            if (next_line(contents, at, first) && strip(first.line).empty())
                contents.remove_prefix(at);
            // A field ending before the text does has a closing line, and the line end before that
            // line is the delimiter's. A field that ran to the text's end keeps its last one.
            if (field.end < text.size()) {
                const std::size_t n = contents.size();
                // Only one line end is taken off, CR LF counting as one, so blank lines at the end
                // of the header survive.
                if (n >= 2 && contents[n - 2] == '\r' && contents[n - 1] == '\n')
                    contents.remove_suffix(2);
                else if (n >= 1 && is_line_break(static_cast<unsigned char>(contents[n - 1])))
                    contents.remove_suffix(1);
            }
        }
        facts.header_contents = std::string(contents);
    } else {
        facts.header_contents = header_lines_of(text);
    }
    std::size_t position = 0;
    text_line piece;
    while (next_line(header, position, piece)) {
        const std::string_view content = header_line_content(piece.line);
        if (content.empty()) continue;
        const header_line line = parse_line(content);
        // A key that occurs twice is kept twice, in order; nothing is merged here.
        if (line.kind == line_kind::key) facts.values.emplace_back(line.key, line.rest);
    }
    return facts;
}

bool uses_convention(std::string_view header_contents) {
    std::size_t position = 0;
    text_line piece;
    while (next_line(header_contents, position, piece)) {
        const std::string_view content = header_line_content(piece.line);
        if (content.empty()) continue;
        const header_line line = parse_line(content);
        // One such line is enough, and the rest is not read. Empty contents give false.
        if (line.kind == line_kind::timestamp ||
            (line.kind == line_kind::key && is_convention_keyword(line.key)))
            return true;
    }
    return false;
}

std::string new_text_part(std::string_view name, std::string_view convention,
                          std::string_view header_contents) {
    // The strip test catches outer whitespace, which word_count alone would let pass and
    // block_name would strip on reading.
    if (name.empty() || strip(name) != name || word_count(name) != 1) {
        fail(ZELTO_CBF_INVALID_ARGUMENT,
             "name must be one word without spaces, got " + repr(name));
    }
    // The boundary text has no blank in it and so can pass as one word; it is refused here.
    check_one_line("name", name);
    // The convention is written between double quotes, with no way to escape one inside it.
    if (convention.find('"') != std::string_view::npos) {
        fail(ZELTO_CBF_INVALID_ARGUMENT, "header convention " + repr(convention) +
                                             " holds a quote");
    }
    check_one_line("header convention", convention);
    check_holds_no_section("header contents", header_contents);
    std::size_t position = 0;
    text_line piece;
    while (next_line(header_contents, position, piece)) {
        // Only the first column matters, as in find_header_field: a ';' after a blank passes.
        if (!piece.line.empty() && piece.line[0] == ';') {
            fail(ZELTO_CBF_INVALID_ARGUMENT,
                 "header line " + repr(piece.line) +
                     " starts with ';', which would end the header's text field");
        }
    }
    std::string text = "###CBF: VERSION 1.5\r\ndata_";
    text.append(name);
    text += "\r\n\r\n";
    if (!convention.empty()) {
        text.append(convention_item);
        text += " \"";
        text.append(convention);
        text += "\"\r\n";
    }
    text.append(contents_item);
    text += "\r\n;\r\n";
    text.append(header_contents);
    // The closing ';' must start a line, so a break is added where the contents lack one. Empty
    // contents need none, as the line above has just ended.
    if (!header_contents.empty() &&
        !is_line_break(static_cast<unsigned char>(header_contents.back())))
        text += "\r\n";
    // Closes the header's field and opens the one the binary section goes into. That field is left
    // open here; closing_tail in writer.cpp ends it.
    text += ";\r\n\r\n_array_data.data\r\n;\r\n";
    return text;
}

}  // namespace zelto::cbf
