// Number fields. The digits of F and E fields come from the exact value of
// the binary32 item, rounded once to the digits the field needs, to nearest
// with ties to even. A conversion that first kept a fixed number of
// significant digits and then rounded those again would turn, say,
// 0.06249999 into 0.0625 and then 0.063 in F10.3, where the exact value
// gives 0.062.
//
// The digits come from one of two exact sources. For the fields the files
// use, the item's significand and power of two are scaled and rounded with
// fixed-width integers (decimal_rounding.cpp), about twice as fast as
// std::to_chars (bench/render_field_bench.cpp). Wider fields and more
// digits go to std::to_chars with a precision, which rounds the exact value
// of a double once, ties to even: the item is widened to a double from its
// bit pattern (binary32.hpp), exactly and untouched by denormals-are-zero.
// The field rules (sign, leading zero, exponent form, asterisks, special
// values) are laid around the digits.
#include "recio/number_rendering.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "recio/binary32.hpp"
#include "recio/decimal_rounding.hpp"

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

// "00" to "99", two characters each.
constexpr char two_digit_numbers[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of n (1 for 0).
int digit_count(std::uint64_t n) {
    int count = 1;
    while (count < 20 && n >= decimal_powers[count]) ++count;
    return count;
}

// Writes exactly `count` decimal digits of n (leading zeros included; n
// must be below 10^count) at buffer.
void write_digits(std::uint64_t n, int count, char* buffer) {
    char* p = buffer + count;
    if (n <= 0xFFFFFFFFu) {
        // 32-bit arithmetic where it suffices: shorter multiplications.
        auto narrow = static_cast<std::uint32_t>(n);
        while (narrow >= 100) {
            p -= 2;
            std::memcpy(p, two_digit_numbers + 2 * (narrow % 100), 2);
            narrow /= 100;
        }
        n = narrow;
    }
    while (n >= 100) {
        p -= 2;
        std::memcpy(p, two_digit_numbers + 2 * (n % 100), 2);
        n /= 100;
    }
    if (n >= 10) {
        p -= 2;
        std::memcpy(p, two_digit_numbers + 2 * n, 2);
    } else {
        *--p = static_cast<char>('0' + n);
    }
    while (p > buffer) *--p = '0';
}

// Copies n bytes; short runs (the usual case) go by fixed-size overlapping
// moves instead of a library call.
void copy_bytes(char* to, const char* from, int n) {
    if (n >= 8 && n <= 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n < 4) {
        if (n > 0) to[0] = from[0];
        if (n > 1) to[1] = from[1];
        if (n > 2) to[2] = from[2];
    } else {
        std::memcpy(to, from, static_cast<std::size_t>(n));
    }
}

constexpr char blanks[] = "                ";  // 16
constexpr char zeros[] = "0000000000000000";

// Fills n bytes with the character of a 16-byte run of it.
void fill_bytes(char* to, const char (&run)[17], int n) {
    if (n <= 16) copy_bytes(to, run, n);
    else std::memset(to, run[0], static_cast<std::size_t>(n));
}

bool fill_asterisks(int width, char* out) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return true;
}

// Right-justifies text in the field: blanks on the left.
char* blank_left_of(int width, int text_length, char* out) {
    fill_bytes(out, blanks, width - text_length);
    return out + (width - text_length);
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
    // whatever the rounding. Only a normal value is sure to keep its sign: a
    // zero or subnormal one that rounds to zero loses it.
    const bool sure_sign = parts.negative && parts.category == binary32_class::normal;
    const int integer_room = width - 1 - decimals - (sure_sign ? 1 : 0);
    if (integer_room < 0 ||
        (integer_room <= 22 && parts.magnitude >= powers_of_ten[integer_room]))
        return fill_asterisks(width, out);

    // Step 1: N = |x| x 10^d rounded once. Usually N itself (it is below
    // 10^(integer_room + d), which fits 64 bits when that is at most 10^19);
    // otherwise its digits from to_chars: digits[0 .. integer_length) the
    // integer part, then the first `precision` decimals (any beyond are
    // exactly zero).
    std::uint64_t rounded = 0;
    const bool exact_integer =
        integer_room + decimals <= 19 &&
        round_to_decimals(parts.significand, parts.binary_exponent, decimals, rounded);
    char digits[digit_buffer_size];
    int integer_length;
    int precision = decimals;
    bool integer_zero;
    bool rounds_to_zero;
    if (exact_integer) {
        integer_zero = rounded < decimal_powers[decimals];
        integer_length = integer_zero ? 1 : digit_count(rounded) - decimals;
        rounds_to_zero = rounded == 0;
    } else {
        precision = std::min(decimals, exact_fraction_digits);
        char* const digits_end = std::to_chars(digits, digits + sizeof digits, parts.magnitude,
                                               std::chars_format::fixed, precision)
                                     .ptr;
        char* const point = std::find(digits, digits_end, '.');
        integer_length = static_cast<int>(point - digits);
        if (point != digits_end) std::copy(point + 1, digits_end, point);  // drop the point
        integer_zero = integer_length == 1 && digits[0] == '0';
        rounds_to_zero = integer_zero && std::all_of(digits + 1, digits + 1 + precision,
                                                     [](char c) { return c == '0'; });
    }

    // Step 2: the sign. Zeros and subnormal values that round to zero show
    // none; a normal value that rounds to zero keeps its minus.
    const bool sign = parts.negative && !(rounds_to_zero && parts.category != binary32_class::normal);

    // Step 3: the length. An integer part of 0 is written as "0" only when
    // there is room for it, except with d = 0, where "0." always has it.
    const int sign_length = sign ? 1 : 0;
    bool integer_digits_written = true;
    if (integer_zero && decimals > 0)
        integer_digits_written = sign_length + 2 + decimals <= width;
    const int length =
        sign_length + (integer_digits_written ? integer_length : 0) + 1 + decimals;
    if (length > width) return fill_asterisks(width, out);

    // Step 4: blanks, sign, integer digits, point, decimals.
    char* p = blank_left_of(width, length, out);
    if (sign) *p++ = '-';
    if (exact_integer) {
        if (integer_digits_written) {
            // The digits of N one column to the right, then the integer
            // digits back by one to open the point's column.
            write_digits(rounded, integer_length + decimals, p + 1);
            for (int i = 0; i < integer_length; ++i) p[i] = p[i + 1];
            p[integer_length] = '.';
        } else {
            // N < 10^d: its d + 1 digits start with the 0 the point replaces.
            write_digits(rounded, decimals + 1, p);
            p[0] = '.';
        }
        return false;
    }
    if (integer_digits_written) {
        copy_bytes(p, digits, integer_length);
        p += integer_length;
    }
    *p++ = '.';
    copy_bytes(p, digits + integer_length, precision);
    fill_bytes(p + precision, zeros, decimals - precision);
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

    // Step 1: the mantissa M = |x| x 10^(d-e) rounded once, with the
    // exponent e, 10^(e-1) <= |x| < 10^e; a rounding that carries (9.999995
    // to 10.0000) gives M = 10^(d-1) and e + 1. Usually M itself; otherwise
    // its first `precision` digits from to_chars in mantissa[0 ..
    // precision) (any beyond are exactly zero).
    const int precision = std::min(decimals, exact_significant_digits);
    int exponent = 0;
    // Either sign of zero: d zeros and the exponent 0, no sign.
    const bool is_zero = parts.category == binary32_class::zero;
    const bool sign = parts.negative && !is_zero;
    std::uint64_t rounded = 0;
    const bool exact_integer =
        is_zero || (precision <= 17 && round_to_significant_digits(parts.significand, parts.binary_exponent,
                                                                   precision, rounded, exponent));
    char digits[digit_buffer_size];
    const char* mantissa = digits;
    if (!exact_integer) {
        // to_chars writes "D.DDDDe+XX" for |x| = D.DDDD x 10^XX, so e = XX+1;
        // the e stands right after the digits and the point (no point for a
        // single digit), and the exponent of a double has two or three digits.
        const char* const digits_end = std::to_chars(digits + 1, digits + sizeof digits, parts.magnitude,
                                                     std::chars_format::scientific, precision - 1)
                                           .ptr;
        const char* e_mark = digits + 1 + (precision > 1 ? precision + 1 : 1);
        int written_exponent = 0;
        for (const char* c = e_mark + 2; c < digits_end; ++c) written_exponent = written_exponent * 10 + (*c - '0');
        exponent = (e_mark[1] == '-' ? -written_exponent : written_exponent) + 1;
        // Drop the point: move the first digit onto it.
        if (precision > 1) {
            digits[2] = digits[1];
            mantissa = digits + 2;
        } else {
            mantissa = digits + 1;
        }
    }

    // Step 2: the exponent part: E, its sign and two digits; three digits go
    // without the E; more never fit. A binary32 gives e from -44 to +39.
    char exponent_text[4];
    unsigned magnitude_of_exponent = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    if (magnitude_of_exponent > 999u) return fill_asterisks(width, out);
    if (magnitude_of_exponent <= 99u) {
        exponent_text[0] = 'E';
        exponent_text[1] = exponent < 0 ? '-' : '+';
    } else {
        exponent_text[0] = exponent < 0 ? '-' : '+';
        exponent_text[1] = static_cast<char>('0' + magnitude_of_exponent / 100u);
        magnitude_of_exponent %= 100u;
    }
    std::memcpy(exponent_text + 2, two_digit_numbers + 2 * magnitude_of_exponent, 2);

    // Step 3: "-0.", the digits, the exponent; the "0" goes first when the
    // field is too narrow, then the whole field gives way to asterisks.
    const int sign_length = sign ? 1 : 0;
    int length = sign_length + 2 + decimals + 4;
    bool leading_zero = true;
    if (length > width) {
        leading_zero = false;
        --length;
    }
    if (length > width) return fill_asterisks(width, out);

    // Step 4: blanks, sign, "0", point, the digits, the exponent part.
    char* p = blank_left_of(width, length, out);
    if (sign) *p++ = '-';
    if (leading_zero) *p++ = '0';
    *p++ = '.';
    if (exact_integer) write_digits(rounded, precision, p);
    else copy_bytes(p, mantissa, precision);
    p += precision;
    fill_bytes(p, zeros, decimals - precision);
    p += decimals - precision;
    std::memcpy(p, exponent_text, 4);
    return false;
}

}  // namespace recio
