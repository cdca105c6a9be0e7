// Decimal text to 4-byte integers, binary32 and binary64, shared by the
// fixed-field reader (Iw, Fw.d, Ew.d) and the free-form reader. Each function
// takes the text of one field or value, never allocates and never throws;
// what it cannot convert it reports, and the caller stops the run with 64.
//
// Real values are rounded once, correctly, from the exact decimal value to
// the nearest binary32 (ties to even), through fast_float's from_chars on a
// normalised copy of the significant digits. Results are built from bits, so
// subnormal values come out exact whatever flush-to-zero or
// denormals-are-zero mode the processor is in.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recio {

enum class conversion_error : std::uint8_t {
    none,
    malformed,     // the text is not a number of the accepted forms
    out_of_range,  // too large for the item's type
};

template <class T>
struct parsed {
    T value{};
    conversion_error error = conversion_error::none;
    explicit operator bool() const { return error == conversion_error::none; }
};

// Quiet NaNs of a real field: the processor's default NaN, or its positive
// twin when the word is written with a "+".
inline constexpr std::uint32_t default_nan_bits = 0xFFC00000u;
inline constexpr std::uint32_t positive_nan_bits = 0x7FC00000u;

// digits[0 .. count) x 10^exponent, rounded to the nearest binary32 or
// binary64. digits are '0'..'9', any count (only the first few hundred
// significant ones decide the rounding; the rest count as a sticky digit).
// A magnitude beyond the largest finite value is out_of_range; one below
// half the smallest subnormal gives zero of the sign.
parsed<float> round_decimal_to_float(bool negative, std::string_view digits, std::int64_t exponent);
parsed<double> round_decimal_to_double(bool negative, std::string_view digits, std::int64_t exponent);

// significand x 10^power for significand < 2^24 and -10 <= power <= 10:
// both factors are exact binary32 values (5^10 < 2^24), so one
// multiplication or division rounds the decimal value once, correctly, and a
// non-zero result (at least 1e-10, below 1.7e17) is normal, so no processor
// mode touches it. The fast path of every short decimal goes through here.
inline float exact_short_decimal(std::uint32_t significand, int power) {
    static constexpr float exact_powers_of_ten[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                                    1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    const float value = static_cast<float>(significand);
    return power >= 0 ? value * exact_powers_of_ten[power] : value / exact_powers_of_ten[-power];
}

// significand x 10^power for 0 < significand < 2^24 and a power that
// exact_short_decimal cannot take, through binary64: 10^k is an exact
// binary64 value for k <= 22, so v = significand x 10^power (or / 10^-power)
// with |power| <= 22 is the binary64 value nearest the decimal value x, one
// rounding. Rounding v to binary32 then gives x's nearest binary32 unless
// a binary32 midpoint (the value halfway between two neighbours, 25 bits,
// itself a binary64 value) lies between x and v or at v: a midpoint
// strictly between them would be a binary64 value nearer x than v, so only
// v itself can be one. Beyond 10^22 a second step by 10^22 makes two
// roundings, |v - x| < 2 units in v's last place: no midpoint may then lie
// within 3 of them. A midpoint of v's binade ends in 1 and 28 zeros below
// binary32's 24 bits (those of the binade below lie 2^27 units away), so
// the test looks at v's low 29 bits. Results between 2^-125 and 2^127 only:
// normal in both formats, so no flush-to-zero mode touches them. False
// where the test refuses; the general conversion decides then.
inline bool short_decimal_through_binary64(std::uint32_t significand, int power, float& out) {
    static constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (power < -44 || power > 38) return false;
    double value = static_cast<double>(significand);
    const bool two_steps = power > 22 || power < -22;
    if (power >= 0) {
        if (two_steps) value *= 1e22;
        value *= exact_powers_of_ten[two_steps ? power - 22 : power];
    } else {
        if (two_steps) value /= 1e22;
        value /= exact_powers_of_ten[two_steps ? -power - 22 : -power];
    }
    if (!(value >= 0x1p-125 && value <= 0x1p127)) return false;
    constexpr std::uint64_t midpoint = std::uint64_t{1} << 28;
    const std::uint64_t low = std::bit_cast<std::uint64_t>(value) & ((midpoint << 1) - 1);
    const std::uint64_t distance = low > midpoint ? low - midpoint : midpoint - low;
    if (distance <= (two_steps ? 3u : 0u)) return false;
    out = static_cast<float>(value);
    return true;
}

// significand x 10^power for 0 < significand < 10^7, rounded once: through
// exact_short_decimal when exact integer steps bring the power within
// -10 .. 10 first (a power above 10 lowered by one for each factor 10 the
// significand takes while it stays below 2^24, "0.12000E+17": 1,200,000 x
// 10^10; a power below -10 raised by one for each zero the significand ends
// in; the decimal value is the same after every step), else through
// short_decimal_through_binary64. False, with out untouched, when neither
// takes it; the general conversion decides then. The short step of the
// free-form reader and of its remembered layouts, one rule for both.
inline bool short_decimal_in_one_step(std::uint32_t significand, int power, float& out) {
    const std::uint32_t given = significand;
    const int given_power = power;
    for (; power > 10; --power) {
        if (significand > ((std::uint32_t{1} << 24) - 1) / 10)
            return short_decimal_through_binary64(given, given_power, out);
        significand *= 10;
    }
    for (; power < -10; ++power) {
        if (significand % 10 != 0) return short_decimal_through_binary64(given, given_power, out);
        significand /= 10;
    }
    out = exact_short_decimal(significand, power);
    return true;
}

// Iw text: blanks ignored anywhere, one leading sign, no digit gives 0; a
// tab, point, letter or second sign is malformed.
parsed<std::int32_t> parse_integer_field(std::string_view text);

// Fw.d or Ew.d text: leading white space skipped, blanks ignored inside the
// number, exponent letters E D Q (either case) or a sign alone, Inf, Infinity
// and NaN(...) words; without a decimal point the last `decimals` digits are
// the fraction. Text without a significant digit gives +0.0, or -0.0 for a
// "-" with a zero digit.
parsed<float> parse_real_field(std::string_view text, int decimals);

// Free-form value texts (one value field, as the scanner delimited it).
// An integer item takes a plain integer, or a real value (point or exponent
// letter) truncated toward zero; a truncation outside the 4-byte range
// stores -2147483648.
parsed<std::int32_t> parse_free_integer(std::string_view text);
// A real item: sign, digits with at most one point, an optional exponent
// (letter and optionally signed integer, or a sign and an integer), or one of
// the words Inf, Infinity, NaN, NaN(...).
parsed<float> parse_free_real(std::string_view text);
// The same as a binary64 (the value an integer item truncates).
parsed<double> parse_free_double(std::string_view text);

}  // namespace recio
