#include "run/decimal_logarithm.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>

#include "run/decimal_logarithm_hard_cases.hpp"
#include "run/decimal_logarithm_tables.hpp"

// How the result is found, and why it is the correctly rounded one.
//
// Write u = 2^-53. Every floating-point operation below is in double and is
// charged one rounding of at most u times its result. Where the compiler
// fuses a multiplication with an addition, the fused operation rounds once
// instead of twice, so the bounds hold whether or not multiply-adds are
// contracted; no step relies on an error-free transformation that fusing
// could break.
//
// Step 1, reduction (exact): a positive normal x is 2^e m with m in
// [0.69921875, 1.3984375), taken from the bits. The seven bits after m's
// leading ones pick one of 128 intervals, and the table gives a float r near
// the reciprocal of the interval's midpoint (r = 1 for the two intervals
// next to 1) and T = -log10(r) rounded to double: |T error| <= u |T|.
//
// Step 2, z = m r - 1 (exact): m and r are floats in [1/2, 2), multiples of
// 2^-24 with 24-bit significands, so m r has at most 48 significant bits and
// is exact in double, fused or not; it is a multiple of 2^-48, and so is
// m r - 1, whose magnitude is below 2^-7: fewer than 42 bits, exact.
//
// Step 3, P ~ log10(1 + z) by the Taylor polynomial of degree 7. For
// |z| < 2^-7 the terms left out are below |z|^7 / 8 / ((1 - |z|)(1 - |z|/2))
// < 2.04u of log10(1 + z). P = z c1 + z^2 (c2 + z tail): the second part is
// below 2^-7.9 of the first, so its own rounding errors (under 6u of it) add
// under 0.03u; the coefficient c1, the product z c1 and the final sum add u
// each. So |P - log10(1 + z)| <= 5.1u |log10(1 + z)|.
//
// Step 4, y = (e h + T) + (P + e t), with log10(2) = h + t (h has at most 40
// bits, so e h is exact for |e| <= 128; h + t is within 2^-97 of log10(2)).
// With v = log10(x) = e log10(2) - log10(r) + log10(1 + z):
//   e = 0, r = 1 (x in [0.99609375, 1.0078125)): y = P, error <= 5.1u |v|.
//   e = 0, r != 1: the interval's distance from 1 is at least three times
//     its half-width, so |log10(1 + z)| <= |T| / 3, |T| <= 1.5 |v|,
//     |P| <= 0.5 |v|; y = T + P, error <= (1.5 + 0.5 x 5.1 + 1) u |v|
//     = 5.05u |v|.
//   e != 0: |v| >= 0.145 |e|, |T| <= 0.1554 and |P| <= 0.0034, so
//     |T|, |e h + T| <= 1.08 |v| and |P| <= 0.024 |v|; errors of T, of the
//     sum e h + T, of P (5.1u x 0.024), of P + e t and of the last sum:
//     under 3.3u |v| (the split of log10(2) and e t add below 2^-88 |v|).
// So |y - v| <= 5.1u |v| < 2^-50 |v| for every positive normal x.
//
// Step 5, the rounding test: y lies in a binade [2^k, 2^(k+1)) with
// ulp(y) = 2^(k-52); the midpoints between binary32 values of that binade are
// the doubles whose 29 low significand bits are 1 followed by zeros, and the
// nearest midpoint of another binade is 2^27 ulp(y) away or more. With D the
// distance of y from the nearest midpoint in ulp(y), read from those bits:
// |y - v| <= 5.1u |y| (1 + 2^-50) < 6 ulp(y), so if D >= 9 no midpoint lies
// between y and v, and rounding y to binary32 gives the correctly rounded
// log10(x). If D <= 8, the midpoint M has |v - M| < 6 ulp(y) + 8 ulp(y)
// < 15 x 2^-52 |v|: x is then one of the hard cases, whose exact logarithm
// lies within hard_case_distance = 17 x 2^-52 |v| of a midpoint; they were
// found against MPFR over every binary32 argument, are listed with their
// correctly rounded logarithm in decimal_logarithm_hard_cases.hpp, and
// `make exhaustive` finds them again and checks every result.

namespace run {
namespace {

namespace tables = decimal_logarithm_tables;

constexpr std::uint32_t sign_bit = 0x80000000u;
constexpr std::uint32_t smallest_normal = 0x00800000u;
constexpr std::uint32_t infinity_bits = 0x7F800000u;

// Significand bits of a double below those a binary32 value keeps.
constexpr int dropped_bits = 52 - 23;
constexpr std::uint64_t dropped_mask = (std::uint64_t{1} << dropped_bits) - 1;
constexpr std::uint64_t midpoint_pattern = std::uint64_t{1} << (dropped_bits - 1);
// D >= this many ulp(y) from a midpoint decides the rounding (step 5).
constexpr std::uint64_t deciding_distance = 9;

inline double estimate_positive_normal(std::uint32_t bits) {
    // Step 1: x = 2^e m, m in [0.69921875, 1.3984375).
    const std::uint32_t shifted = bits - tables::reduction_offset;
    const int exponent = static_cast<std::int32_t>(shifted) >> 23;
    const std::uint32_t index = (shifted >> (23 - tables::index_bits)) & ((1u << tables::index_bits) - 1);
    const float m = std::bit_cast<float>(bits - (static_cast<std::uint32_t>(exponent) << 23));
    const tables::reduction_entry& entry = tables::reduction[index];

    // Step 2: exact.
    const double z = static_cast<double>(m) * static_cast<double>(entry.r) - 1.0;

    // Step 3: log10(1 + z), split for a shorter chain of dependent operations.
    const double* const c = tables::taylor;
    const double z2 = z * z;
    const double tail = (c[2] + z * c[3]) + z2 * ((c[4] + z * c[5]) + z2 * c[6]);
    const double polynomial = z * c[0] + z2 * (c[1] + z * tail);

    // Step 4.
    const double e = exponent;
    return (e * tables::log10_2_head + entry.minus_log10_r) + (polynomial + e * tables::log10_2_tail);
}

// Step 5.
inline float round_estimate(std::uint32_t bits, double estimate) {
    const std::uint64_t dropped = std::bit_cast<std::uint64_t>(estimate) & dropped_mask;
    const std::uint64_t distance = dropped > midpoint_pattern ? dropped - midpoint_pattern : midpoint_pattern - dropped;
    if (distance >= deciding_distance) return static_cast<float>(estimate);
    const auto* const first = std::begin(decimal_logarithm_hard_case_list);
    const auto* const last = std::end(decimal_logarithm_hard_case_list);
    const auto* const found = std::lower_bound(
        first, last, bits, [](const decimal_logarithm_detail::hard_case& entry, std::uint32_t argument) {
            return entry.argument_bits < argument;
        });
    if (found != last && found->argument_bits == bits) return std::bit_cast<float>(found->logarithm_bits);
    // Not reached: every argument that gets here is in the list (step 5).
    return static_cast<float>(estimate);
}

}  // namespace

float decimal_logarithm(float x) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    if (bits - smallest_normal < infinity_bits - smallest_normal)
        return round_estimate(bits, estimate_positive_normal(bits));
    if ((bits & ~sign_bit) < smallest_normal) return -std::numeric_limits<float>::infinity();
    if (bits == infinity_bits) return x;
    return std::numeric_limits<float>::quiet_NaN();  // negative, -Infinity or NaN
}

namespace decimal_logarithm_detail {

double estimate(std::uint32_t positive_normal_bits) { return estimate_positive_normal(positive_normal_bits); }

hard_case_table hard_cases() {
    return {std::begin(decimal_logarithm_hard_case_list), std::end(decimal_logarithm_hard_case_list)};
}

}  // namespace decimal_logarithm_detail

}  // namespace run
