/*
 * Turns bytes, numbers and lists into the wording of the report, and judges from its characters
 * whether a text reads as numbers or as a name. Both of those tests cut the text with tokens_of
 * and put the pieces to is_value, which strips a repeat factor and leaves the rest to is_number.
 * No state is kept; view_of and tokens_of return views into the caller's bytes, which must outlive
 * them.
 */
#include "tools/depconv-check/text.hpp"

#include <charconv>

#include "quoted_text.hpp"

namespace check {

std::string quoted(std::string_view text) { return quoted_text(text); }

std::string quoted(const run::label& text) { return quoted(view_of(text)); }

std::string_view view_of(const run::label& text) { return {text.data(), text.size()}; }

std::string given_name(const run::file_name& name) { return given_name(std::string_view(name.data(), name.size())); }

std::string given_name(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && text[first] == ' ') ++first;
    // The lower bound first keeps a name of nothing but blanks from running past its start; it
    // comes out empty. Blanks inside a name stay: "  a b " gives "a b".
    std::size_t last = text.size();
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\0')) --last;
    return std::string(text.substr(first, last - first));
}

std::string decimal(std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room and its error code needs no test.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}

std::string shortest(float value) {
    char digits[48];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}

std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.append(i + 1 == items.size() ? " and " : ", ");
        out.append(items[i]);
    }
    return out;
}

std::string listed(const std::vector<std::int64_t>& numbers) {
    std::vector<std::string> items;
    items.reserve(numbers.size());
    for (const std::int64_t n : numbers) items.push_back(decimal(n));
    return listed(items);
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        lines.emplace_back(text.substr(0, lf));
        // A last line without LF ends the loop here. A text that ends in LF leaves nothing after
        // remove_prefix, so "a\n" gives one line, not a second empty one.
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

bool is_blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One free-form number: an optional sign, digits with at most one point,
// then optionally an exponent letter, a sign and digits. A token cut off at
// the end of a fixed field may lack its exponent's digits ("1.0E").
bool is_number(std::string_view token, bool may_be_cut) {
    std::size_t at = 0;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
    bool digits = false, point = false;
    for (; at < token.size(); ++at) {
        if (is_digit(token[at])) {
            digits = true;
        } else if (token[at] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // A digit is needed before the exponent: "5." and ".5" go on, while ".", "+" and "E5" fail.
    if (!digits) return false;
    if (at == token.size()) return true;
    const char letter = token[at++];
    if (letter != 'E' && letter != 'e' && letter != 'D' && letter != 'd') return false;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
    bool exponent_digits = false;
    for (; at < token.size(); ++at) {
        if (!is_digit(token[at])) return false;
        exponent_digits = true;
    }
    // Reached with "1.0E" or "1.0E+" as well as "1.0E+05"; the first two pass only for a token
    // that may be cut.
    return exponent_digits || may_be_cut;
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ','; }

// The values of a text, split at blanks and commas; a repeat factor ("3*")
// counts as part of its value.
std::vector<std::string_view> tokens_of(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_separator(text[at])) ++at;
        const std::size_t first = at;
        while (at < text.size() && !is_separator(text[at])) ++at;
        if (at > first) tokens.push_back(text.substr(first, at - first));
    }
    return tokens;
}

bool is_value(std::string_view token, bool may_be_cut) {
    // The first asterisk divides the token: "3*1.5" repeats a number and "3*" repeats an empty
    // value, both accepted, while "*5" has no count and fails.
    if (const std::size_t star = token.find('*'); star != std::string_view::npos) {
        const std::string_view repeat = token.substr(0, star);
        const std::string_view value = token.substr(star + 1);
        for (const char c : repeat)
            if (!is_digit(c)) return false;
        return !repeat.empty() && (value.empty() || is_number(value, may_be_cut));
    }
    return is_number(token, may_be_cut);
}

}  // namespace

bool looks_like_numbers(std::string_view text) {
    const std::vector<std::string_view> tokens = tokens_of(text);
    if (tokens.empty()) return false;
    // The end of a token is compared by address with the end of the text, which works because
    // tokens are views into it. So "1 1.0E" passes, but "1 1.0E " with a blank after it does not.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // Only the last value, when it runs to the end of the text, may be cut.
        const bool cut = i + 1 == tokens.size() && tokens[i].data() + tokens[i].size() == text.data() + text.size();
        if (!is_value(tokens[i], cut)) return false;
    }
    return true;
}

bool looks_like_name(std::string_view text) {
    const std::vector<std::string_view> tokens = tokens_of(text);
    // The first token alone decides, and it may not be cut: "1.0E" by itself passes here as well
    // as in looks_like_numbers. A text without tokens passes neither.
    return !tokens.empty() && !is_value(tokens.front(), false);
}

}  // namespace check
