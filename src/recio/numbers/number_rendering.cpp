// Number fields: the digit generators of I, F and E fields. The digits of F
// and E fields come from the exact value of the binary32 item, rounded once
// to the digits the field needs, to nearest with ties to even. A conversion
// that first kept a fixed number of significant digits and then rounded
// those again would turn, say, 0.06249999 into 0.0625 and then 0.063 in
// F10.3, where the exact value gives 0.062.
//
// The digits come from one of two exact sources. For the fields the files
// use, the item's significand and power of two are scaled and rounded with
// fixed-width integers (decimal_rounding.cpp), about twice as fast as
// std::to_chars (bench/render_field_bench.cpp). Wider fields and more
// digits go to std::to_chars with a precision, which rounds the exact value
// of a double once, ties to even: the item is widened to a double from its
// bit pattern (binary32.hpp), exactly and untouched by denormals-are-zero.
// Nothing here decides how the digits stand in the field: the sign, the
// zero, the leading zero, the exponent form, the special values and the
// asterisks are field_layout.hpp's, which every path below hands its digits
// to.
//
// The fields the files use (F with at most 8 decimals in at most 32
// columns, E with 1 to 8 digits) take a short path first: the rounding in
// 64-bit arithmetic alone (round_to_decimals_short,
// round_to_significant_digits_by_table), the digits eight at a time in one
// 64-bit word or three at a time from a table. Every other case, and every
// value the short rounding leaves, takes the general path below it, whose
// digits are the same.
#include "recio/numbers/number_rendering.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "recio/numbers/binary32.hpp"
#include "recio/numbers/decimal_rounding.hpp"
#include "recio/numbers/field_layout.hpp"
#include "recio/numbers/short_exponent_field.hpp"
#include "recio/numbers/short_copy.hpp"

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
constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The number of decimal digits of n (1 for 0; n | 1 has the digits of n).
// With 2^(L-1) <= n < 2^L, g = (L x 1233) >> 12 = floor(L log10 2) for
// L <= 64, and 10^(g-1) <= n < 10^(g+1): the count is g, or g + 1 when n
// reaches 10^g.
int digit_count(std::uint64_t n) {
    const std::uint64_t nonzero = n | 1;
    const int guess = ((64 - std::countl_zero(nonzero)) * 1233) >> 12;
    return guess + (nonzero >= decimal_powers[guess] ? 1 : 0);
}

// Writes exactly `count` (at least 1) decimal digits of n (leading zeros
// included; n must be below 10^count) at buffer.
void write_digits(std::uint64_t n, int count, char* buffer) {
    char* p = buffer + count;
    if (n <= 0xFFFFFFFFu) {
        // 32-bit arithmetic where it suffices: shorter multiplications.
        auto narrow = static_cast<std::uint32_t>(n);
        while (narrow >= 100) {
            p -= 2;
            std::memcpy(p, exponent_field_detail::two_digit_numbers + 2 * (narrow % 100), 2);
            narrow /= 100;
        }
        n = narrow;
    }
    while (n >= 100) {
        p -= 2;
        std::memcpy(p, exponent_field_detail::two_digit_numbers + 2 * (n % 100), 2);
        n /= 100;
    }
    if (n >= 10) {
        p -= 2;
        std::memcpy(p, exponent_field_detail::two_digit_numbers + 2 * n, 2);
    } else {
        *--p = static_cast<char>('0' + n);
    }
    while (p > buffer) *--p = '0';
}

// Exact trailing zeros: the digits beyond those to_chars was asked for.
void fill_zeros(char* to, int n) {
    constexpr char zeros[] = "00000000000000000000000000000000";
    if (n <= 32) copy_short(to, zeros, n);
    else std::memset(to, '0', static_cast<std::size_t>(n));
}

// The short paths store digits as 64-bit words whose first character is the
// lowest byte.
static_assert(std::endian::native == std::endian::little,
              "depconv is built for little-endian processors only (x86-64, aarch64)");

// The 8 decimal digits of n < 10^8, leading zeros included, as characters
// in one word. n splits into two 4-digit halves in 32-bit lanes, each into
// two 2-digit quarters in 16-bit lanes, each into two digits in bytes; the
// divisions are multiplications by a reciprocal rounded up, exact over the
// lane's range: x / 100 = (x x 10486) >> 20 for x < 10^4 (the error is below
// x x 0.24 / 2^20 < 0.0023, and x / 100 is at most 0.99 below the next
// integer) and y / 10 = (y x 103) >> 10 for y < 100 (error below 0.03, gap
// 0.1). No lane's product reaches the next lane.
constexpr std::uint64_t eight_digit_characters(std::uint32_t n) {
    std::uint64_t v = (n / 10000) | static_cast<std::uint64_t>(n % 10000) << 32;
    const std::uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007F0000007Full;
    v = hundreds | (v - hundreds * 100) << 16;
    const std::uint64_t tens = ((v * 103) >> 10) & 0x000F000F000F000Full;
    v = tens | (v - tens * 10) << 8;
    return v | 0x3030303030303030ull;
}
static_assert(eight_digit_characters(12345678) == 0x3837363534333231ull);
static_assert(eight_digit_characters(99999999) == 0x3939393939393939ull);
static_assert(eight_digit_characters(0) == 0x3030303030303030ull);

// The short F path builds its field right-justified in the last `width`
// bytes of a buffer of 32, where its digit words may reach before the
// field's first column.
constexpr int short_field_columns = 32;

}  // namespace

bool render_integer_field(int width, std::int32_t value, char* out) {
    const bool negative = value < 0;
    const std::uint32_t magnitude =
        negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    char digits[10];  // 2147483648
    const int count = digit_count(magnitude);
    write_digits(magnitude, count, digits);
    return lay_out_integer_field(width, negative, digits, count, out);
}

namespace {

// Fw.d for 0 <= d <= 8 and w <= 32 of a finite value whose N = round(|x| x
// 10^d) the short rounding gives, with an integer part below 10^16; false,
// with nothing written, for any other. The decimals are the last d
// characters of an 8-digit word ending at the field's end; the integer
// digits a word (two for more than 8) ending at the point, over the
// decimals word's leading characters.
[[gnu::always_inline]] inline bool render_fixed_field_short(int width, int decimals, std::uint32_t bits, char* out,
                                                            bool& overflowed) {
    const std::uint32_t magnitude_bits = bits & 0x7FFFFFFFu;
    const bool normal = magnitude_bits >= 0x00800000u;
    // A zero or subnormal value is below 2^-126: |x| x 10^8 < 0.5, N = 0.
    std::uint64_t rounded = 0;
    if (normal && !round_to_decimals_short(magnitude_bits, decimals, rounded)) return false;
    const std::uint64_t unit = decimal_powers[decimals];
    const std::uint64_t integer = rounded / unit;
    if (integer >= decimal_powers[16]) return false;
    const std::uint64_t fraction = rounded - integer * unit;
    const int integer_length = digit_count(integer);
    const fixed_field_shape shape =
        fixed_field_layout(width, decimals, (bits >> 31) != 0, normal, rounded == 0, integer == 0, integer_length);
    if (shape.length > width) {
        overflowed = fill_asterisks(width, out);
        return true;
    }

    char field[short_field_columns];
    const int point = short_field_columns - 1 - decimals;
    const std::uint64_t fraction_text = eight_digit_characters(static_cast<std::uint32_t>(fraction));
    std::memcpy(field + short_field_columns - 8, &fraction_text, 8);
    if (integer_length <= 8) {
        const std::uint64_t text = eight_digit_characters(static_cast<std::uint32_t>(integer));
        std::memcpy(field + point - 8, &text, 8);
    } else {
        const auto high = static_cast<std::uint32_t>(integer / decimal_powers[8]);
        const auto low = static_cast<std::uint32_t>(integer - high * decimal_powers[8]);
        const std::uint64_t low_text = eight_digit_characters(low);
        const std::uint64_t high_text = eight_digit_characters(high);
        std::memcpy(field + point - 8, &low_text, 8);
        std::memcpy(field + point - 16, &high_text, 8);
    }
    char* const first_column = field + short_field_columns - width;
    finish_fixed_field(shape, integer_length, width, first_column, field + point);
    copy_short(out, first_column, width);
    overflowed = false;
    return true;
}

}  // namespace

bool render_fixed_field(int width, int decimals, float value, char* out) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    if (decimals >= 0 && decimals <= 8 && width <= short_field_columns && (bits & 0x7F800000u) != 0x7F800000u) {
        bool overflowed = false;
        if (render_fixed_field_short(width, decimals, bits, out, overflowed)) return overflowed;
    }
    return render_fixed_field_general(width, decimals, value, out);
}

bool render_fixed_field_general(int width, int decimals, float value, char* out) {
    const binary32_parts parts = decompose_binary32(value);
    if (parts.category == binary32_class::infinity || parts.category == binary32_class::nan)
        return lay_out_special_value('F', width, parts.category == binary32_class::nan, parts.negative, out);
    const bool normal = parts.category == binary32_class::normal;

    // A value too large for the field whatever the rounding goes to
    // asterisks before any digit is worked out.
    const int integer_room = fixed_field_integer_room(width, decimals, parts.negative && normal);
    if (integer_room < 0 || (integer_room <= 22 && parts.magnitude >= powers_of_ten[integer_room]))
        return fill_asterisks(width, out);

    // N = |x| x 10^d rounded once. Usually N itself (it is below
    // 10^(integer_room + d), which fits 64 bits when that is at most 10^19);
    // otherwise its digits from to_chars: digits[0 .. integer_length) the
    // integer part, then the first `precision` decimals (any beyond are
    // exactly zero).
    std::uint64_t rounded = 0;
    const bool exact_integer =
        integer_room + decimals <= 19 && round_to_decimals(parts.significand, parts.binary_exponent, decimals, rounded);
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
        char* const digits_end =
            std::to_chars(digits, digits + sizeof digits, parts.magnitude, std::chars_format::fixed, precision).ptr;
        char* const point = std::find(digits, digits_end, '.');
        integer_length = static_cast<int>(point - digits);
        if (point != digits_end) std::copy(point + 1, digits_end, point);  // drop the point
        integer_zero = integer_length == 1 && digits[0] == '0';
        rounds_to_zero =
            integer_zero && std::all_of(digits + 1, digits + 1 + precision, [](char c) { return c == '0'; });
    }
    const fixed_field_shape shape =
        fixed_field_layout(width, decimals, parts.negative, normal, rounds_to_zero, integer_zero, integer_length);
    if (shape.length > width) return fill_asterisks(width, out);

    // The integer digits before the point's column, the decimals after it.
    char* const point = out + (width - 1 - decimals);
    if (exact_integer) {
        // decimals <= 19 here: N < 10^19 and integer_room >= 0.
        const std::uint64_t unit = decimal_powers[decimals];
        const std::uint64_t integer = rounded / unit;
        if (shape.integer_digits) write_digits(integer, integer_length, point - integer_length);
        if (decimals > 0) write_digits(rounded - integer * unit, decimals, point + 1);
    } else {
        if (shape.integer_digits) copy_short(point - integer_length, digits, integer_length);
        copy_short(point + 1, digits + integer_length, precision);
        fill_zeros(point + 1 + precision, decimals - precision);
    }
    finish_fixed_field(shape, integer_length, width, out, point);
    return false;
}

bool render_exponent_field(int width, int decimals, float value, char* out) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    bool overflowed = false;
    bool done = false;
    switch (decimals) {
        case 1: done = exponent_field_detail::render_exponent_field_short<1>(width, bits, out, overflowed); break;
        case 2: done = exponent_field_detail::render_exponent_field_short<2>(width, bits, out, overflowed); break;
        case 3: done = exponent_field_detail::render_exponent_field_short<3>(width, bits, out, overflowed); break;
        case 4: done = exponent_field_detail::render_exponent_field_short<4>(width, bits, out, overflowed); break;
        case 5: return render_exponent_field_five_digits(width, value, out);
        case 6: done = exponent_field_detail::render_exponent_field_short<6>(width, bits, out, overflowed); break;
        case 7: done = exponent_field_detail::render_exponent_field_short<7>(width, bits, out, overflowed); break;
        case 8: done = exponent_field_detail::render_exponent_field_short<8>(width, bits, out, overflowed); break;
        default: break;
    }
    if (done) return overflowed;
    return render_exponent_field_general(width, decimals, value, out);
}

bool render_exponent_field_five_digits_in(int width, float value, char* out) {
    bool overflowed = false;
    if (exponent_field_detail::render_exponent_field_short<5>(width, std::bit_cast<std::uint32_t>(value), out,
                                                              overflowed))
        return overflowed;
    return render_exponent_field_general(width, 5, value, out);
}

bool render_exponent_field_general(int width, int decimals, float value, char* out) {
    const binary32_parts parts = decompose_binary32(value);
    if (parts.category == binary32_class::infinity || parts.category == binary32_class::nan)
        return lay_out_special_value('E', width, parts.category == binary32_class::nan, parts.negative, out);
    if (!exponent_field_shows_digits(decimals)) return fill_asterisks(width, out);

    // The mantissa M = |x| x 10^(d-e) rounded once, with the exponent e,
    // 10^(e-1) <= |x| < 10^e; a rounding that carries (9.999995 to 10.0000)
    // gives M = 10^(d-1) and e + 1. Usually M itself; otherwise its first
    // `precision` digits from to_chars in mantissa[0 .. precision) (any
    // beyond are exactly zero). Zero has no digits to generate.
    const int precision = std::min(decimals, exact_significant_digits);
    int exponent = 0;
    const bool is_zero = parts.category == binary32_class::zero;
    std::uint64_t rounded = 0;
    const bool exact_integer =
        is_zero ||
        (precision <= 17 &&
         (round_to_significant_digits_short(std::bit_cast<std::uint32_t>(value) & 0x7FFFFFFFu, precision, rounded,
                                            exponent) ||
          round_to_significant_digits(parts.significand, parts.binary_exponent, precision, rounded, exponent)));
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
    return lay_out_exponent_field(
        width, decimals, parts.negative, is_zero, exponent,
        [&](char* at) {
            if (exact_integer) write_digits(rounded, precision, at);
            else copy_short(at, mantissa, precision);
            fill_zeros(at + precision, decimals - precision);
        },
        out);
}

}  // namespace recio
