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
// could break. No operand or result is ever subnormal (the smallest nonzero
// one is z^3 >= 2^-144), so flush-to-zero and denormals-are-zero change
// nothing; the rounding mode is the default, to nearest.
//
// Step 1, reduction (exact): a positive normal x is 2^e m with m in
// [0.69921875, 1.3984375), taken from the bits: e and seven further bits of
// x's pattern less that of 0.69921875 give the exponent and one of 128
// intervals of m (2^-8 wide below 1, 2^-7 above). The table gives a binary32
// value r near the reciprocal of the interval's midpoint (r = 1 for the two
// intervals next to 1) and T = -log10(r) rounded to double:
// |T error| <= 0.89u |T| (the generator measures it).
//
// Step 2, z = m r - 1 (exact): m and r are binary32 values in [1/2, 2),
// multiples of 2^-24 with 24-bit significands, so m r has at most 48
// significant bits and is exact in double, fused or not; it is a multiple of
// 2^-48, and so is m r - 1, whose magnitude is below 2^-7: fewer than 42
// bits, exact.
//
// Step 3, P ~ log10(1 + z) by the Taylor polynomial of degree 7,
// c1 z + c2 z^2 + ... + c7 z^7 with ck = (-1)^(k+1) / (k ln 10). For
// |z| < 2^-7 the terms left out are below |z|^7 / 8 / ((1 - |z|)(1 - |z|/2))
// < 2.04u of log10(1 + z); c1 is within 0.23u of 1 / ln 10, and the other
// coefficients' errors add under 0.01u. The first term A = z c1 is rounded
// (u |A|, |A| <= 1.004 |P|); the rest, S = c2 z^2 + ... (below 2^-7.9 |P|),
// is summed with its own rounding errors under 6u |S| < 0.04u |P|.
//
// Step 4, y = ((e h + T) + A) + (e t + S), with log10(2) = h + t (h has at
// most 40 bits, so e h is exact for |e| <= 128; h + t is within 2^-97 of
// log10(2), and e t adds below 2^-88 |v|). With v = log10(x) =
// e log10(2) - log10(r) + log10(1 + z):
//   e = 0, r = 1 (x in [0.99609375, 1.0078125)): y = A + S, error below
//     2.04u + 0.23u + 1.004u + 0.04u + u (the last sum) = 4.32u of |v|.
//   e = 0, r != 1: the interval's distance from 1 is at least three times
//     its half-width, so |log10(1 + z)| <= |T| / 3, |T| <= 1.5 |v| and
//     |P| <= 0.5 |v|; e h + T = T exactly. Error: 0.89u x 1.5 (T) + u (T + A)
//     + 3.32u x 0.5 (A and S) + u (the last sum) = 5.0u of |v|.
//   e != 0: |v| >= 0.145 |e|, |T| <= 0.1554 and |P| <= 0.0034, so
//     |T| <= 1.072 |v|, |e h + T| <= 1.08 |v|, |P| <= 0.024 |v|. Error:
//     0.89u x 1.072 (T) + 1.08u (e h + T) + u (+ A) + 3.32u x 0.024 + u
//     (the last sum) = 4.1u of |v|.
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
    // Step 1: x = 2^e m, m in [0.69921875, 1.3984375); m as a double straight
    // from its binary32 bits (exponent bias 127 becomes 1023).
    const std::uint32_t shifted = bits - tables::reduction_offset;
    const int exponent = static_cast<std::int32_t>(shifted) >> 23;
    const std::uint32_t index = (shifted >> (23 - tables::index_bits)) & ((1u << tables::index_bits) - 1);
    const std::uint32_t m_bits = bits - (static_cast<std::uint32_t>(exponent) << 23);
    const double m = std::bit_cast<double>((std::uint64_t{m_bits} << 29) + (std::uint64_t{1023 - 127} << 52));
    const tables::reduction_entry& entry = tables::reduction[index];

    // Step 2: exact.
    const double z = m * entry.r - 1.0;

    // Steps 3 and 4: the terms of the result by size, the small ones
    // (z^2 and up, e t) summed apart so that only two additions are of the
    // result's size and the chain of dependent operations stays short.
    const double* const c = tables::taylor;
    const double e = exponent;
    const double z2 = z * z;
    const double inner = (c[2] + z * c[3]) + z2 * ((c[4] + z * c[5]) + z2 * c[6]);
    const double small = (e * tables::log10_2_tail + z2 * c[1]) + (z2 * z) * inner;
    const double large = (e * tables::log10_2_head + entry.minus_log10_r) + z * c[0];
    return large + small;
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
