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
//
// The fields the files use (F with at most 8 decimals, E with 1 to 8
// digits and room for the leading zero, at most 32 columns) take a short
// path first: the rounding in 64-bit arithmetic alone
// (round_to_decimals_short, round_to_significant_digits_short), the digits
// eight at a time in one 64-bit word, and the field put together in a
// 32-byte buffer of blanks with whole-word stores, then copied out. Every
// other case, and every value the short rounding leaves, takes the general
// path below it, which gives the same text.
#include "recio/number_rendering.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "recio/binary32.hpp"
#include "recio/decimal_rounding.hpp"
#include "recio/short_copy.hpp"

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

constexpr char blanks[] = "                                ";  // 32
constexpr char zeros[] = "00000000000000000000000000000000";

// Fills n bytes with the character of a 32-byte run of it.
void fill_bytes(char* to, const char (&run)[33], int n) {
    if (n <= 32) copy_short(to, run, n);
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

// The short paths store digits as 64-bit words whose first character is the
// lowest byte.
static_assert(std::endian::native == std::endian::little);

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

// The first `count` (0 to 7) characters of a digit word turned from "0" into
// blanks ('0' - ' ' = 0x10, and every byte concerned holds '0').
constexpr std::uint64_t blank_leading_zeros(std::uint64_t digits, int count) {
    return digits - (0x1010101010101010ull & ((std::uint64_t{1} << (8 * count)) - 1));
}

// The exponent part "E+ee" / "E-ee" of every exponent from -50 to 49, at
// index e + 50; the short path's exponents lie from -38 to 40.
constexpr int exponent_text_offset = 50;
struct exponent_text_table {
    char text[100][4];
    constexpr exponent_text_table() : text() {
        for (int e = -exponent_text_offset; e < 100 - exponent_text_offset; ++e) {
            char* t = text[e + exponent_text_offset];
            const int magnitude = e < 0 ? -e : e;
            t[0] = 'E';
            t[1] = e < 0 ? '-' : '+';
            t[2] = static_cast<char>('0' + magnitude / 10);
            t[3] = static_cast<char>('0' + magnitude % 10);
        }
    }
};
constexpr exponent_text_table exponent_texts;

// The number of decimal digits of n (1 for 0; n | 1 has the digits of n).
// With 2^(L-1) <= n < 2^L, g = (L x 1233) >> 12 = floor(L log10 2) for
// L <= 64, and 10^(g-1) <= n < 10^(g+1): the count is g, or g + 1 when n
// reaches 10^g.
int digit_count_short(std::uint64_t n) {
    const std::uint64_t nonzero = n | 1;
    const int guess = ((64 - std::countl_zero(nonzero)) * 1233) >> 12;
    return guess + (nonzero >= decimal_powers[guess] ? 1 : 0);
}

// A field of the short paths is put together right-justified in the last
// `width` bytes of a 32-byte buffer that starts out blank.
constexpr int short_field_columns = 32;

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

namespace {

// Fw.d for 0 <= d <= 8 and 2 <= w <= 32 of a finite value whose N =
// round(|x| x 10^d) the short rounding gives, with an integer part below
// 10^16; false, with nothing written, for any other. The same steps as the
// general path below.
bool render_fixed_field_short(int width, int decimals, std::uint32_t bits, char* out, bool& overflowed) {
    const std::uint32_t magnitude_bits = bits & 0x7FFFFFFFu;
    const bool normal = magnitude_bits >= 0x00800000u;
    // A zero or subnormal value is below 2^-126: |x| x 10^8 < 0.5, N = 0.
    std::uint64_t rounded = 0;
    if (normal && !round_to_decimals_short(magnitude_bits, decimals, rounded)) return false;
    const std::uint64_t unit = decimal_powers[decimals];
    const std::uint64_t integer = rounded / unit;
    if (integer >= decimal_powers[16]) return false;
    const std::uint64_t fraction = rounded - integer * unit;

    // The sign, unless a zero or subnormal value rounds to zero; the "0" of
    // a zero integer part only with room for it (always with d = 0).
    const bool sign = (bits >> 31) != 0 && (rounded != 0 || normal);
    const int sign_length = sign ? 1 : 0;
    const int integer_length = digit_count_short(integer);
    const bool integer_digits_written = integer != 0 || decimals == 0 || sign_length + 2 + decimals <= width;
    const int length = sign_length + (integer_digits_written ? integer_length : 0) + 1 + decimals;
    if (length > width) {
        overflowed = fill_asterisks(width, out);
        return true;
    }

    // The decimals are the last d characters of an 8-digit word ending at
    // the field's end; the integer digits a word (two for more than 8)
    // ending at the point, over the decimals word's leading characters;
    // then the point and the sign.
    char field[short_field_columns];
    std::memcpy(field, blanks, short_field_columns);
    const int point = short_field_columns - 1 - decimals;
    const std::uint64_t fraction_text = eight_digit_characters(static_cast<std::uint32_t>(fraction));
    std::memcpy(field + short_field_columns - 8, &fraction_text, 8);
    if (integer_length <= 8) {
        const std::uint64_t text = blank_leading_zeros(eight_digit_characters(static_cast<std::uint32_t>(integer)),
                                                       8 - integer_length);
        std::memcpy(field + point - 8, &text, 8);
    } else {
        const auto high = static_cast<std::uint32_t>(integer / decimal_powers[8]);
        const auto low = static_cast<std::uint32_t>(integer - high * decimal_powers[8]);
        const std::uint64_t low_text = eight_digit_characters(low);
        const std::uint64_t high_text = blank_leading_zeros(eight_digit_characters(high), 16 - integer_length);
        std::memcpy(field + point - 8, &low_text, 8);
        std::memcpy(field + point - 16, &high_text, 8);
    }
    field[point] = '.';
    int first = point - integer_length;
    if (!integer_digits_written) field[first++] = ' ';
    if (sign) field[first - 1] = '-';
    copy_short(out, field + short_field_columns - width, width);
    overflowed = false;
    return true;
}

}  // namespace

bool render_fixed_field(int width, int decimals, float value, char* out) {
    // A field of one column holds no number nor special value.
    if (width == 1) return fill_asterisks(width, out);
    const auto bits = std::bit_cast<std::uint32_t>(value);
    if (decimals >= 0 && decimals <= 8 && width <= short_field_columns && (bits & 0x7F800000u) != 0x7F800000u) {
        bool overflowed = false;
        if (render_fixed_field_short(width, decimals, bits, out, overflowed)) return overflowed;
    }
    return render_fixed_field_general(width, decimals, value, out);
}

bool render_fixed_field_general(int width, int decimals, float value, char* out) {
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
        copy_short(p, digits, integer_length);
        p += integer_length;
    }
    *p++ = '.';
    copy_short(p, digits + integer_length, precision);
    fill_bytes(p + precision, zeros, decimals - precision);
    return false;
}

namespace {

// "000" to "999", three characters and a filler each.
struct three_digit_table {
    char text[1000][4];
    constexpr three_digit_table() : text() {
        for (int n = 0; n < 1000; ++n) {
            text[n][0] = static_cast<char>('0' + n / 100);
            text[n][1] = static_cast<char>('0' + n / 10 % 10);
            text[n][2] = static_cast<char>('0' + n % 10);
            text[n][3] = ' ';
        }
    }
};
constexpr three_digit_table three_digit_numbers;

// Writes exactly `count` (1 to 8) decimal digits of n < 10^count at out,
// leading zeros included, the last three (or all three) by one 4-byte move
// from the table: out[count] is overwritten too, when count >= 3, and the
// caller writes over it afterwards.
template <int count>
void write_digit_count(std::uint32_t n, char* out) {
    static_assert(count >= 1 && count <= 8);
    if constexpr (count == 1) {
        *out = static_cast<char>('0' + n);
    } else if constexpr (count == 2) {
        std::memcpy(out, two_digit_numbers + 2 * n, 2);
    } else if constexpr (count == 3) {
        std::memcpy(out, three_digit_numbers.text[n], 4);
    } else {
        const std::uint32_t head = n / 1000;
        write_digit_count<count - 3>(head, out);
        std::memcpy(out + count - 3, three_digit_numbers.text[n - head * 1000], 4);
    }
}

// Ew.d for d = digits (1 to 8) with digits + 7 <= w <= 32 (room for "-0."
// whatever the sign), of zero or a normal value that the short rounding
// takes; false, with nothing written, for any other. The blanks go first,
// as two overlapping moves over the whole field, then the text over them
// from the right: the exponent part from the table, the d digits of M, the
// point, the "0" and the sign.
template <int digits>
[[gnu::always_inline]] inline bool render_exponent_field_short(int width, std::uint32_t bits, char* out) {
    const std::uint32_t magnitude_bits = bits & 0x7FFFFFFFu;
    std::uint64_t mantissa;
    int exponent;
    bool negative = (bits >> 31) != 0;
    if (!round_to_significant_digits_by_table(magnitude_bits, digits, mantissa, exponent)) {
        // Either sign of zero: d zeros and the exponent 0, no sign.
        if (magnitude_bits != 0) return false;
        mantissa = 0;
        exponent = 0;
        negative = false;
    }
    const auto w = static_cast<std::size_t>(width);
    if (w <= 16) {
        std::memcpy(out, blanks, 8);
        std::memcpy(out + w - 8, blanks, 8);
    } else {
        std::memcpy(out, blanks, 16);
        std::memcpy(out + w - 16, blanks, 16);
    }
    char* const exponent_part = out + w - 4;
    write_digit_count<digits>(static_cast<std::uint32_t>(mantissa), exponent_part - digits);
    std::memcpy(exponent_part, exponent_texts.text[exponent + exponent_text_offset], 4);
    char* const point = exponent_part - digits - 1;
    point[0] = '.';
    point[-1] = '0';
    if (negative) point[-2] = '-';
    return true;
}

}  // namespace

bool render_exponent_field(int width, int decimals, float value, char* out) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    if (width >= decimals + 7 && width <= short_field_columns) {
        if (decimals == 5) return render_exponent_field_five_digits(width, value, out);
        bool done = false;
        switch (decimals) {
            case 1: done = render_exponent_field_short<1>(width, bits, out); break;
            case 2: done = render_exponent_field_short<2>(width, bits, out); break;
            case 3: done = render_exponent_field_short<3>(width, bits, out); break;
            case 4: done = render_exponent_field_short<4>(width, bits, out); break;
            case 6: done = render_exponent_field_short<6>(width, bits, out); break;
            case 7: done = render_exponent_field_short<7>(width, bits, out); break;
            case 8: done = render_exponent_field_short<8>(width, bits, out); break;
            default: break;
        }
        if (done) return false;
    }
    return render_exponent_field_general(width, decimals, value, out);
}

bool render_exponent_field_five_digits(int width, float value, char* out) {
    if (render_exponent_field_short<5>(width, std::bit_cast<std::uint32_t>(value), out)) return false;
    return render_exponent_field_general(width, 5, value, out);
}

bool render_exponent_field_general(int width, int decimals, float value, char* out) {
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
    else copy_short(p, mantissa, precision);
    p += precision;
    fill_bytes(p, zeros, decimals - precision);
    p += decimals - precision;
    std::memcpy(p, exponent_text, 4);
    return false;
}

}  // namespace recio
