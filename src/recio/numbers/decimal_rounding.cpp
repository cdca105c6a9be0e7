// Rounding the exact value of a binary32 number at a power of ten.
//
// x = m x 2^k with m < 2^24. To round x / 10^q:
//   q <= 0 (j = -q): x / 10^q = m x 5^j x 2^(k+j). The product m x 5^j is
//     exact in 192 bits (5^j < 2^128 for j <= 55); a negative k+j is a right
//     shift whose shifted-out bits decide the rounding.
//   q > 0: x / 10^q = m x 2^(k-q) / 5^q, an exact 128-bit division (m x 2^k
//     < 2^128 for every binary32) or, when k-q < 0, a division of m by
//     5^q x 2^(q-k).
// In both the quotient is the truncated value and the remainder, compared
// with half the divisor, tells below, exactly at or above the halfway point.
#include "recio/numbers/decimal_rounding.hpp"

#include <array>
#include <bit>
#include <cstddef>

namespace recio {
namespace {

using uint128 = unsigned __int128;

constexpr int largest_power_of_five = 55;  // 5^55 < 2^128 < 5^56
constexpr auto powers_of_five = powers_of<uint128, largest_power_of_five + 1>(5);

// Where the discarded part of a quotient lies against half a unit.
enum class discarded : std::uint8_t { nothing, below_half, half, above_half };

struct truncated {
    std::uint64_t quotient;
    discarded rest;
};

constexpr int bit_length(uint128 v) {
    const auto high = static_cast<std::uint64_t>(v >> 64);
    return high != 0 ? 128 - std::countl_zero(high) : 64 - std::countl_zero(static_cast<std::uint64_t>(v));
}

// A 192-bit number in three 64-bit limbs, least significant first.
struct uint192 {
    std::uint64_t limb[3];

    constexpr bool bit(int i) const { return i < 192 && ((limb[i / 64] >> (i % 64)) & 1) != 0; }
    // Whether any bit below position i is set.
    constexpr bool any_below(int i) const {
        for (int l = 0; l < 3; ++l) {
            if (i <= l * 64) return false;
            const int bits = i - l * 64;
            const std::uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
            if ((limb[l] & mask) != 0) return true;
        }
        return false;
    }
    // Bits [s, s+64) and whether anything lies at or above s+64.
    constexpr std::uint64_t bits_from(int s, bool& more_above) const {
        const int first = s / 64, offset = s % 64;
        const auto at = [this](int i) { return i < 3 ? limb[i] : 0ull; };
        std::uint64_t result = at(first) >> offset;
        if (offset != 0) result |= at(first + 1) << (64 - offset);
        more_above = (offset != 0 ? at(first + 1) >> offset : at(first + 1)) != 0 || at(first + 2) != 0;
        return result;
    }
};

// m x 5^j shifted right by s >= 1, truncated; false when the quotient
// does not fit 64 bits.
constexpr bool shift_product(std::uint32_t m, int j, int s, truncated& out) {
    const uint128 five = powers_of_five[j];
    if (j <= 27 && s <= 127) {
        // 5^27 < 2^64: the product m x 5^j < 2^88 is one 128-bit word.
        const uint128 product = static_cast<uint128>(m) * static_cast<std::uint64_t>(five);
        const uint128 quotient = product >> s;
        if ((quotient >> 64) != 0) return false;
        const uint128 rest = product & ((static_cast<uint128>(1) << s) - 1);
        const uint128 half = static_cast<uint128>(1) << (s - 1);
        out = {static_cast<std::uint64_t>(quotient), rest == 0      ? discarded::nothing
                                                     : rest < half  ? discarded::below_half
                                                     : rest == half ? discarded::half
                                                                    : discarded::above_half};
        return true;
    }
    const uint128 low = static_cast<uint128>(m) * static_cast<std::uint64_t>(five);
    const uint128 high = static_cast<uint128>(m) * static_cast<std::uint64_t>(five >> 64);
    const uint128 middle = (low >> 64) + static_cast<std::uint64_t>(high);
    const uint192 product{{static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(middle),
                           static_cast<std::uint64_t>(high >> 64) + static_cast<std::uint64_t>(middle >> 64)}};
    if (s >= 192) {
        // The product is below 2^152: less than half of 2^s.
        out = {0, discarded::below_half};
        return true;
    }
    bool more_above = false;
    out.quotient = product.bits_from(s, more_above);
    if (more_above) return false;
    const bool half_bit = product.bit(s - 1);
    const bool sticky = product.any_below(s - 1);
    out.rest = half_bit ? (sticky ? discarded::above_half : discarded::half)
                        : (sticky ? discarded::below_half : discarded::nothing);
    return true;
}

constexpr discarded against_half(uint128 remainder, uint128 divisor) {
    if (remainder == 0) return discarded::nothing;
    const uint128 twice = remainder << 1;  // remainder < divisor < 2^127 at every call
    return twice < divisor ? discarded::below_half : twice == divisor ? discarded::half : discarded::above_half;
}

// x / 10^q truncated, for x = m x 2^k, with the discarded part.
constexpr bool divide_by_power_of_ten(std::uint32_t m, int k, int q, truncated& out) {
    if (q <= 0) {
        const int j = -q;
        if (j > largest_power_of_five) return false;
        const int t = k + j;
        if (t >= 0) {
            // An integer: m x 5^j x 2^t, no rounding.
            const uint128 product = static_cast<uint128>(m) * powers_of_five[j];
            // 5^28 > 2^64: such a product never fits; below that it is exact.
            if (j > 27 || bit_length(product) + t > 64) return false;
            out = {static_cast<std::uint64_t>(product) << t, discarded::nothing};
            return true;
        }
        return shift_product(m, j, -t, out);
    }
    // 5^54 < 2^126, so twice a remainder stays below 2^128.
    if (q > 54) return false;
    const uint128 five = powers_of_five[q];
    const int t = k - q;
    if (t >= 0) {
        // m x 2^t < 2^128 since m x 2^k is a finite binary32 value.
        if (32 - std::countl_zero(m) + t > 128) return false;
        const uint128 dividend = static_cast<uint128>(m) << t;
        if ((dividend >> 64) == 0 && q <= 27) {
            // Both fit 64 bits: one hardware division.
            const auto narrow_dividend = static_cast<std::uint64_t>(dividend);
            const auto narrow_five = static_cast<std::uint64_t>(five);
            const std::uint64_t quotient = narrow_dividend / narrow_five;
            out = {quotient, against_half(narrow_dividend - quotient * narrow_five, narrow_five)};
            return true;
        }
        const uint128 quotient = dividend / five;
        if ((quotient >> 64) != 0) return false;
        out = {static_cast<std::uint64_t>(quotient), against_half(dividend - quotient * five, five)};
        return true;
    }
    // m / (5^q x 2^(q-k)); a divisor of 2^127 or more exceeds twice m.
    const int s = -t;
    if (bit_length(five) + s > 126) {
        out = {0, discarded::below_half};
        return true;
    }
    const uint128 divisor = five << s;
    if ((divisor >> 64) == 0) {
        // One hardware division where the divisor fits 64 bits.
        const auto narrow_divisor = static_cast<std::uint64_t>(divisor);
        const std::uint64_t quotient = m / narrow_divisor;
        out = {quotient, against_half(m - quotient * narrow_divisor, narrow_divisor)};
        return true;
    }
    // A divisor of 2^64 or more exceeds m < 2^24: the quotient is 0.
    out = {0, against_half(m, divisor)};
    return true;
}

// With 2^b <= x < 2^(b+1), log10 x lies in [b log10 2, (b+1) log10 2), so
// the decimal exponent e (10^(e-1) <= x < 10^e) is floor(b log10 2) + 1 or
// one more: this, the lower one, for b = biased - 127. floor(b log10 2) =
// (b x 78913) >> 18 for |b| < 1650 (78913 / 2^18 = 0.30102920...).
constexpr int low_decimal_exponent(int biased) { return (((biased - 127) * 78913) >> 18) + 1; }

// The positive bit pattern of m x 2^k (m < 2^24, normal when m >= 2^23).
constexpr std::uint32_t pattern_of(std::uint32_t m, int k) {
    return m >= 0x800000u ? static_cast<std::uint32_t>(k + 150) << 23 | (m - 0x800000u) : m;
}

// For i from -45 to 39: the smallest positive binary32 bit pattern whose
// value is at least 10^i (the pattern of infinity when none is), found by
// bisection with the exact comparison floor(x / 10^i) >= 1. Positive bit
// patterns order like their values, so x >= 10^i is one integer compare.
constexpr int smallest_power = -45, largest_power = 39;
static_assert(-smallest_power == power_of_ten_threshold_offset);
using threshold_table = std::array<std::uint32_t, largest_power - smallest_power + 1>;
constexpr threshold_table find_power_of_ten_thresholds() {
    threshold_table at_least{};
    for (int i = smallest_power; i <= largest_power; ++i) {
        std::uint32_t low = 1, high = 0x7F800000u;  // answer in [low, high]
        while (low < high) {
            const std::uint32_t middle = low + (high - low) / 2;
            const std::uint32_t exponent_bits = middle >> 23;
            const std::uint32_t m = exponent_bits == 0 ? middle : (middle & 0x7FFFFFu) | 0x800000u;
            const int k = exponent_bits == 0 ? -149 : static_cast<int>(exponent_bits) - 150;
            truncated t{};
            const bool reaches = !divide_by_power_of_ten(m, k, i, t) || t.quotient >= 1;
            if (reaches) high = middle;
            else low = middle + 1;
        }
        at_least[static_cast<std::size_t>(i - smallest_power)] = low;
    }
    return at_least;
}
constexpr threshold_table thresholds = find_power_of_ten_thresholds();

constexpr std::uint64_t round_half_even(const truncated& t) {
    const bool up = t.rest == discarded::above_half || (t.rest == discarded::half && (t.quotient & 1) != 0);
    return t.quotient + (up ? 1 : 0);
}

}  // namespace

constinit const std::array<std::uint32_t, 85> power_of_ten_thresholds = thresholds;

namespace {

constexpr std::array<decimal_exponent_candidates, 256> find_decimal_exponents() {
    std::array<decimal_exponent_candidates, 256> table{};
    for (int biased = 0; biased < 256; ++biased) {
        if (biased == 0 || biased == 255) {
            table[static_cast<std::size_t>(biased)] = {0xFFFFFFFFu, 0};
            continue;
        }
        const int low = low_decimal_exponent(biased);
        table[static_cast<std::size_t>(biased)] = {thresholds[static_cast<std::size_t>(low - smallest_power)], low};
    }
    return table;
}

using multiplier_table = std::array<std::array<std::uint64_t, 512>, 8>;
constexpr multiplier_table find_significant_digit_multipliers() {
    multiplier_table table{};
    for (int digits = 1; digits <= 8; ++digits)
        for (int biased = 1; biased < 255; ++biased)
            for (int above = 0; above <= 1; ++above) {
                const int e = low_decimal_exponent(biased) + above;
                const int j = digits - e;
                const int s = 150 - biased - j;  // x x 10^j = m x 5^j x 2^-s
                if (j < 0 || j > 27 || s < 1 || s > 64) continue;
                const std::uint64_t five = static_cast<std::uint64_t>(powers_of_five[j]);
                if (s < 64 && (five >> s) != 0) continue;  // 5^j >= 2^s
                table[static_cast<std::size_t>(digits - 1)][static_cast<std::size_t>(2 * biased + above)] =
                    s == 64 ? five : five << (64 - s);
            }
    return table;
}

}  // namespace

constinit const std::array<decimal_exponent_candidates, 256> decimal_exponents_of_binary = find_decimal_exponents();
constinit const multiplier_table significant_digit_multipliers = find_significant_digit_multipliers();

bool round_to_decimals(std::uint32_t significand, int binary_exponent, int decimals, std::uint64_t& rounded) {
    if (significand == 0) {
        rounded = 0;
        return true;
    }
    truncated t;
    if (!divide_by_power_of_ten(significand, binary_exponent, -decimals, t)) return false;
    if (t.quotient == ~0ull) return false;
    rounded = round_half_even(t);
    return true;
}

bool round_to_significant_digits(std::uint32_t significand, int binary_exponent, int digits, std::uint64_t& mantissa,
                                 int& exponent) {
    if (significand == 0 || significand >= 0x1000000u || digits < 1 || digits > 17) return false;
    const int b = 31 - std::countl_zero(significand) + binary_exponent;
    const int low_exponent = low_decimal_exponent(b + 127);
    if (low_exponent < smallest_power || low_exponent > largest_power) return false;

    // Which of the two: compare x with 10^low_exponent.
    exponent = low_exponent + (pattern_of(significand, binary_exponent) >=
                                       thresholds[static_cast<std::size_t>(low_exponent - smallest_power)]
                                   ? 1
                                   : 0);
    truncated t;
    if (!divide_by_power_of_ten(significand, binary_exponent, exponent - digits, t)) return false;
    mantissa = round_half_even(t);
    if (mantissa == decimal_powers[digits]) {
        mantissa = decimal_powers[digits - 1];
        ++exponent;
    }
    return true;
}

bool round_to_significant_digits_short(std::uint32_t magnitude_bits, int digits, std::uint64_t& mantissa,
                                       int& exponent) {
    const int biased = static_cast<int>(magnitude_bits >> 23);
    if (biased == 0 || biased == 255) return false;
    const std::uint64_t m = (magnitude_bits & 0x7FFFFFu) | 0x800000u;
    const int k = biased - 150;
    const int low_exponent = low_decimal_exponent(biased);
    exponent =
        low_exponent + (magnitude_bits >= thresholds[static_cast<std::size_t>(low_exponent - smallest_power)] ? 1 : 0);
    const int j = digits - exponent;
    std::uint64_t rounded;
    if (j >= 0) {
        if (j > 16) return false;
        const std::uint64_t product = m * powers_of_five_64[j];
        const int t = k + j;
        // x x 10^j < 10^digits: a left shift is exact and stays small, and a
        // right shift leaves at least 1, so it is below 64.
        if (t >= 0) rounded = product << t;
        else if (t >= -63) rounded = rounding_detail::shift_right_rounded(product, -t);
        else return false;
    } else {
        const int q = -j;
        if (q > 27) return false;
        const int t = k - q;
        if (t >= 0) {
            if (t > 40) return false;  // m x 2^t < 2^64
            rounded = rounding_detail::divide_rounded(m << t, powers_of_five_64[q]);
        } else {
            // The quotient is at least 1, so the divisor is below m < 2^24:
            // 5^q < 2^24 (q <= 10) and 2^(q-k) < 2^24.
            if (q > 10 || t < -24) return false;
            rounded = rounding_detail::divide_rounded(m, powers_of_five_64[q] << -t);
        }
    }
    if (rounded == decimal_powers[digits]) {
        rounded = decimal_powers[digits - 1];
        ++exponent;
    }
    mantissa = rounded;
    return true;
}

}  // namespace recio
