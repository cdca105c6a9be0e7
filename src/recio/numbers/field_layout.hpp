// The layout of the number fields of fixed-field output, Iw, Fw.d and Ew.d:
// where the digits stand in the field, the sign, the zero, the leading
// zero ("0." or "."), the exponent form, Infinity and NaN, and the asterisks
// of a field too narrow. The digit generators (number_rendering.cpp over
// decimal_rounding.hpp and binary32.hpp) give the exact digits and the
// decimal exponent and place nothing; every renderer, short path or general,
// hands them to the functions here, so each rule is written once. Inline:
// the short paths of the usual fields take the layout without a call.
#pragma once

#include <cstdint>
#include <cstring>

#include "recio/numbers/short_copy.hpp"

namespace recio {
namespace field_layout_detail {

constexpr char blanks[] = "                                ";  // 32

// The exponent part of an E field for the decimal exponent e: "E+dd" /
// "E-dd" up to 99, "+ddd" / "-ddd" (no E) up to 999; false beyond, which no
// field can show.
constexpr bool exponent_part(int exponent, char* text) {
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude > 999) return false;
    const char sign = exponent < 0 ? '-' : '+';
    int digits = magnitude;
    if (magnitude <= 99) {
        text[0] = 'E';
        text[1] = sign;
    } else {
        text[0] = sign;
        text[1] = static_cast<char>('0' + magnitude / 100);
        digits = magnitude % 100;
    }
    text[2] = static_cast<char>('0' + digits / 10);
    text[3] = static_cast<char>('0' + digits % 10);
    return true;
}

// exponent_part of every exponent from -50 to 49, at index e + 50: all a
// binary32 value gives (-44 to 40), looked up instead of worked out.
constexpr int exponent_table_offset = 50;
struct exponent_part_table {
    char text[100][4];
    constexpr exponent_part_table() : text() {
        for (int e = -exponent_table_offset; e < 100 - exponent_table_offset; ++e)
            exponent_part(e, text[e + exponent_table_offset]);
    }
};
inline constexpr exponent_part_table exponent_parts;

}  // namespace field_layout_detail

// Asterisks over the whole field. Returns true, the overflow flag of a
// number that does not fit (the output conversion report).
inline bool fill_asterisks(int width, char* out) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return true;
}

// Blanks over out[0 .. n): up to 32 (every field of the files) inline, more
// out of line.
void fill_many_blanks(char* out, int n);
inline void fill_blanks(char* out, int n) {
    if (n <= 32) copy_short(out, field_layout_detail::blanks, n);
    else fill_many_blanks(out, n);
}

// Infinity and NaN in F and E fields: "Infinity", "-Infinity", "NaN", the
// first two shortened to "Inf" and "-Inf" in a narrower field, asterisks
// that do not count as an overflow where even those do not fit; in an F
// field of one column, asterisks that count. Returns the overflow flag.
bool lay_out_special_value(char kind, int width, bool nan, bool negative, char* out);

// Iw: the digits of |value| right-justified, "-" before a negative one,
// never "+"; asterisks when they do not fit. Returns the overflow flag.
inline bool lay_out_integer_field(int width, bool negative, const char* digits, int count, char* out) {
    const int length = count + (negative ? 1 : 0);
    if (length > width) return fill_asterisks(width, out);
    fill_blanks(out, width - length);
    char* p = out + (width - length);
    if (negative) *p++ = '-';
    std::memcpy(p, digits, static_cast<std::size_t>(count));
    return false;
}

// Fw.d: the shape of the field for N = round(|x| x 10^d), given by what the
// digit generator found.
struct fixed_field_shape {
    bool sign;            // "-" before the digits
    bool integer_digits;  // the integer part written (false: a lone 0 left out)
    int length;           // the characters of the number; more than the width: asterisks
};

// The sign: a zero or subnormal value that rounds to zero shows none, a
// normal value that rounds to zero keeps its minus. A zero integer part is
// written as "0" only when there is room for it, except with d = 0, where
// "0." always has it. integer_length counts the digits of the integer part
// (1 for a zero one).
constexpr fixed_field_shape fixed_field_layout(int width, int decimals, bool negative, bool normal, bool rounds_to_zero,
                                               bool integer_zero, int integer_length) {
    const bool sign = negative && (normal || !rounds_to_zero);
    const int sign_length = sign ? 1 : 0;
    const bool integer_digits = !integer_zero || decimals == 0 || sign_length + 2 + decimals <= width;
    return {sign, integer_digits, sign_length + (integer_digits ? integer_length : 0) + 1 + decimals};
}

// The columns an Fw.d field leaves for integer digits beside the point, the
// decimals and a sign sure to be shown (that of a negative normal value): a
// value of 10^room or more cannot fit whatever the rounding. Negative: not
// even the point and the decimals fit.
constexpr int fixed_field_integer_room(int width, int decimals, bool sure_sign) {
    return width - 1 - decimals - (sure_sign ? 1 : 0);
}

// Completes an Fw.d field of `width` columns from `field` whose digits the
// generator has put in place: the integer digits (unless
// shape.integer_digits is false) right before *point and the d decimals
// after it, with point the field's last column minus d. The point, the sign
// and the blanks before them go in here; shape.length must not exceed the
// width.
inline void finish_fixed_field(const fixed_field_shape& shape, int integer_length, int width, char* field,
                               char* point) {
    *point = '.';
    if (shape.sign) point[-(shape.integer_digits ? integer_length : 0) - 1] = '-';
    fill_blanks(field, width - shape.length);
}

// Ew.d: "Ew.0" has no significant digit to show; such a field is always
// asterisks, which count as an overflow.
constexpr bool exponent_field_shows_digits(int decimals) { return decimals > 0; }

// The exponent part of exponents beyond the table (none a binary32 value
// gives), out of line.
bool exponent_part_beyond_table(int exponent, char* text);

// Ew.d of the value 0.DDDD x 10^e (d digits, written by put_digits(at),
// which may write over the four characters after them): "-0.DDDDE+ee", the
// "0" left out when the field is too narrow for it, then asterisks. Zero,
// of either sign, is d zeros and the exponent 0 without a sign (exponent
// and put_digits are not used). Returns the overflow flag.
template <class PutDigits>
[[gnu::always_inline]] inline bool lay_out_exponent_field(int width, int decimals, bool negative, bool zero,
                                                          int exponent, PutDigits&& put_digits, char* out) {
    using namespace field_layout_detail;
    const bool sign = negative && !zero;
    if (zero) exponent = 0;
    // The columns left beside "-0.", the digits and the exponent part: one
    // short and the "0" goes, more and the number does not fit.
    const int room = width - ((sign ? 1 : 0) + 2 + decimals + 4);
    if (room < -1) return fill_asterisks(width, out);
    char exponent_text[4];
    const unsigned table_index = static_cast<unsigned>(exponent + exponent_table_offset);
    if (table_index < 100u) [[likely]]
        std::memcpy(exponent_text, exponent_parts.text[table_index], 4);
    else if (!exponent_part_beyond_table(exponent, exponent_text)) return fill_asterisks(width, out);

    // Blanks over the field, then the text from the right: the digits, the
    // exponent part over whatever they wrote past themselves, the point,
    // the "0" and the sign.
    fill_blanks(out, width);
    char* const exponent_at = out + width - 4;
    if (zero) std::memset(exponent_at - decimals, '0', static_cast<std::size_t>(decimals));
    else put_digits(exponent_at - decimals);
    std::memcpy(exponent_at, exponent_text, 4);
    char* p = exponent_at - decimals - 1;
    *p = '.';
    if (room >= 0) *--p = '0';
    if (sign) *--p = '-';
    return false;
}

}  // namespace recio
