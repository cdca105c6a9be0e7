// The short path of Ew.d fields for 1 to 8 digits, inline: a digit
// generator (the table rounding of decimal_rounding.hpp, the digits three
// at a time from a table) feeding the field layout. The population file's
// E13.5 is rendered through render_exponent_field_five_digits below inline
// in the output editor, the one field of the system written so often
// (48,000 times per file set) that the call itself counts.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "recio/numbers/decimal_rounding.hpp"
#include "recio/numbers/field_layout.hpp"

namespace recio {
namespace exponent_field_detail {

// "00" to "99", two characters each.
inline constexpr char two_digit_numbers[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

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
inline constexpr three_digit_table three_digit_numbers;

// Writes exactly `count` (1 to 8) decimal digits of n < 10^count at out,
// leading zeros included, the last three (or all three) by one 4-byte move
// from the table: out[count] is overwritten too, when count >= 3, and the
// caller writes over it afterwards.
template <int count>
[[gnu::always_inline]] inline void write_digit_count(std::uint32_t n, char* out) {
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

// Ew.d for d = digits (1 to 8) of zero or a normal value that the table
// rounding takes; false, with nothing written, for any other.
template <int digits>
[[gnu::always_inline]] inline bool render_exponent_field_short(int width, std::uint32_t bits, char* out,
                                                               bool& overflowed) {
    const std::uint32_t magnitude_bits = bits & 0x7FFFFFFFu;
    const bool negative = (bits >> 31) != 0;
    std::uint64_t mantissa;
    int exponent;
    if (round_to_significant_digits_by_table(magnitude_bits, digits, mantissa, exponent)) [[likely]] {
        overflowed = lay_out_exponent_field(
            width, digits, negative, false, exponent,
            [&](char* at) { write_digit_count<digits>(static_cast<std::uint32_t>(mantissa), at); }, out);
        return true;
    }
    if (magnitude_bits != 0) return false;
    overflowed = lay_out_exponent_field(
        width, digits, negative, true, 0, [](char*) {}, out);
    return true;
}

}  // namespace exponent_field_detail

// Ew.5 in any width, out of line (number_rendering.cpp): the short path,
// else the general one.
bool render_exponent_field_five_digits_in(int width, float value, char* out);

// Ew.5, the same text and flag as render_exponent_field, for a caller that
// has chosen it once for the descriptor (field_renderers.hpp). E13.5 with
// its width known to the layout, which then folds to the few stores of a
// field that always fits; other widths out of line.
inline bool render_exponent_field_five_digits(int width, float value, char* out) {
    if (width != 13) [[unlikely]]
        return render_exponent_field_five_digits_in(width, value, out);
    bool overflowed = false;
    if (exponent_field_detail::render_exponent_field_short<5>(13, std::bit_cast<std::uint32_t>(value), out, overflowed))
        [[likely]]
        return overflowed;
    return render_exponent_field_five_digits_in(13, value, out);
}

}  // namespace recio
