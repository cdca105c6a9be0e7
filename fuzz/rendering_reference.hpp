// An independent reference for fixed-field and free-form output, built on the
// C library's printf, which formats the exact binary value and rounds once,
// ties to even. Used by the output fuzz target.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace rendering_reference {

struct field {
    std::string text;  // exactly w characters
    // Kept apart from the text, since a field full of asterisks is not always an overflow.
    bool overflowed = false;
};

inline field asterisks(int w, bool overflowed) { return {std::string(static_cast<std::size_t>(w), '*'), overflowed}; }

inline field right_justified(const std::string& text, int w) {
    // A text of exactly w characters still fits; -100 needs four columns, so a width of 3 gives
    // "***".
    if (static_cast<int>(text.size()) > w) return asterisks(w, true);
    return {std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text, false};
}

inline field integer_field(std::int32_t value, int w) { return right_justified(std::to_string(value), w); }

// Infinities and NaN in F and E fields; these asterisks are no overflow.
inline field special_value(float x, int w) {
    std::string text;
    // NaN is tested first, since it fails every comparison and would otherwise be taken for
    // negative infinity. An empty text means that no spelling fits the width.
    if (std::isnan(x)) text = w >= 3 ? "NaN" : "";
    else if (x > 0) text = w >= 8 ? "Infinity" : w >= 3 ? "Inf" : "";
    else text = w >= 9 ? "-Infinity" : w >= 4 ? "-Inf" : "";
    if (text.empty()) return asterisks(w, false);
    return {std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text, false};
}

inline field fixed_field(float x, int w, int d) {
    // Comes before the test for infinities and NaN, so in a single column even those count as
    // overflow, while at width 2 they do not.
    if (w == 1) return asterisks(w, true);
    if (!std::isfinite(x)) return special_value(x, w);
    char digits[128];
    std::snprintf(digits, sizeof digits, "%.*f", d, std::fabs(static_cast<double>(x)));
    std::string integer_part(digits), fraction;
    // With d = 0 printf writes no point, but one is added below: 2.0 becomes "2.".
    if (const std::size_t point = integer_part.find('.'); point != std::string::npos) {
        fraction = integer_part.substr(point + 1);
        integer_part.resize(point);
    }
    const bool all_zero = integer_part.find_first_not_of('0') == std::string::npos &&
                          fraction.find_first_not_of('0') == std::string::npos;
    const bool zero_or_subnormal = x == 0.0f || std::fpclassify(x) == FP_SUBNORMAL;
    // A negative zero or subnormal that prints only zeros loses its minus, while a normal number
    // rounded to zeros keeps it: -0.001 with two decimals is "-0.00".
    const std::string sign = std::signbit(x) && !(all_zero && zero_or_subnormal) ? "-" : "";
    std::string text;
    // The zero before the point is dropped when it does not fit: 0.5 with d = 2 is "0.50" at width
    // 4 and ".50" at width 3. With d = 0 it stays, as it is the only digit.
    if (integer_part == "0" && d > 0) {
        const bool with_zero = static_cast<int>(sign.size() + 2 + fraction.size()) <= w;
        text = sign + (with_zero ? "0." : ".") + fraction;
    } else {
        text = sign + integer_part + "." + fraction;
    }
    return right_justified(text, w);
}

inline field exponent_field(float x, int w, int d) {
    if (!std::isfinite(x)) return special_value(x, w);
    if (d == 0) return asterisks(w, true);
    std::string mantissa;
    int exponent = 0;
    std::string sign;
    // Negative zero comes here too and gets no sign.
    if (x == 0.0f) {
        mantissa.assign(static_cast<std::size_t>(d), '0');
    } else {
        // printf's d.ddd e±x has the same d significant digits, rounded once.
        char text[128];
        std::snprintf(text, sizeof text, "%.*e", d - 1, std::fabs(static_cast<double>(x)));
        const std::string s(text);
        const std::size_t e = s.find('e');
        for (std::size_t i = 0; i < e; ++i)
            if (s[i] != '.') mantissa.push_back(s[i]);
        // Moving the point before the first digit raises the exponent by one: 1234.5 with d = 5
        // prints as 1.2345e+03 and becomes 0.12345E+04.
        exponent = std::stoi(s.substr(e + 1)) + 1;
        if (std::signbit(x)) sign = "-";
    }
    char exponent_text[16];
    std::snprintf(exponent_text, sizeof exponent_text, "E%c%02d", exponent >= 0 ? '+' : '-', std::abs(exponent));
    std::string text = sign + "0." + mantissa + exponent_text;
    // -1234.5 with d = 5 needs 12 columns; at width 11 it becomes "-.12345E+04", and at 10 it
    // overflows.
    if (static_cast<int>(text.size()) > w) text = sign + "." + mantissa + exponent_text;
    return right_justified(text, w);
}

// A longer item keeps its leftmost characters, and cutting it is not an overflow.
inline field character_field(std::string_view item, int w) {
    const std::size_t width = static_cast<std::size_t>(w);
    if (width >= item.size()) return {std::string(width - item.size(), ' ') + std::string(item), false};
    return {std::string(item.substr(0, width)), false};
}

}  // namespace rendering_reference
