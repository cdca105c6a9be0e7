// The free-form value syntax, in one place: what separates values, what is
// blank, where a value field ends, what a repeat factor, a quoted text, a
// logical value and a number look like. The reader asks it for the token at
// a position and acts on what it returns; the remembered record layouts
// cache the parts of the plain decimals it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recio::free_form {

// Blanks between values: inside a record a carriage return or line feed
// counts as one too.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// What ends a value field without being part of it.
constexpr bool is_terminator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')'; }
constexpr bool is_quote(char c) { return c == '\'' || c == '"'; }
constexpr bool is_logical_letter(char c) { return c == 'T' || c == 't' || c == 'F' || c == 'f'; }

// A logical value starts at pos: T, F, .T or .F in either case.
inline bool starts_logical(std::string_view record, std::size_t pos) {
    const char c = record[pos];
    return is_logical_letter(c) || (c == '.' && pos + 1 < record.size() && is_logical_letter(record[pos + 1]));
}

// What ends a parenthesised pair "(a,b)" properly: the end of the record, a
// blank, a comma or a slash.
inline bool ends_pair(std::string_view record, std::size_t pos) {
    return pos == record.size() || is_blank(record[pos]) || record[pos] == ',' || record[pos] == '/';
}

// The parts of a plain decimal: an optional sign, digits with at most one
// point (at least one digit), an optional exponent (a letter with an
// optionally signed integer of one to four digits, or a sign and such an
// integer), ended by a blank, a comma, a slash or the end of the record.
struct number_shape {
    const char* significand = nullptr;  // its first digit or point, after any sign
    int integer_digits = 0;             // digits before the point
    int fraction_digits = 0;            // digits after it
    bool negative = false;
    const char* exponent_digits = nullptr;  // none: no exponent
    int exponent_digit_count = 0;
    const char* exponent_sign = nullptr;  // the exponent's sign, if it has one
    bool exponent_negative = false;
};

// The power of ten of a plain decimal's significand read as an integer of
// all its digits: its exponent (0 without one) less the digits after the
// point.
inline int power_of_ten(const number_shape& shape) {
    int exponent = 0;
    for (int i = 0; i < shape.exponent_digit_count; ++i) exponent = exponent * 10 + (shape.exponent_digits[i] - '0');
    return (shape.exponent_negative ? -exponent : exponent) - shape.fraction_digits;
}

enum class token_kind : std::uint8_t {
    number,   // a number field, converted by the number parser
    word,     // Inf, Infinity, NaN(...), judged by the number parser
    repeat,   // a repeat factor: the field ends in its "*"
    invalid,  // a breach of the scanning rules
};

struct value_token {
    token_kind kind = token_kind::invalid;
    std::size_t end = 0;  // the field is record[pos, end)
    bool plain = false;   // a number that is a plain decimal; then shape holds its parts
    number_shape shape;
};

// The value field at pos, a character that is no blank, comma, slash,
// quote, "(" or logical value (any of these gives an invalid token, never
// a plain one).
value_token lex_value_field(std::string_view record, std::size_t pos);

// The count of a repeat factor (its text without the "*"): an optional sign
// and digits.
bool is_repeat_count(std::string_view count);

}  // namespace recio::free_form
