// A binary32 value taken apart by its bit pattern: sign, class and the exact
// magnitude as a double. Nothing here uses floating-point arithmetic on the
// binary32 value itself, so the processor's denormals-are-zero mode (which
// turns a subnormal operand of any float instruction, the conversion to
// double included, into zero) cannot change what is seen.
#pragma once

#include <bit>
#include <cstdint>

namespace recio {

enum class binary32_class : std::uint8_t { zero, subnormal, normal, infinity, nan };

struct binary32_parts {
    bool negative;
    binary32_class category;
    // |x| exactly: every binary32 value is a double (53 >= 24 significand
    // bits, double exponents reach far below 2^-149). 0 for infinity and NaN.
    double magnitude;
    // |x| = significand x 2^binary_exponent, significand < 2^24 (0 for a
    // zero, infinity and NaN).
    std::uint32_t significand;
    int binary_exponent;
};

constexpr binary32_parts decompose_binary32(std::uint32_t bits) {
    const bool negative = (bits >> 31) != 0;
    const std::uint32_t biased_exponent = (bits >> 23) & 0xFFu;
    const std::uint32_t fraction = bits & 0x7FFFFFu;
    if (biased_exponent == 0xFFu)
        return {negative, fraction == 0 ? binary32_class::infinity : binary32_class::nan, 0.0, 0, 0};
    if (biased_exponent == 0) {
        if (fraction == 0) return {negative, binary32_class::zero, 0.0, 0, 0};
        // Subnormal: fraction x 2^-149. With its leading one at bit p the value
        // is 2^(p-149) x (1 + the bits below p / 2^p), a normal double.
        const int p = 31 - std::countl_zero(fraction);
        const std::uint64_t exponent = static_cast<std::uint64_t>(p - 149 + 1023);
        const std::uint64_t significand =
            (static_cast<std::uint64_t>(fraction) << (52 - p)) & ((std::uint64_t{1} << 52) - 1);
        return {negative, binary32_class::subnormal, std::bit_cast<double>((exponent << 52) | significand), fraction,
                -149};
    }
    // Normal: the exponent is rebased from bias 127 to 1023 and the 23
    // fraction bits become the top of the 52.
    const std::uint64_t exponent = static_cast<std::uint64_t>(biased_exponent) - 127 + 1023;
    return {negative, binary32_class::normal,
            std::bit_cast<double>((exponent << 52) | (static_cast<std::uint64_t>(fraction) << 29)),
            fraction | 0x800000u, static_cast<int>(biased_exponent) - 150};
}

inline binary32_parts decompose_binary32(float x) { return decompose_binary32(std::bit_cast<std::uint32_t>(x)); }

}  // namespace recio
