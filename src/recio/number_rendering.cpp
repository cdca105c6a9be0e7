// Number fields. The digits of F and E fields come from the exact value of
// the binary32 item, rounded once to the digits the field needs, to nearest
// with ties to even. std::to_chars with a precision gives exactly those
// digits for a double, and every binary32 value is exactly a double, so the
// item is widened from its bit pattern (binary32.hpp) and rounded by
// to_chars in one step. A conversion that first kept a fixed number of
// significant digits and then rounded again would turn, say, 0.06249999... into
// 0.0625 and then 0.063; the field rules (sign, leading zero, exponent form,
// asterisks, special values) are laid around the once-rounded digits.
#include "recio/number_rendering.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "recio/binary32.hpp"

namespace recio {
namespace {

// Every binary32 value is m x 2^k with m < 2^24 and k >= -149, so its exact
// decimal expansion has at most 149 digits after the point and at most 112
// significant digits (2^24 x 5^149 has 112). Rounding to more digits than
// that changes nothing: the digits beyond are zeros and are written as such
// without asking to_chars for them.
constexpr int exact_fraction_digits = 149;
constexpr int exact_significant_digits = 120;

// Large enough for 39 integer digits, the point and 149 fraction digits, or
// 120 significant digits with the point and the exponent.
constexpr int digit_buffer_size = 256;

// 10^0 .. 10^22, each exact in a double.
constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool fill_asterisks(int width, char* out) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return true;
}

// Right-justifies text in the field: blanks on the left.
char* blank_left_of(int width, int text_length, char* out) {
    const int blanks = width - text_length;
    std::memset(out, ' ', static_cast<std::size_t>(blanks));
    return out + blanks;
}

bool write_right_justified(int width, const char* text, int text_length, char* out) {
    std::memcpy(blank_left_of(width, text_length, out), text, static_cast<std::size_t>(text_length));
    return false;
}

// Infinity and NaN in F and E fields alike; the text shortens with the width
// and gives way to asterisks that do not count as an overflow.
void render_special_value(int width, const binary32_parts& parts, char* out) {
    const char* text;
    int length;
    if (parts.category == binary32_class::nan) {
        text = "NaN", length = 3;
    } else if (!parts.negative) {
        if (width >= 8) text = "Infinity", length = 8;
        else text = "Inf", length = 3;
    } else {
        if (width >= 9) text = "-Infinity", length = 9;
        else text = "-Inf", length = 4;
    }
    if (length > width) fill_asterisks(width, out);
    else write_right_justified(width, text, length, out);
}

}  // namespace

bool render_integer_field(int width, std::int32_t value, char* out) {
    char text[12];  // "-2147483648"
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    const int length = static_cast<int>(end - text);
    if (length > width) return fill_asterisks(width, out);
    return write_right_justified(width, text, length, out);
}

bool render_fixed_field(int width, int decimals, float value, char* out) {
    // A field of one column holds no number nor special value.
    if (width == 1) return fill_asterisks(width, out);
    const binary32_parts parts = decompose_binary32(value);
    if (parts.category == binary32_class::infinity || parts.category == binary32_class::nan) {
        render_special_value(width, parts, out);
        return false;
    }

    // A value of 10^k or more, where k integer digits are all the field
    // leaves beside the sign, the point and the decimals, cannot fit
    // whatever the rounding; such a value is also normal, so it has its sign.
    const int integer_room = width - 1 - decimals - (parts.negative ? 1 : 0);
    if (integer_room < 0 ||
        (integer_room <= 22 && parts.magnitude >= powers_of_ten[integer_room]))
        return fill_asterisks(width, out);

    // Step 1: the once-rounded digits "I...I.F...F" ("I...I" when d = 0).
    char digits[digit_buffer_size];
    const int precision = std::min(decimals, exact_fraction_digits);
    const char* const digits_end =
        std::to_chars(digits, digits + sizeof digits, parts.magnitude, std::chars_format::fixed,
                      precision)
            .ptr;
    const char* point = std::find(static_cast<const char*>(digits), digits_end, '.');
    const int integer_length = static_cast<int>(point - digits);
    const bool integer_zero = integer_length == 1 && digits[0] == '0';

    // Step 2: the sign. Zeros and subnormal values that round to zero show
    // none; a normal value that rounds to zero keeps its minus.
    bool sign = parts.negative;
    if (sign && integer_zero && parts.category != binary32_class::normal)
        sign = !std::all_of(point == digits_end ? point : point + 1, digits_end,
                            [](char c) { return c == '0'; });

    // Step 3: the length. An integer part of 0 is written as "0" only when
    // there is room for it, except with d = 0, where "0." always has it.
    const int sign_length = sign ? 1 : 0;
    bool integer_digits_written = true;
    if (integer_zero && decimals > 0)
        integer_digits_written = sign_length + 2 + decimals <= width;
    const int length =
        sign_length + (integer_digits_written ? integer_length : 0) + 1 + decimals;
    if (length > width) return fill_asterisks(width, out);

    // Step 4: blanks, sign, integer digits, point, decimals (to_chars gave
    // the first `precision` of them; any beyond are exactly zero).
    char* p = blank_left_of(width, length, out);
    if (sign) *p++ = '-';
    if (integer_digits_written) p = std::copy(digits, digits + integer_length, p);
    *p++ = '.';
    if (precision > 0) p = std::copy(point + 1, digits_end, p);
    std::memset(p, '0', static_cast<std::size_t>(decimals - precision));
    return false;
}

bool render_exponent_field(int width, int decimals, float value, char* out) {
    const binary32_parts parts = decompose_binary32(value);
    if (parts.category == binary32_class::infinity || parts.category == binary32_class::nan) {
        render_special_value(width, parts, out);
        return false;
    }
    // No significant digit at all: the form has nothing to show.
    if (decimals == 0) return fill_asterisks(width, out);

    // Step 1: the mantissa digits and the exponent e with 10^(e-1) <= |x| <
    // 10^e. to_chars writes D.DDDDe+XX for |x| = D.DDDD x 10^XX, so e = XX+1;
    // a rounding that carries (9.999995 to 1.0000e+01) is already in XX.
    const int precision = std::min(decimals, exact_significant_digits);
    char digits[digit_buffer_size];
    const char* first_digit = digits;      // the first mantissa digit
    const char* more_digits = digits + 1;  // the other to_chars digits
    const char* more_digits_end = digits + 1;
    int zeros_after = decimals - precision;
    int exponent = 0;
    bool sign = false;
    if (parts.category == binary32_class::zero) {
        // Either sign of zero: d zeros and the exponent 0, no sign.
        first_digit = "0";
        zeros_after = decimals - 1;
    } else {
        sign = parts.negative;
        const char* const digits_end =
            std::to_chars(digits, digits + sizeof digits, parts.magnitude,
                          std::chars_format::scientific, precision - 1)
                .ptr;
        const char* e_mark = std::find(static_cast<const char*>(digits), digits_end, 'e');
        if (precision > 1) more_digits = digits + 2, more_digits_end = e_mark;
        int written_exponent = 0;
        std::from_chars(e_mark + (e_mark[1] == '+' ? 2 : 1), digits_end, written_exponent);
        exponent = written_exponent + 1;
    }

    // Step 2: the exponent part: E, its sign and two digits; three digits go
    // without the E; more never fit. A binary32 gives e from -44 to +39.
    char exponent_text[5];
    const int magnitude_of_exponent = exponent < 0 ? -exponent : exponent;
    if (magnitude_of_exponent > 999) return fill_asterisks(width, out);
    char* q = exponent_text;
    if (magnitude_of_exponent <= 99) *q++ = 'E';
    *q++ = exponent < 0 ? '-' : '+';
    if (magnitude_of_exponent > 99) *q++ = static_cast<char>('0' + magnitude_of_exponent / 100);
    *q++ = static_cast<char>('0' + magnitude_of_exponent / 10 % 10);
    *q++ = static_cast<char>('0' + magnitude_of_exponent % 10);
    const int exponent_length = static_cast<int>(q - exponent_text);

    // Step 3: "-0.", the digits, the exponent; the "0" goes first when the
    // field is too narrow, then the whole field gives way to asterisks.
    const int sign_length = sign ? 1 : 0;
    int length = sign_length + 2 + decimals + exponent_length;
    bool leading_zero = true;
    if (length > width) {
        leading_zero = false;
        --length;
    }
    if (length > width) return fill_asterisks(width, out);

    char* p = blank_left_of(width, length, out);
    if (sign) *p++ = '-';
    if (leading_zero) *p++ = '0';
    *p++ = '.';
    *p++ = *first_digit;
    p = std::copy(more_digits, more_digits_end, p);
    std::memset(p, '0', static_cast<std::size_t>(zeros_after));
    p += zeros_after;
    std::memcpy(p, exponent_text, static_cast<std::size_t>(exponent_length));
    return false;
}

}  // namespace recio
