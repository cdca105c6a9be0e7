// An independent reference for the F and E output fields, for the property
// and exhaustive checks. The digits come from the C library's printf, which
// prints the exact value of a double rounded once with ties to even; the
// value is widened with ldexp of its integer significand (exact, and its
// result a normal double, so denormals-are-zero cannot touch it). The field
// rules are written here once more, as plainly as possible, on strings.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace field_reference {

// Turns the bits of a binary32 value into the text of an output field. render chooses the F or the
// E rules by kind; both take the bits apart, hand NaN and infinity to special, get rounded digits
// from printf_digits, and then settle sign, leading zero and padding. A result too wide for its
// field becomes stars with overflowed set, while stars standing in for a NaN or infinity in
// special leave it false.
struct field {
    std::string text;
    bool overflowed = false;
};

struct binary32_value {
    bool negative;
    bool is_nan;
    bool is_infinity;
    bool is_zero;
    bool is_subnormal;
    double magnitude;  // exact; 0 for NaN and infinity
};

inline binary32_value take_apart(std::uint32_t bits) {
    binary32_value v{};
    v.negative = (bits >> 31) == 1;
    const int exponent_bits = static_cast<int>((bits >> 23) & 255);
    const std::uint32_t fraction = bits & 0x7FFFFF;
    v.is_nan = exponent_bits == 255 && fraction != 0;
    v.is_infinity = exponent_bits == 255 && fraction == 0;
    v.is_zero = exponent_bits == 0 && fraction == 0;
    v.is_subnormal = exponent_bits == 0 && fraction != 0;
    // A subnormal has no hidden bit and counts in units of 2^-149; a normal value adds 2^23 to its
    // fraction. For 1.0 the exponent bits are 127 and the fraction is 0, giving 2^23 * 2^(127 -
    // 150) = 1.
    if (exponent_bits == 0) v.magnitude = std::ldexp(static_cast<double>(fraction), -149);
    else if (exponent_bits < 255)
        v.magnitude = std::ldexp(static_cast<double>(fraction + 0x800000), exponent_bits - 150);
    return v;
}

inline field stars(int width, bool overflowed) {
    return {std::string(static_cast<std::size_t>(width), '*'), overflowed};
}

inline field right_justified(int width, const std::string& text) {
    if (static_cast<int>(text.size()) > width) return stars(width, true);
    return {std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text, false};
}

// Takes the longest name that fits with its sign: -infinity in width 8 is "-Inf" after four
// blanks. A NaN never shows its sign.
inline field special(int width, const binary32_value& v) {
    std::string text;
    if (v.is_nan) text = width >= 3 ? "NaN" : "";
    else if (!v.negative) text = width >= 8 ? "Infinity" : width >= 3 ? "Inf" : "";
    else text = width >= 9 ? "-Infinity" : width >= 4 ? "-Inf" : "";
    if (text.empty()) return stars(width, false);
    return {std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text, false};
}

inline std::string printf_digits(const char* conversion, int precision, double value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, conversion, precision, value);
    return buffer;
}

// Fw.d
inline field fixed(int width, int decimals, std::uint32_t bits) {
    const binary32_value v = take_apart(bits);
    if (width == 1) return stars(1, true);
    if (v.is_nan || v.is_infinity) return special(width, v);
    const std::string digits = printf_digits("%.*f", decimals, v.magnitude);
    const bool rounds_to_zero = digits.find_first_not_of("0.") == std::string::npos;
    // A negative value that rounds to zero keeps its minus only if it is a normal number: in F6.2,
    // -0.001 gives " -0.00" but -0.0 gives "  0.00".
    const bool minus = v.negative && !(rounds_to_zero && (v.is_zero || v.is_subnormal));
    const std::string sign = minus ? "-" : "";
    // printf leaves out the point at precision 0, so it is added here: 2.5 prints as "2" and
    // becomes "2.".
    if (decimals == 0) return right_justified(width, sign + digits + ".");
    if (digits.rfind("0.", 0) == 0) {
        const std::string with_zero = sign + digits;
        // The zero before the point gives way only when there is no room: 0.5 is " 0.50" in F5.2
        // and ".50" in F3.2.
        if (static_cast<int>(with_zero.size()) <= width) return right_justified(width, with_zero);
        return right_justified(width, sign + digits.substr(1));
    }
    return right_justified(width, sign + digits);
}

// Ew.d
inline field exponent(int width, int decimals, std::uint32_t bits) {
    const binary32_value v = take_apart(bits);
    if (v.is_nan || v.is_infinity) return special(width, v);
    // Tested after special, so an infinity still prints its name with no decimals.
    if (decimals == 0) return stars(width, true);
    std::string mantissa;
    int e = 0;
    bool minus = false;
    if (v.is_zero) {
        mantissa = std::string(static_cast<std::size_t>(decimals), '0');
    } else {
        const std::string digits = printf_digits("%.*e", decimals - 1, v.magnitude);  // D.DDDDe+XX
        const std::size_t e_at = digits.find('e');
        mantissa = digits.substr(0, 1) + (decimals > 1 ? digits.substr(2, e_at - 2) : "");
        // The point moves in front of the first digit, which raises the exponent by one. A carry
        // is already in printf's text: 9.99 with two decimals prints as "1.0e+01", so the mantissa
        // is "10", e is 2 and the text "0.10E+02".
        e = std::atoi(digits.c_str() + e_at + 1) + 1;
        minus = v.negative;
    }
    const int abs_e = std::abs(e);
    if (abs_e > 999) return stars(width, true);
    std::string exponent_part = abs_e > 99 ? "" : "E";
    exponent_part += e < 0 ? "-" : "+";
    const std::string e_digits = std::to_string(abs_e);
    exponent_part += std::string(abs_e > 99 ? 3 - e_digits.size() : 2 - e_digits.size(), '0') + e_digits;
    const std::string sign = minus ? "-" : "";
    std::string text = sign + "0." + mantissa + exponent_part;
    if (static_cast<int>(text.size()) > width) text = sign + "." + mantissa + exponent_part;
    return right_justified(width, text);
}

inline field render(char kind, int width, int decimals, std::uint32_t bits) {
    return kind == 'F' ? fixed(width, decimals, bits) : exponent(width, decimals, bits);
}

}  // namespace field_reference
