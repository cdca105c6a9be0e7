// The free-form value syntax: the value fields of a record as tokens.
#include "recio/free_form/free_form_lexer.hpp"

#include "recio/numbers/number_syntax.hpp"

namespace recio::free_form {
namespace {

using number_syntax::is_digit;
using number_syntax::is_exponent_letter;
using number_syntax::is_sign;
using number_syntax::is_word_letter;

// Marks a part not yet seen; 0 cannot, since it is a real offset in the record.
constexpr std::size_t none = static_cast<std::size_t>(-1);

// Inf, Infinity, NaN(...): the whole word, from word_begin (after any sign).
// A word beginning with N takes a part in parentheses with it; in one
// beginning with I a "(" ends the word.
std::size_t word_end(std::string_view record, std::size_t j) {
    const std::size_t size = record.size();
    const bool nan_word = record[j] == 'N' || record[j] == 'n';
    while (j < size && !is_terminator(record[j])) {
        if (record[j] == '(') {
            if (!nan_word) break;
            const std::size_t close = record.find(')', j);
            // The jump past ")" lets the parentheses hold blanks and commas: "NaN(1 2),5" ends at
            // the comma after ")". Without a ")" the word takes the rest of the record.
            j = close == std::string_view::npos ? size : close + 1;
            continue;
        }
        ++j;
    }
    return j;
}

}  // namespace

// Scans the field once from left to right, noting where its parts lie. Each early return before
// the kind is set gives an invalid token with end 0. start must be inside the record.
value_token lex_value_field(std::string_view record, const std::size_t start) {
    value_token token;
    const std::size_t size = record.size();
    const char* const text = record.data();
    if (is_sign(text[start]) && start + 1 < size && is_word_letter(text[start + 1])) {
        token.kind = token_kind::word;
        token.end = word_end(record, start + 1);
        return token;
    }
    if (is_word_letter(text[start])) {
        token.kind = token_kind::word;
        token.end = word_end(record, start);
        return token;
    }
    if (text[start] == ')') return token;
    bool any_digit = false;
    bool digit_since_sign = false;  // since the start and since the last sign
    // Set by a sign and cleared by the next digit, so "+-1" and "1E+" are both invalid.
    bool sign_awaits_digit = false;
    bool exponent_letter = false;
    // The parts of a plain decimal, as far as the field is one.
    bool plain = true;
    std::size_t point = none;
    std::size_t marker = none;  // the exponent's letter, or its sign without one
    std::size_t exponent_sign = none;
    std::size_t j = start;
    for (bool more = true; more;) {
        // Runs of digits first: most characters of a number are digits.
        const std::size_t run = j;
        while (j < size && is_digit(text[j])) ++j;
        if (j > run) {
            any_digit = digit_since_sign = true;
            sign_awaits_digit = false;
        }
        if (j == size) break;
        switch (text[j]) {
            case ' ':
            case '\t':
            case ',':
            // The continue skips the ++j below, so the terminator stays outside the token.
            case '/': more = false; continue;
            case ')':
                plain = false;
                more = false;
                continue;
            case '*':
                // Unlike a terminator, the asterisk is stepped over and becomes the token's last
                // character.
                token.kind = token_kind::repeat;
                plain = false;
                more = false;
                break;
            case '+':
            case '-':
                if (sign_awaits_digit) return token;
                sign_awaits_digit = true;
                digit_since_sign = false;
                // A sign at the start belongs to the significand, not to an exponent.
                if (j == start) break;
                if (marker == none) {
                    marker = exponent_sign = j;
                } else if (exponent_letter && j == marker + 1) {
                    exponent_sign = j;
                } else {
                    // A further sign, as in "1E5+3", still leaves a number token, but one without
                    // a shape.
                    plain = false;
                }
                break;
            case '.':
                if (point != none) return token;
                point = j;
                if (marker != none) plain = false;
                break;
            default:
                // An exponent letter needs a digit since the last sign and may come only once:
                // ".E5" and "1E2E3" are invalid.
                if (!is_exponent_letter(text[j]) || exponent_letter || !digit_since_sign) return token;
                exponent_letter = true;
                if (marker != none) plain = false;
                marker = j;
                break;
        }
        ++j;
    }
    if (!any_digit || sign_awaits_digit) {
        // Also overrides a repeat kind set above, as for a lone "*" or "+*".
        token.kind = token_kind::invalid;
        return token;
    }
    if (token.kind != token_kind::repeat) token.kind = token_kind::number;
    token.end = j;
    if (!plain) return token;
    number_shape& shape = token.shape;
    const bool signed_field = is_sign(text[start]);
    shape.negative = signed_field && text[start] == '-';
    const std::size_t significand = start + (signed_field ? 1 : 0);
    const std::size_t mantissa_end = marker == none ? j : marker;
    shape.significand = text + significand;
    // For "-12.50E-3" the point is at 3, the marker at 6 and j at 9: two integer digits, two
    // fraction digits and one exponent digit. A plain field has its point before the marker, so
    // neither difference can go below zero.
    shape.integer_digits = static_cast<int>((point == none ? mantissa_end : point) - significand);
    shape.fraction_digits = point == none ? 0 : static_cast<int>(mantissa_end - point - 1);
    // In ".+5" the only digit is in the exponent; the token stays a number but is not plain.
    if (shape.integer_digits + shape.fraction_digits == 0) return token;
    if (marker != none) {
        const std::size_t digits = exponent_sign == none ? marker + 1 : exponent_sign + 1;
        // "1E" has no exponent digits and also stops here. The limit of four keeps the sum in
        // power_of_ten within 9999.
        if (j - digits < 1 || j - digits > 4) return token;
        shape.exponent_digits = text + digits;
        shape.exponent_digit_count = static_cast<int>(j - digits);
        if (exponent_sign != none) {
            shape.exponent_sign = text + exponent_sign;
            shape.exponent_negative = text[exponent_sign] == '-';
        }
    }
    // Set last, because the returns above can leave shape half filled; it may be read only when
    // plain is true.
    token.plain = true;
    return token;
}

bool is_repeat_count(std::string_view count) {
    // count must not be empty, as front() is read. A sign alone would pass, but the lexer gives no
    // repeat token without a digit. "1.5*" is a repeat token whose count is refused here.
    for (std::size_t j = is_sign(count.front()) ? 1 : 0; j < count.size(); ++j)
        if (!is_digit(count[j])) return false;
    return true;
}

}  // namespace recio::free_form
