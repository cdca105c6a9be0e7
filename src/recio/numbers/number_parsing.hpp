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
#include <iterator>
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

// The short step of decimal reading: significand x 10^power for
// 0 < significand < 2^63 (any of 18 digits, most of 19), rounded once, correctly, to
// binary32, without a branch on the power. v = s x A / B in binary64, with
// s the significand as a binary64 (exact below 2^53, else the nearest one),
// A = 10^power, B = 1 for a power of 0 or more and A = 1, B = 10^-power
// below: for |power| <= 22 both factors are exact binary64 values, beyond
// each is the binary64 value nearest the power of ten. Each of the at most
// three roundings (s, the factor, the product or quotient) is within 2^-53
// of its result, and 2^-53 v is less than one unit in v's last place, so:
// with s and the factor exact, v is the binary64 value nearest the decimal
// value x; otherwise |v - x| < 3.0001 units in v's last place. Rounding v to
// binary32 gives x's nearest binary32 unless a binary32 midpoint (the value
// halfway between two neighbours, 25 bits, itself a binary64 value) lies
// between x and v or at v: with one rounding, a midpoint strictly between
// them would be a binary64 value nearer x than v, so only v itself can be
// one; with more, no midpoint may lie within 3 units of v. For powers 0 to
// 12 and s below 10^7 the product is exact (s x 5^12 < 2^53): v is x, and
// its rounding to binary32 is x's, ties included, so nothing is refused
// there. A midpoint of v's binade ends in a 1 and 28 zeros below
// binary32's 24 bits (those of the binade below lie 2^27 units away), so
// the test looks at v's low 29 bits. Results between 2^-125 and 2^127 only:
// normal in both formats, so no flush-to-zero mode touches them. False,
// with out untouched, where the test or the range refuses; the general
// conversion decides then. The short step of the free-form reader and of
// its remembered layouts, one rule for both.
struct short_decimal_factor {
    double multiplier;
    double divisor;
    // Units of v's last place that must separate v from a midpoint, less
    // one, for a significand below 10^7; -1: v is x.
    std::int64_t margin;
};
inline constexpr int short_decimal_lowest_power = -45;
inline constexpr int short_decimal_highest_power = 38;
inline constexpr short_decimal_factor short_decimal_factors[] = {
    {1, 1e45, 3},  {1, 1e44, 3},  {1, 1e43, 3}, {1, 1e42, 3}, {1, 1e41, 3}, {1, 1e40, 3}, {1, 1e39, 3}, {1, 1e38, 3},
    {1, 1e37, 3},  {1, 1e36, 3},  {1, 1e35, 3}, {1, 1e34, 3}, {1, 1e33, 3}, {1, 1e32, 3}, {1, 1e31, 3}, {1, 1e30, 3},
    {1, 1e29, 3},  {1, 1e28, 3},  {1, 1e27, 3}, {1, 1e26, 3}, {1, 1e25, 3}, {1, 1e24, 3}, {1, 1e23, 3}, {1, 1e22, 0},
    {1, 1e21, 0},  {1, 1e20, 0},  {1, 1e19, 0}, {1, 1e18, 0}, {1, 1e17, 0}, {1, 1e16, 0}, {1, 1e15, 0}, {1, 1e14, 0},
    {1, 1e13, 0},  {1, 1e12, 0},  {1, 1e11, 0}, {1, 1e10, 0}, {1, 1e9, 0},  {1, 1e8, 0},  {1, 1e7, 0},  {1, 1e6, 0},
    {1, 1e5, 0},   {1, 1e4, 0},   {1, 1e3, 0},  {1, 1e2, 0},  {1, 1e1, 0},  {1e0, 1, -1}, {1e1, 1, -1}, {1e2, 1, -1},
    {1e3, 1, -1},  {1e4, 1, -1},  {1e5, 1, -1}, {1e6, 1, -1}, {1e7, 1, -1}, {1e8, 1, -1}, {1e9, 1, -1}, {1e10, 1, -1},
    {1e11, 1, -1}, {1e12, 1, -1}, {1e13, 1, 0}, {1e14, 1, 0}, {1e15, 1, 0}, {1e16, 1, 0}, {1e17, 1, 0}, {1e18, 1, 0},
    {1e19, 1, 0},  {1e20, 1, 0},  {1e21, 1, 0}, {1e22, 1, 0}, {1e23, 1, 3}, {1e24, 1, 3}, {1e25, 1, 3}, {1e26, 1, 3},
    {1e27, 1, 3},  {1e28, 1, 3},  {1e29, 1, 3}, {1e30, 1, 3}, {1e31, 1, 3}, {1e32, 1, 3}, {1e33, 1, 3}, {1e34, 1, 3},
    {1e35, 1, 3},  {1e36, 1, 3},  {1e37, 1, 3}, {1e38, 1, 3},
};
static_assert(std::size(short_decimal_factors) == short_decimal_highest_power - short_decimal_lowest_power + 1);

inline bool short_decimal_in_one_step(std::uint64_t significand, int power, float& out) {
    if (power < short_decimal_lowest_power || power > short_decimal_highest_power) return false;
    const short_decimal_factor& f = short_decimal_factors[power - short_decimal_lowest_power];
    // From 10^7 on the product is no longer exact for small powers, from
    // 2^53 on the significand itself is rounded (selected, not branched on:
    // records may take turns between short and long significands). From
    // 2^63 on the signed conversion gives a negative value, which the range
    // test refuses.
    std::int64_t margin = significand >= 10'000'000u && f.margin < 0 ? 0 : f.margin;
    margin = significand >= (std::uint64_t{1} << 53) ? 3 : margin;
    const double value = static_cast<double>(static_cast<std::int64_t>(significand)) * f.multiplier / f.divisor;
    if (!(value >= 0x1p-125 && value <= 0x1p127)) return false;
    constexpr std::uint64_t midpoint = std::uint64_t{1} << 28;
    const std::uint64_t low = std::bit_cast<std::uint64_t>(value) & ((midpoint << 1) - 1);
    const auto distance = static_cast<std::int64_t>(low > midpoint ? low - midpoint : midpoint - low);
    if (distance <= margin) return false;
    out = static_cast<float>(value);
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
