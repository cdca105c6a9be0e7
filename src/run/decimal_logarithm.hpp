// The run's single-precision decimal logarithm: column masses (model file)
// and ion sums (ion table). Its own, so that every platform gives the same
// bits: correctly rounded to nearest for every binary32 argument, whatever
// the C library's log10f would give.
#pragma once

#include <cstdint>

namespace run {

// log10(x) rounded to the nearest binary32 value. Zero and subnormal x (of
// either sign: the run's denormals-are-zero mode takes a subnormal as zero)
// give -Infinity, +Infinity gives +Infinity, a negative x or NaN gives NaN.
// An exact power of ten gives its exponent exactly. Depends on no
// floating-point mode other than rounding to nearest, and gives the same
// result whether or not the compiler contracts multiply-adds.
float decimal_logarithm(float x);

namespace decimal_logarithm_detail {

// For a positive normal x: the double that decimal_logarithm rounds, within
// 2^-50 |log10 x| of log10 x (see decimal_logarithm.cpp).
double estimate(std::uint32_t positive_normal_bits);

// Arguments whose logarithm lies so close to a midpoint between two binary32
// values that the estimate cannot decide the rounding, with their correctly
// rounded logarithms; sorted by argument.
struct hard_case {
    std::uint32_t argument_bits;
    std::uint32_t logarithm_bits;
};
struct hard_case_table {
    const hard_case* begin;
    const hard_case* end;
};
hard_case_table hard_cases();

// The largest relative distance of log10 x from a midpoint for which x must
// be in the hard-case table: 17 x 2^-52.
inline constexpr double hard_case_distance = 17 * 0x1p-52;

}  // namespace decimal_logarithm_detail

}  // namespace run
