// An independent reference for the decimal logarithm of a positive normal
// binary32 value, from MPFR: log10 x at 128 bits (MPFR rounds it correctly),
// then rounded to binary32 by MPFR, and the distance of log10 x from the
// nearest midpoint between two binary32 values. Rounding the 128-bit value
// again is the correct rounding of the exact one as long as the exact value
// is more than 2^-127 |log10 x| from every midpoint; `distance` shows it.
// One object per thread.
#pragma once

#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace logarithm_reference {

struct result {
    float rounded;          // log10 x correctly rounded to binary32
    double head, tail;      // log10 x = head + tail to about 2^-106 relative
    double distance;        // |log10 x - nearest midpoint| / |log10 x|
};

class mpfr_reference {
public:
    mpfr_reference() {
        mpfr_init2(argument_, 24);
        mpfr_init2(value_, 128);
        mpfr_init2(remainder_, 128);
    }
    ~mpfr_reference() {
        mpfr_clear(argument_);
        mpfr_clear(value_);
        mpfr_clear(remainder_);
    }
    mpfr_reference(const mpfr_reference&) = delete;
    mpfr_reference& operator=(const mpfr_reference&) = delete;

    // x positive and normal.
    result operator()(std::uint32_t bits) {
        mpfr_set_flt(argument_, std::bit_cast<float>(bits), MPFR_RNDN);  // exact
        mpfr_log10(value_, argument_, MPFR_RNDN);
        result out{};
        out.rounded = mpfr_get_flt(value_, MPFR_RNDN);
        out.head = mpfr_get_d(value_, MPFR_RNDN);
        mpfr_sub_d(remainder_, value_, out.head, MPFR_RNDN);  // exact: fits 128 bits
        out.tail = mpfr_get_d(remainder_, MPFR_RNDN);
        out.distance = midpoint_distance(out);
        return out;
    }

private:
    // The rounded value f is the binary32 value nearest log10 x, so the
    // nearest midpoint is the one between f and its neighbour on the side of
    // log10 x; below a power of two the neighbour is half as far.
    static double midpoint_distance(const result& r) {
        const double f = r.rounded;
        if (f == 0.0) return 1.0;  // log10 1 = 0 exactly
        const double offset = (r.head - f) + r.tail;  // head - f is exact
        int exponent = 0;
        const double fraction = std::frexp(std::fabs(f), &exponent);  // |f| = fraction 2^exponent
        double half_gap = std::ldexp(1.0, exponent - 25);
        const bool toward_zero = (offset < 0) == (f > 0);
        if (fraction == 0.5 && toward_zero) half_gap /= 2;
        return (half_gap - std::fabs(offset)) / std::fabs(f);
    }

    mpfr_t argument_, value_, remainder_;
};

}  // namespace logarithm_reference
