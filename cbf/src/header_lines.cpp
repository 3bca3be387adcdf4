/*
 * Sorts the text of header lines into keys, notes and timestamps with hand-written matchers in
 * place of regular expressions, whose patterns are quoted beside them. header_line_content cuts
 * the content out of a line and parse_line classifies it: a leading digit leads to the timestamp
 * test, anything else is split into a key and its rest, and prose is then weeded out. The matchers
 * pass positions along, with no_match for failure. The views returned point into the caller's
 * text, which must outlive them.
 */
#include "header_lines.h"

#include "pilatus_keywords.h"
#include "python_text.h"

#include <cstddef>

namespace zelto::cbf {
namespace {

constexpr std::size_t no_match = static_cast<std::size_t>(-1);
constexpr std::string_view sensor_thickness = " sensor, thickness";
constexpr std::size_t max_integer_digits = 100;

// The bounds test is part of at_space and at_decimal, so the scanning loops can run up to the end
// of the text without one of their own.
bool at_space(std::string_view t, std::size_t i) {
    return i < t.size() && is_space(static_cast<unsigned char>(t[i]));
}
bool at_decimal(std::string_view t, std::size_t i) {
    return i < t.size() && is_decimal(static_cast<unsigned char>(t[i]));
}
std::size_t skip_spaces(std::string_view t, std::size_t i) {
    while (at_space(t, i)) ++i;
    return i;
}

// [-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)? from `i`: where it ends, or
// no_match. Greedy is the only way it can match in any of the patterns
// below, as none lets a digit, '.' or 'e' follow a number.
std::size_t number_end(std::string_view t, std::size_t i) {
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (at_decimal(t, i)) {
        while (at_decimal(t, i)) ++i;
        if (i < t.size() && t[i] == '.') {
            ++i;
            while (at_decimal(t, i)) ++i;
        }
    } else if (i < t.size() && t[i] == '.' && at_decimal(t, i + 1)) {
        ++i;
        while (at_decimal(t, i)) ++i;
    } else {
        return no_match;
    }
    // An exponent counts only with a digit in it: in '5e+3' the number ends at 4, in '5e' it ends
    // at 1, before the 'e'.
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
        if (at_decimal(t, k)) {
            while (at_decimal(t, k)) ++k;
            i = k;
        }
    }
    return i;
}

// [^\s\d.+\-(][^\s]* from `i`: where it ends, or no_match.
std::size_t unit_end(std::string_view t, std::size_t i) {
    if (i >= t.size()) return no_match;
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (is_space(c) || is_decimal(c) || c == '.' || c == '+' || c == '-' || c == '(')
        return no_match;
    while (i < t.size() && !at_space(t, i)) ++i;
    return i;
}

// (?:\s+UNIT)?$ from `i`.
bool optional_unit_to_end(std::string_view t, std::size_t i) {
    if (i == t.size()) return true;
    const std::size_t start = skip_spaces(t, i);
    // A unit must stand apart from what precedes it: '5 mm' passes, '5mm' does not. A no_match
    // from unit_end can't equal the size, so it fails here too.
    if (start == i) return false;
    return unit_end(t, start) == t.size();
}

bool integer_only(std::string_view t) {
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    // A sign alone is no integer.
    if (i >= t.size()) return false;
    for (; i < t.size(); ++i) {
        if (!is_decimal(static_cast<unsigned char>(t[i]))) return false;
    }
    return true;
}

// Leading zeros and the sign don't count towards the limit: 100 digits after them pass, 101 are
// too long. A number with a point or an exponent is never too long here.
bool too_long_integer(std::string_view number) {
    if (number.size() <= max_integer_digits || !integer_only(number)) return false;
    std::size_t i = (number[0] == '+' || number[0] == '-') ? 1 : 0;
    while (i < number.size() && number[i] == '0') ++i;
    return number.size() - i > max_integer_digits;
}

// Whether parse_value(text) finds a number or a pair of numbers, not text.
bool holds_numbers(std::string_view text) {
    text = strip(text);
    // NUMBER (\s+ UNIT)?
    std::size_t n = number_end(text, 0);
    if (n != no_match && optional_unit_to_end(text, n) && !too_long_integer(text.substr(0, n)))
        return true;
    // \( \s* NUMBER \s* , \s* NUMBER \s* \) (\s+ UNIT)?
    if (!text.empty() && text[0] == '(') {
        std::size_t i = number_end(text, skip_spaces(text, 1));
        if (i != no_match) {
            i = skip_spaces(text, i);
            if (i < text.size() && text[i] == ',') {
                i = number_end(text, skip_spaces(text, i + 1));
                if (i != no_match) {
                    i = skip_spaces(text, i);
                    if (i < text.size() && text[i] == ')' && optional_unit_to_end(text, i + 1))
                        return true;
                }
            }
        }
    }
    // NUMBER \s+ UNIT \s+ x \s+ NUMBER \s+ UNIT, both units the same
    if (n == no_match) return false;
    // For '172 um x 172 um': n is 3, the first unit runs from 4 to 6, the 'x' is at 7, the second
    // number runs from 9 to 12 and its unit from 13 to the end at 15. Each gap needs at least one
    // space, which the comparisons with the position before the skip check.
    std::size_t i = skip_spaces(text, n);
    if (i == n) return false;
    const std::size_t first_unit = i, first_end = unit_end(text, i);
    if (first_end == no_match) return false;
    i = skip_spaces(text, first_end);
    if (i == first_end || i >= text.size() || text[i] != 'x') return false;
    std::size_t j = skip_spaces(text, i + 1);
    if (j == i + 1) return false;
    j = number_end(text, j);
    if (j == no_match) return false;
    const std::size_t second_unit = skip_spaces(text, j);
    if (second_unit == j) return false;
    if (unit_end(text, second_unit) != text.size()) return false;
    // The second unit is known to reach the end of the text, so the rest from its start is the
    // unit itself.
    return text.substr(first_unit, first_end - first_unit) == text.substr(second_unit);
}

bool all_alnum(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        if (!is_alnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The material before the suffix must be there and be all alphanumeric: 'Silicon sensor,
// thickness' passes, the bare suffix does not.
bool is_sensor_key(std::string_view key) {
    return key.size() >= sensor_thickness.size() &&
           key.substr(key.size() - sensor_thickness.size()) == sensor_thickness &&
           all_alnum(key.substr(0, key.size() - sensor_thickness.size()));
}

// `key` is a copy of the view, so dropping the colons leaves the caller's key as it was. Case
// matters: 'Note' is no note word.
bool is_note_word(std::string_view key) {
    while (!key.empty() && key.back() == ':') key.remove_suffix(1);
    return key == "FIXME" || key == "TODO" || key == "XXX" || key == "NOTE";
}

// `value` is set only on success. Both digits are checked against the end first, so a true result
// also says that i + 2 is within the size.
bool two_digits(std::string_view t, std::size_t i, int& value) {
    if (!at_decimal(t, i) || !at_decimal(t, i + 1)) return false;
    value = (t[i] - '0') * 10 + (t[i + 1] - '0');
    return true;
}

}  // namespace

bool is_convention_keyword(std::string_view key) noexcept {
    for (const char* keyword : pilatus_keywords) {
        if (key == keyword) return true;
    }
    // Sensor keys vary with the material, so they are known by their shape and not from the list.
    return is_sensor_key(key);
}

std::string_view header_line_content(std::string_view line) noexcept {
    line = strip(line);
    // Only three '#' rule a line out: '##x' gives the content '#x'.
    if (line.empty() || line[0] != '#' || line.substr(0, 3) == "###") return {};
    return strip(line.substr(1));
}

bool is_timestamp(std::string_view t) noexcept {
    // (\d{4})-(\d{2})-(\d{2})T or (\d{4})/([A-Za-z]{3})/(\d{2})\s+, then
    // (\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?$
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int year = 0, month = 0, day = 0, high = 0, low = 0;
    if (!two_digits(t, 0, high) || !two_digits(t, 2, low)) return false;
    year = high * 100 + low;
    std::size_t i = 4;
    if (i < t.size() && t[i] == '-') {
        // The order matters: each size test comes before the read it guards.
        if (!two_digits(t, 5, month) || t.size() <= 7 || t[7] != '-' || !two_digits(t, 8, day) ||
            t.size() <= 10 || t[10] != 'T')
            return false;
        i = 11;
    } else if (i < t.size() && t[i] == '/') {
        // Twelve characters are the date and one space after it, as in '2007/Jun/17 ', so the
        // reads up to index 10 below stay inside.
        if (t.size() < 12 || t[8] != '/') return false;
        char name[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < 3; ++k) {
            char c = t[5 + k];
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            if (!letter) return false;
            // The name is brought to the case of the table, so 'JUN' and 'jun' both match 'Jun'.
            if (k == 0 && c >= 'a') c = static_cast<char>(c - 32);
            if (k > 0 && c <= 'Z') c = static_cast<char>(c + 32);
            name[k] = c;
        }
        for (int m = 0; m < 12; ++m) {
            if (std::string_view(name) == months[m]) month = m + 1;
        }
        // A name not in the table leaves month at 0.
        if (month == 0 || !two_digits(t, 9, day)) return false;
        i = skip_spaces(t, 11);
        if (i == 11) return false;
    } else {
        return false;
    }
    int hour = 0, minute = 0, second = 0;
    if (!two_digits(t, i, hour) || i + 2 >= t.size() || t[i + 2] != ':' ||
        !two_digits(t, i + 3, minute) || i + 5 >= t.size() || t[i + 5] != ':' ||
        !two_digits(t, i + 6, second))
        return false;
    // The seconds matched, so i + 8 is at most the size, and only a fraction may follow.
    i += 8;
    if (i < t.size()) {
        if (t[i] != '.') return false;
        std::size_t digits = 0;
        while (at_decimal(t, i + 1 + digits)) ++digits;
        // One to six digits, then the end: '.928' passes, while '.', '.1234567' and '.928Z' do
        // not.
        if (digits < 1 || digits > 6 || i + 1 + digits != t.size()) return false;
    }
    // As datetime() takes them.
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes `days` below. A leap second, 60, is refused.
    if (year < 1 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return false;
    // So 29 February is a real day in 2000 and 2016 but not in 1900.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int longest = days[month - 1] + (month == 2 && leap ? 1 : 0);
    return day >= 1 && day <= longest;
}

header_line parse_line(std::string_view content) noexcept {
    const header_line note{line_kind::note, {}, {}};
    if (content.empty()) return note;
    // Content that starts with a digit never becomes a key.
    if (is_digit(static_cast<unsigned char>(content[0]))) {
        return is_timestamp(content) ? header_line{line_kind::timestamp, {}, {}} : note;
    }
    // ^(\w+ sensor, thickness)(?=[\s=:]|$), its material all alnum.
    std::string_view key;
    std::size_t word = 0;
    while (word < content.size() && is_word(static_cast<unsigned char>(content[word]))) ++word;
    // This key holds spaces and a comma, at which the plain cut below would stop. In 'Silicon
    // sensor, thickness 0.000320 m' word is 7 and sensor_end 25; the plain cut would give just
    // 'Silicon'.
    const std::size_t sensor_end = word + sensor_thickness.size();
    if (word > 0 && content.substr(word, sensor_thickness.size()) == sensor_thickness &&
        (sensor_end == content.size() || at_space(content, sensor_end) ||
         content[sensor_end] == '=' || content[sensor_end] == ':') &&
        is_sensor_key(content.substr(0, sensor_end))) {
        key = content.substr(0, sensor_end);
    } else {
        std::size_t end = 0;
        // The key may come out empty, as for '(x)'; the test of its first character further down
        // makes that a note.
        while (end < content.size()) {
            const unsigned char c = static_cast<unsigned char>(content[end]);
            if (is_space(c) || c == '=' || c == ':' || c == ',' || c == '(' || c == ')') break;
            ++end;
        }
        key = content.substr(0, end);
    }
    std::string_view rest = lstrip(content.substr(key.size()));
    const bool separated = !rest.empty() && (rest[0] == '=' || rest[0] == ':');
    // Just one separator is dropped: 'a == b' leaves '= b' as the value.
    if (separated) rest = lstrip(rest.substr(1));
    if (key.empty() || !is_alpha(static_cast<unsigned char>(key[0])) || is_note_word(key))
        return note;
    // A template's prose: '# the following items are...'. A key in lower
    // case whose value is a number, or one written with ':' or '=', stays a key.
    if (is_lower(static_cast<unsigned char>(key[0])) && !separated &&
        !is_convention_keyword(key) && word_count(rest) > 1 && !holds_numbers(rest))
        return note;
    // `rest` may be empty: a key without a value is still a key.
    return header_line{line_kind::key, key, rest};
}

}  // namespace zelto::cbf
