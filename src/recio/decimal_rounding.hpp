// The exact value of a binary32 number, significand x 2^binary_exponent,
// scaled by a power of ten and rounded once to an integer, to nearest with
// ties to even: the digits of F and E fields without going through a
// general-purpose conversion. Fixed-width integer arithmetic only (at most
// 192-bit products of the 24-bit significand and a power of five), exact in
// every case it accepts; each function returns false for a case outside its
// range, and the caller then takes std::to_chars.
#pragma once

#include <cstdint>

namespace recio {

// 10^0 .. 10^19, every power of ten that fits in 64 bits.
inline constexpr std::uint64_t decimal_powers[] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull};

// N = round(significand x 2^binary_exponent x 10^decimals) for
// 0 <= decimals <= 55. False when N might not fit in 64 bits.
bool round_to_decimals(std::uint32_t significand, int binary_exponent, int decimals,
                       std::uint64_t& rounded);

// For 1 <= digits <= 17 and significand > 0: the exponent e with
// 10^(e-1) <= x < 10^e and M = round(x x 10^(digits-e)); when M reaches
// 10^digits it becomes 10^(digits-1) and e grows by one, so
// 10^(digits-1) <= M < 10^digits always.
bool round_to_significant_digits(std::uint32_t significand, int binary_exponent, int digits,
                                 std::uint64_t& mantissa, int& exponent);

}  // namespace recio
