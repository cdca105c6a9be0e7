// An independent reference for the decimal logarithm of positive normal
// binary32 values, from MPFR, for the exhaustive and the sampled checks.
//
// MPFR's log10 (correctly rounded, 128 bits) costs about ten microseconds, so
// the checks use log10(2^e (1 + k 2^-23)) = e log10(2) + log10(1 + k 2^-23):
// MPFR gives both terms at 128 bits, each kept as a sum of two doubles
// (within 2^-106 of the term), and one set of significand terms serves every
// binade. Their sum, formed with an exact two-sum (this file is compiled
// without contraction, which the two-sum needs), is within 2^-103 (|first| +
// |second|) of log10 x; the result is only used where that is certainly less
// than its distance from the nearest midpoint between binary32 values, and
// MPFR is asked directly (and once more at 256 bits if needed) elsewhere.
#pragma once

#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace logarithm_reference {

struct double_double {
    double head = 0, tail = 0;  // value = head + tail, |tail| <= ulp(head) / 2
};

struct result {
    float rounded = 0;    // log10 x correctly rounded to binary32
    double_double value;  // log10 x, to about 2^-100 relative
    double distance = 1;  // |log10 x - nearest midpoint| / |log10 x|; 1 for log10 1 = 0
};

// MPFR at 128 bits; one object per thread.
class mpfr_reference {
public:
    mpfr_reference() {
        mpfr_init2(argument_, 24);
        mpfr_init2(value_, 256);
        mpfr_init2(remainder_, 256);
    }
    ~mpfr_reference() {
        mpfr_clear(argument_);
        mpfr_clear(value_);
        mpfr_clear(remainder_);
    }
    mpfr_reference(const mpfr_reference&) = delete;
    mpfr_reference& operator=(const mpfr_reference&) = delete;

    // log10 of a positive normal binary32 value.
    result operator()(std::uint32_t bits, int precision = 128) {
        mpfr_set_prec(value_, precision);
        mpfr_set_flt(argument_, std::bit_cast<float>(bits), MPFR_RNDN);  // exact
        mpfr_log10(value_, argument_, MPFR_RNDN);
        result out;
        out.value = split();
        // Rounding the 128-bit value once more is the correct rounding of the
        // exact one unless the exact value is within 2^-127 of a midpoint;
        // `distance` shows that it is not.
        out.rounded = mpfr_get_flt(value_, MPFR_RNDN);
        out.distance = midpoint_distance(out.rounded, out.value);
        return out;
    }

    // log10(1 + k 2^-23) for 0 <= k < 2^23.
    double_double significand_term(std::uint32_t k) {
        mpfr_set_prec(value_, 128);
        mpfr_set_flt(argument_, std::bit_cast<float>(0x3F800000u | k), MPFR_RNDN);
        mpfr_log10(value_, argument_, MPFR_RNDN);
        return split();
    }

    // e log10(2).
    double_double exponent_term(int e) {
        mpfr_set_prec(value_, 128);
        mpfr_set_ui(argument_, 2, MPFR_RNDN);
        mpfr_log10(value_, argument_, MPFR_RNDN);
        mpfr_mul_si(value_, value_, e, MPFR_RNDN);
        return split();
    }

    // Distance of v from the midpoint between the binary32 value f (the one
    // nearest v) and its neighbour on v's side, relative to |f|; below a power
    // of two the neighbour is half as far.
    static double midpoint_distance(float rounded, double_double v) {
        const double f = rounded;
        if (f == 0.0) return 1.0;
        const double offset = (v.head - f) + v.tail;  // v.head - f is exact
        return (half_gap(rounded, offset) - std::fabs(offset)) / std::fabs(f);
    }

    static double half_gap(float rounded, double offset) {
        int exponent = 0;
        const double fraction = std::frexp(std::fabs(static_cast<double>(rounded)), &exponent);
        double gap = std::ldexp(1.0, exponent - 25);
        if (fraction == 0.5 && (offset < 0) == (rounded > 0)) gap /= 2;
        return gap;
    }

private:
    double_double split() {
        double_double out;
        out.head = mpfr_get_d(value_, MPFR_RNDN);
        mpfr_sub_d(remainder_, value_, out.head, MPFR_RNDN);  // exact
        out.tail = mpfr_get_d(remainder_, MPFR_RNDN);
        return out;
    }

    mpfr_t argument_, value_, remainder_;
};

// log10(2^e (1 + k 2^-23)) from its two terms; `decided` is false where the
// sum's error could reach the nearest midpoint, and the caller then asks
// MPFR directly.
struct combined {
    result value;
    bool decided = false;
};

inline combined combine(double_double exponent_term, double_double significand_term) {
    // Exact two-sum of the heads, then the tails.
    const double sum = exponent_term.head + significand_term.head;
    const double virtual_b = sum - exponent_term.head;
    const double sum_error = (exponent_term.head - (sum - virtual_b)) + (significand_term.head - virtual_b);
    const double tails = sum_error + (exponent_term.tail + significand_term.tail);
    combined out;
    out.value.value.head = sum + tails;
    out.value.value.tail = tails - (out.value.value.head - sum);
    const double bound = 0x1p-103 * (std::fabs(exponent_term.head) + std::fabs(significand_term.head));
    if (out.value.value.head == 0) {
        out.value.rounded = 0;
        out.value.distance = 1;
        out.decided = exponent_term.head == 0 && significand_term.head == 0;
        return out;
    }
    float f = static_cast<float>(out.value.value.head);
    double offset = (out.value.value.head - f) + out.value.value.tail;
    if (std::fabs(offset) > mpfr_reference::half_gap(f, offset))  // head sits on a midpoint; the tail decides
        f = std::nextafter(f, offset > 0 ? INFINITY : -INFINITY);
    offset = (out.value.value.head - f) + out.value.value.tail;
    out.value.rounded = f;
    const double margin = mpfr_reference::half_gap(f, offset) - std::fabs(offset);
    out.value.distance = margin / std::fabs(static_cast<double>(f));
    out.decided = margin > 4 * bound;
    return out;
}

}  // namespace logarithm_reference
