// The exact value of a binary32 number, significand x 2^binary_exponent,
// scaled by a power of ten and rounded once to an integer, to nearest with
// ties to even: the digits of F and E fields without going through a
// general-purpose conversion. Fixed-width integer arithmetic only (at most
// 192-bit products of the 24-bit significand and a power of five), exact in
// every case it accepts; each function returns false for a case outside its
// range, and the caller then takes std::to_chars.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace recio {

// base^0 .. base^(count - 1), each exact in the unsigned type.
template <class Unsigned, std::size_t count>
constexpr std::array<Unsigned, count> powers_of(Unsigned base) {
    std::array<Unsigned, count> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < count; ++i) powers[i] = powers[i - 1] * base;
    return powers;
}

// 10^0 .. 10^19, every power of ten that fits in 64 bits.
inline constexpr std::array<std::uint64_t, 20> decimal_powers = powers_of<std::uint64_t, 20>(10);
static_assert(decimal_powers[19] == 10000000000000000000ull);

// 5^0 .. 5^27, every power of five that fits in 63 bits.
inline constexpr std::array<std::uint64_t, 28> powers_of_five_64 = powers_of<std::uint64_t, 28>(5);
static_assert(powers_of_five_64[27] == 7450580596923828125ull);

// For i from -45 to 39, at index i + 45: the smallest positive binary32 bit
// pattern whose value is at least 10^i (the pattern of infinity when none
// is). Positive bit patterns order like their values, so x >= 10^i is one
// integer comparison.
inline constexpr int power_of_ten_threshold_offset = 45;
extern const std::array<std::uint32_t, 85> power_of_ten_thresholds;

// For every biased binary exponent b of a normal value (2^(b-127) <= x <
// 2^(b-126)): e is low_exponent, or low_exponent + 1 when the bit pattern
// reaches threshold (the pattern of 10^low_exponent). For b = 0 and 255 a
// threshold no pattern reaches.
struct decimal_exponent_candidates {
    std::uint32_t threshold;
    std::int32_t low_exponent;
};
extern const std::array<decimal_exponent_candidates, 256> decimal_exponents_of_binary;

// For d = 1 to 8 significant digits (at index d - 1), every biased binary
// exponent b and both candidates c of its decimal exponent e (at index
// 2b + c): with j = d - e >= 0 and x x 10^j = m x 5^j / 2^s, s >= 1, the
// 64-bit multiplier 5^j x 2^(64-s) (it fits: 5^j < 2^s), so that the 128-bit
// product m x multiplier is x x 10^j x 2^64 exactly; 0 where there is no
// such multiplier (j < 0, s < 1, b = 0 or 255).
extern const std::array<std::array<std::uint64_t, 512>, 8> significant_digit_multipliers;

// N = round(significand x 2^binary_exponent x 10^decimals) for
// 0 <= decimals <= 55. False when N might not fit in 64 bits.
bool round_to_decimals(std::uint32_t significand, int binary_exponent, int decimals, std::uint64_t& rounded);

// For 1 <= digits <= 17 and significand > 0: the exponent e with
// 10^(e-1) <= x < 10^e and M = round(x x 10^(digits-e)); when M reaches
// 10^digits it becomes 10^(digits-1) and e grows by one, so
// 10^(digits-1) <= M < 10^digits always.
bool round_to_significant_digits(std::uint32_t significand, int binary_exponent, int digits, std::uint64_t& mantissa,
                                 int& exponent);

// The short paths: the usual fields in 64-bit arithmetic alone, inline for
// the renderers. Both take the positive bit pattern of a normal value
// (0x00800000 <= magnitude_bits < 0x7F800000), x = m x 2^k with
// 2^23 <= m < 2^24, and give what the general functions above give, or
// false for a case they leave to those.
//
// x scaled by 10^j (j >= 0) is m x 5^j x 2^(k+j): with j <= 16 the product
// P = m x 5^j is below 2^24 x 5^16 < 2^62, and a negative k+j is a right
// shift by s. Round half to even in one step: adding 2^(s-1) - 1 plus the
// lowest bit of the truncated quotient carries into bit s exactly when the
// discarded bits are above half, or exactly half with an odd quotient. The
// sum stays below 2^63 because the shift is at most 63 and P < 2^62.
//
// x divided by 10^q (q > 0) is m x 2^(k-q) / 5^q, or m / (5^q x 2^(q-k))
// when k < q: one 64-bit division with dividend and divisor exact. With
// the remainder r and divisor D, 2r + (quotient & 1) > D says the same: up
// when above half, or at half with an odd quotient.

namespace rounding_detail {

// round(P / 2^s), ties to even, for 1 <= s <= 63 and P < 2^62.
constexpr std::uint64_t shift_right_rounded(std::uint64_t product, int shift) {
    const std::uint64_t half_less_one = (std::uint64_t{1} << (shift - 1)) - 1;
    return (product + half_less_one + ((product >> shift) & 1)) >> shift;
}

// round(n / D), ties to even, for D < 2^63.
constexpr std::uint64_t divide_rounded(std::uint64_t dividend, std::uint64_t divisor) {
    const std::uint64_t quotient = dividend / divisor;
    const std::uint64_t remainder = dividend - quotient * divisor;
    return quotient + ((2 * remainder + (quotient & 1)) > divisor ? 1 : 0);
}

}  // namespace rounding_detail

// round(x x 10^decimals) for 0 <= decimals <= 8: P = m x 5^d < 2^43, and a
// left shift of up to 20 keeps N below 2^63. False for larger values.
constexpr bool round_to_decimals_short(std::uint32_t magnitude_bits, int decimals, std::uint64_t& rounded) {
    const std::uint32_t exponent_bits = magnitude_bits >> 23;
    const std::uint64_t product =
        static_cast<std::uint64_t>((magnitude_bits & 0x7FFFFFu) | 0x800000u) * powers_of_five_64[decimals];
    const int t = static_cast<int>(exponent_bits) - 150 + decimals;
    if (t >= 0) {
        if (t > 20) return false;
        rounded = product << t;
    } else if (t >= -44) {
        rounded = rounding_detail::shift_right_rounded(product, -t);
    } else {
        // 2^(s-1) > 2^43 > P: below half of the unit, so 0.
        rounded = 0;
    }
    return true;
}

// For 1 <= digits <= 17: the exponent e with 10^(e-1) <= x < 10^e and M =
// round(x x 10^(digits-e)), with the carry of a rounding up to 10^digits
// into the exponent, as round_to_significant_digits gives them. Out of
// line: the table path below calls it only for the cases its table leaves.
bool round_to_significant_digits_short(std::uint32_t magnitude_bits, int digits, std::uint64_t& mantissa,
                                       int& exponent);

// The same for 1 <= digits <= 8 and any positive bit pattern, false for
// zero, subnormal, infinite and NaN ones and for x >= 10^digits (x x 10^j
// with j >= 0 only; those go to the functions above). One table look-up for
// e, one for the multiplier and one 64 x 64-bit multiplication: its high word is x x 10^j truncated, its low
// word the discarded fraction x 2^64. Round half to even: adding 2^63 - 1
// and the quotient's lowest bit to the fraction carries into the quotient
// exactly when the fraction is above half, or half with an odd quotient.
inline bool round_to_significant_digits_by_table(std::uint32_t magnitude_bits, int digits, std::uint64_t& mantissa,
                                                 int& exponent) {
    using uint128 = unsigned __int128;
    const std::uint32_t biased = magnitude_bits >> 23;
    const decimal_exponent_candidates& candidates = decimal_exponents_of_binary[biased];
    const std::uint32_t above = magnitude_bits >= candidates.threshold ? 1 : 0;
    const std::uint64_t multiplier =
        significant_digit_multipliers[static_cast<std::size_t>(digits - 1)][2 * biased + above];
    if (multiplier == 0) return false;
    exponent = candidates.low_exponent + static_cast<int>(above);
    const uint128 product = static_cast<uint128>((magnitude_bits & 0x7FFFFFu) | 0x800000u) * multiplier;
    const auto quotient = static_cast<std::uint64_t>(product >> 64);
    std::uint64_t sum;
    const bool carry =
        __builtin_add_overflow(static_cast<std::uint64_t>(product), 0x7FFFFFFFFFFFFFFFull + (quotient & 1), &sum);
    const std::uint64_t rounded = quotient + (carry ? 1 : 0);
    if (rounded == decimal_powers[digits]) {
        mantissa = decimal_powers[digits - 1];
        ++exponent;
    } else {
        mantissa = rounded;
    }
    return true;
}

}  // namespace recio
