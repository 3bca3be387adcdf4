#include "text_part.h"

#include "failure.h"
#include "header_lines.h"
#include "python_text.h"
#include "sections.h"

namespace zelto::cbf {
namespace {

std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && (value[0] == '\'' || value[0] == '"') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

bool is_contents_item(std::string_view line, std::string_view& rest) {
    const std::string_view stripped = strip(line);
    if (stripped.substr(0, contents_item.size()) != contents_item) return false;
    rest = stripped.substr(contents_item.size());
    if (!rest.empty() && !is_space(static_cast<unsigned char>(rest[0]))) return false;
    rest = strip(rest);
    return true;
}

// The first _array_data.header_contents item's text: a ';' text field less
// its delimiter lines (and the line end before the closing one), or a
// one-line value on the item's line or the next, unquoted. False if none.
bool contents_field(std::string_view text, std::string& out) {
    std::size_t position = 0;
    text_line piece;
    while (next_line(text, position, piece)) {
        std::string_view rest;
        if (!is_contents_item(piece.line, rest)) continue;
        if (!rest.empty()) {
            out = std::string(unquoted(rest));
            return true;
        }
        text_line opening;
        const std::size_t opening_start = position;
        if (!next_line(text, position, opening)) return false;
        if (opening.line.empty() || opening.line[0] != ';') {
            const std::string_view value = strip(opening.line);
            if (value.empty() || value[0] == '_') return false;
            out = std::string(unquoted(value));
            return true;
        }
        // The text after ';' on its own line, or from the next line.
        std::size_t start = opening_start + 1;
        if (strip(opening.line.substr(1)).empty()) start = position;
        std::size_t end = text.size();
        text_line closing;
        std::size_t line_start = position;
        while (next_line(text, position, closing)) {
            if (!closing.line.empty() && closing.line[0] == ';') {
                end = line_start;
                break;
            }
            line_start = position;
        }
        if (end < start) end = start;
        // The line end before the closing ';' belongs to the delimiter.
        if (end > start && end < text.size()) {
            if (end - start >= 2 && text[end - 2] == '\r' && text[end - 1] == '\n') {
                end -= 2;
            } else if (is_line_break(static_cast<unsigned char>(text[end - 1]))) {
                end -= 1;
            }
        }
        out = std::string(text.substr(start, end - start));
        return true;
    }
    return false;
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

// The rest of the first line that starts with "data_", stripped.
bool block_name(std::string_view text, std::string& out) {
    std::size_t at = text.find("data_");
    while (at != std::string_view::npos) {
        if (at == 0 || is_line_break(static_cast<unsigned char>(text[at - 1]))) {
            std::size_t end = at + 5;
            while (end < text.size() && !is_line_break(static_cast<unsigned char>(text[end])))
                ++end;
            out = std::string(strip(text.substr(at + 5, end - at - 5)));
            return true;
        }
        at = text.find("data_", at + 1);
    }
    return false;
}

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
    if (!contents_field(text, facts.header_contents)) {
        facts.header_contents = header_lines_of(text);
    }
    std::size_t position = 0;
    text_line piece;
    while (next_line(text, position, piece)) {
        const std::string_view content = header_line_content(piece.line);
        if (content.empty()) continue;
        const header_line line = parse_line(content);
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
        if (line.kind == line_kind::timestamp ||
            (line.kind == line_kind::key && is_convention_keyword(line.key)))
            return true;
    }
    return false;
}

std::string new_text_part(std::string_view name, std::string_view convention,
                          std::string_view header_contents) {
    if (name.empty() || strip(name) != name || word_count(name) != 1) {
        fail(ZELTO_CBF_INVALID_ARGUMENT,
             "name must be one word without spaces, got " + repr(name));
    }
    check_one_line("name", name);
    if (convention.find('"') != std::string_view::npos) {
        fail(ZELTO_CBF_INVALID_ARGUMENT, "header convention " + repr(convention) +
                                             " holds a quote");
    }
    check_one_line("header convention", convention);
    check_holds_no_section("header contents", header_contents);
    std::size_t position = 0;
    text_line piece;
    while (next_line(header_contents, position, piece)) {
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
    if (!header_contents.empty() &&
        !is_line_break(static_cast<unsigned char>(header_contents.back())))
        text += "\r\n";
    text += ";\r\n\r\n_array_data.data\r\n;\r\n";
    return text;
}

}  // namespace zelto::cbf
