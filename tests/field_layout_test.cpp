// The field-layout stage by itself (recio/numbers/field_layout.hpp), fed with digits
// that do not come from our digit generators: the C library's printf gives
// the exact digits of each value, the stage places them, and the result is
// held against the plainly written field rules of the reference
// (support/field_reference.hpp) for every F and E field shape of up to 40
// columns over millions of values of every class, negative zero, Infinity,
// NaN and the asterisks of fields too narrow included. Worked cases per rule
// and the exponent parts of every exponent from -1100 to 1100 beside them.
// Every call writes into a field with guard bytes after it, which must stay
// as they were.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "recio/numbers/field_layout.hpp"
#include "support/field_reference.hpp"
#include "support/sanitizer.hpp"

namespace {

constexpr int guard_length = 8;
const std::string guard(guard_length, '?');

struct laid_out {
    std::string text;  // the field and its guard bytes
    bool overflowed;
};

std::string hex(std::uint32_t bits) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", bits);
    return text;
}

// Ew.d of the value of bits: printf's d significant digits and exponent
// placed by lay_out_exponent_field (Infinity and NaN by
// lay_out_special_value, Ew.0 by exponent_field_shows_digits).
// A field of `width` unwritten columns and the guard; for Infinity and NaN
// already laid out (true).
bool start_field(char kind, int width, const field_reference::binary32_value& v, laid_out& result) {
    result = {std::string(static_cast<std::size_t>(width), '#') + guard, false};
    if (!v.is_nan && !v.is_infinity) return false;
    result.overflowed = recio::lay_out_special_value(kind, width, v.is_nan, v.negative, result.text.data());
    return true;
}

laid_out exponent_by_layout(int width, int decimals, std::uint32_t bits) {
    const field_reference::binary32_value v = field_reference::take_apart(bits);
    laid_out result;
    if (start_field('E', width, v, result)) return result;
    char* const out = result.text.data();
    if (!recio::exponent_field_shows_digits(decimals)) {
        result.overflowed = recio::fill_asterisks(width, out);
        return result;
    }
    std::string digits(static_cast<std::size_t>(decimals), '0');
    int exponent = 0;
    if (!v.is_zero) {
        const std::string text = field_reference::printf_digits("%.*e", decimals - 1, v.magnitude);
        const std::size_t e_at = text.find('e');
        digits = text.substr(0, 1) + (decimals > 1 ? text.substr(2, e_at - 2) : "");
        exponent = std::atoi(text.c_str() + e_at + 1) + 1;
    }
    result.overflowed = recio::lay_out_exponent_field(
        width, decimals, v.negative, v.is_zero, exponent,
        [&](char* at) { std::memcpy(at, digits.data(), digits.size()); }, out);
    return result;
}

// Fw.d of the value of bits: printf's digits of |x| with d decimals placed
// by fixed_field_layout and finish_fixed_field.
laid_out fixed_by_layout(int width, int decimals, std::uint32_t bits) {
    const field_reference::binary32_value v = field_reference::take_apart(bits);
    laid_out result;
    if (start_field('F', width, v, result)) return result;
    char* const out = result.text.data();
    const std::string text = field_reference::printf_digits("%.*f", decimals, v.magnitude);
    const std::size_t point_at = decimals > 0 ? text.find('.') : text.size();
    const std::string integer_digits = text.substr(0, point_at);
    const std::string fraction = decimals > 0 ? text.substr(point_at + 1) : "";
    const bool integer_zero = integer_digits == "0";
    const bool rounds_to_zero = integer_zero && fraction.find_first_not_of('0') == std::string::npos;
    const int integer_length = static_cast<int>(integer_digits.size());
    const bool normal = !v.is_zero && !v.is_subnormal;
    const recio::fixed_field_shape shape =
        recio::fixed_field_layout(width, decimals, v.negative, normal, rounds_to_zero, integer_zero, integer_length);
    if (shape.length > width) {
        result.overflowed = recio::fill_asterisks(width, out);
        return result;
    }
    char* const point = out + (width - 1 - decimals);
    if (shape.integer_digits) std::memcpy(point - integer_length, integer_digits.data(), integer_digits.size());
    std::memcpy(point + 1, fraction.data(), fraction.size());
    recio::finish_fixed_field(shape, integer_length, width, out, point);
    return result;
}

// An empty string when the layout of printf's digits gives the reference's
// field and flag and leaves the guard alone.
std::string check(char kind, int width, int decimals, std::uint32_t bits) {
    const laid_out got =
        kind == 'F' ? fixed_by_layout(width, decimals, bits) : exponent_by_layout(width, decimals, bits);
    const field_reference::field expected = field_reference::render(kind, width, decimals, bits);
    if (got.text == expected.text + guard && got.overflowed == expected.overflowed) return "";
    return std::string(1, kind) + std::to_string(width) + "." + std::to_string(decimals) + " of " + hex(bits) +
           ": laid out \"" + got.text + "\"" + (got.overflowed ? " (overflowed)" : "") + ", expected \"" +
           expected.text + "\"" + (expected.overflowed ? " (overflowed)" : "");
}

// A value of every class: uniform patterns, magnitudes from 10^-12 to 10^12
// (where the digits of the fields change), and one in eight from a list of
// zeros, subnormals, the largest finite value, infinities, NaNs and
// powers of ten with their neighbours.
std::uint32_t next_value(std::mt19937_64& random) {
    static const std::uint32_t specials[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00800000u,
                                             0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
                                             0xFFC00001u, 0x3F800000u, 0xBF800000u, 0x3DCCCCCDu, 0x49742400u};
    const std::uint64_t r = random();
    switch (r % 8) {
        case 0: {
            const std::uint32_t special = specials[(r >> 8) % std::size(specials)];
            const int step = static_cast<int>((r >> 16) % 5) - 2;
            const std::uint32_t magnitude = special & 0x7FFFFFFFu;
            // Neighbours of the finite ones only: the class stays.
            if (magnitude >= 0x00000002u && magnitude < 0x7F7FFFFEu)
                return static_cast<std::uint32_t>(static_cast<std::int64_t>(special) + step);
            return special;
        }
        case 1:
        case 2:
        case 3: return static_cast<std::uint32_t>(r >> 32);
        default: {
            // |x| between 2^-40 and 2^40, either sign.
            const std::uint32_t exponent_bits = 87u + static_cast<std::uint32_t>((r >> 8) % 81);
            return (static_cast<std::uint32_t>(r >> 32) & 0x807FFFFFu) | exponent_bits << 23;
        }
    }
}

// Every F and E shape of 1 to 40 columns and 0 to 14 decimals (more where
// the width allows), over millions of values in all.
TEST(FieldLayout, EveryFieldShapeMatchesTheReference) {
    constexpr int values_per_shape = test_support::under_sanitizer ? 1'500 : 8'000;
    std::mt19937_64 random(0xF1E1'D1A7u);
    int failures = 0;
    long checked = 0;
    for (char kind : {'F', 'E'})
        for (int width = 1; width <= 40; ++width)
            for (int decimals = 0; decimals <= 14 && decimals <= width; ++decimals)
                for (int n = 0; n < values_per_shape; ++n) {
                    const std::string failure = check(kind, width, decimals, next_value(random));
                    ++checked;
                    if (failure.empty()) continue;
                    ADD_FAILURE() << failure;
                    if (++failures >= 20) return;
                }
    EXPECT_GT(checked, test_support::under_sanitizer ? 1'000'000 : 5'000'000);
}

// The exponent part of every exponent from -1100 to 1100 against snprintf:
// "E+dd" up to 99, "+ddd" without the E up to 999, nothing beyond; the
// table of the usual ones is the rule's own output.
TEST(FieldLayout, ExponentPartOfEveryExponent) {
    for (int e = -1100; e <= 1100; ++e) {
        char text[4] = {'?', '?', '?', '?'};
        const bool shown = recio::exponent_part_beyond_table(e, text);
        const int magnitude = std::abs(e);
        if (magnitude > 999) {
            EXPECT_FALSE(shown) << e;
            continue;
        }
        char expected[16];
        if (magnitude <= 99) std::snprintf(expected, sizeof expected, "E%c%02d", e < 0 ? '-' : '+', magnitude);
        else std::snprintf(expected, sizeof expected, "%c%03d", e < 0 ? '-' : '+', magnitude);
        ASSERT_TRUE(shown) << e;
        EXPECT_EQ(std::string(text, 4), expected) << e;
        const int index = e + recio::field_layout_detail::exponent_table_offset;
        if (index >= 0 && index < 100) {
            EXPECT_EQ(std::string(recio::field_layout_detail::exponent_parts.text[index], 4), expected) << e;
        }
    }
}

// Worked cases of each rule, with the digits given by hand.
TEST(FieldLayout, WorkedCasesOfEveryRule) {
    struct exponent_case {
        int width, decimals;
        bool negative, zero;
        int exponent;
        const char* digits;
        const char* text;
        bool overflowed;
    };
    const exponent_case exponent_cases[] = {
        {13, 5, false, false, 1, "10000", "  0.10000E+01", false},
        {13, 5, true, false, -3, "12300", " -0.12300E-03", false},
        // Zero's form is the layout's: d zeros, the exponent 0, no sign,
        // whatever digits and exponent come with it.
        {13, 5, true, true, 7, "12345", "  0.00000E+00", false},
        {9, 3, false, true, -3, "999", "0.000E+00", false},
        {11, 5, false, false, 1, "10000", "0.10000E+01", false},
        {11, 5, true, false, 1, "10000", "-.10000E+01", false},  // the "0" goes first
        {10, 5, false, false, 1, "10000", ".10000E+01", false},
        {10, 5, true, false, 1, "10000", "**********", true},
        {11, 5, false, false, 100, "10000", "0.10000+100", false},  // three digits without the E
        {11, 5, true, false, -999, "10000", "-.10000-999", false},
        {13, 5, false, false, 1000, "10000", "*************", true},
        {4, 1, false, false, 0, "1", "****", true},
    };
    for (const auto& c : exponent_cases) {
        std::string out(static_cast<std::size_t>(c.width) + guard_length, '?');
        const bool overflowed = recio::lay_out_exponent_field(
            c.width, c.decimals, c.negative, c.zero, c.exponent,
            [&](char* at) { std::memcpy(at, c.digits, static_cast<std::size_t>(c.decimals)); }, out.data());
        EXPECT_EQ(out, std::string(c.text) + guard) << "E" << c.width << "." << c.decimals << " " << c.text;
        EXPECT_EQ(overflowed, c.overflowed) << c.text;
    }

    struct fixed_case {
        int width, decimals;
        bool negative, normal;
        const char* integer;  // the digits of the integer part, "0" for none
        const char* fraction;
        const char* text;
    };
    const fixed_case fixed_cases[] = {
        {13, 5, true, true, "3", "25000", "     -3.25000"},
        {5, 2, true, true, "0", "00", "-0.00"},  // a normal value rounded to zero keeps its minus
        {4, 2, true, true, "0", "00", "-.00"},   // no room for the 0
        {3, 2, true, true, "0", "00", "***"},
        {5, 2, true, false, "0", "00", " 0.00"},  // a subnormal one does not
        {4, 2, true, false, "0", "00", "0.00"},
        {3, 2, true, false, "0", "00", ".00"},
        {2, 0, true, true, "0", "", "**"},  // "-0." needs three
        {3, 0, true, true, "0", "", "-0."},
        {2, 0, false, true, "0", "", "0."},  // with d = 0 the 0 is always written
        {1, 0, false, true, "0", "", "*"},
        {13, 0, false, true, "999999995904", "", "999999995904."},
        {12, 0, false, true, "999999995904", "", "************"},
    };
    for (const auto& c : fixed_cases) {
        std::string out(static_cast<std::size_t>(c.width) + guard_length, '?');
        const std::string integer = c.integer, fraction = c.fraction;
        const bool integer_zero = integer == "0";
        const bool rounds_to_zero = integer_zero && fraction.find_first_not_of('0') == std::string::npos;
        const int integer_length = static_cast<int>(integer.size());
        const recio::fixed_field_shape shape = recio::fixed_field_layout(c.width, c.decimals, c.negative, c.normal,
                                                                         rounds_to_zero, integer_zero, integer_length);
        if (shape.length > c.width) {
            EXPECT_TRUE(recio::fill_asterisks(c.width, out.data()));
        } else {
            char* const point = out.data() + (c.width - 1 - c.decimals);
            if (shape.integer_digits) std::memcpy(point - integer_length, integer.data(), integer.size());
            std::memcpy(point + 1, fraction.data(), fraction.size());
            recio::finish_fixed_field(shape, integer_length, c.width, out.data(), point);
        }
        EXPECT_EQ(out, std::string(c.text) + guard) << "F" << c.width << "." << c.decimals << " " << c.text;
    }

    struct integer_case {
        int width;
        std::int64_t value;
        const char* text;
        bool overflowed;
    };
    const integer_case integer_cases[] = {
        {5, -1234, "-1234", false},
        {4, -1234, "****", true},
        {4, 1234, "1234", false},
        {6, 0, "     0", false},
        {11, std::numeric_limits<std::int32_t>::min(), "-2147483648", false},
        {3, 1234, "***", true},
    };
    for (const auto& c : integer_cases) {
        std::string out(static_cast<std::size_t>(c.width) + guard_length, '?');
        const std::string digits = std::to_string(c.value < 0 ? -c.value : c.value);
        const bool overflowed = recio::lay_out_integer_field(c.width, c.value < 0, digits.data(),
                                                             static_cast<int>(digits.size()), out.data());
        EXPECT_EQ(out, std::string(c.text) + guard) << c.text;
        EXPECT_EQ(overflowed, c.overflowed) << c.text;
    }

    struct special_case {
        char kind;
        int width;
        bool nan, negative;
        const char* text;
        bool overflowed;
    };
    const special_case special_cases[] = {
        {'E', 13, false, false, "     Infinity", false},
        {'E', 9, false, true, "-Infinity", false},
        {'E', 8, false, true, "    -Inf", false},
        {'F', 7, false, false, "    Inf", false},
        {'F', 3, false, false, "Inf", false},
        {'F', 3, false, true, "***", false},
        {'E', 3, true, true, "NaN", false},
        {'E', 2, true, false, "**", false},
        {'F', 1, true, false, "*", true},  // an F field of one column: asterisks that count
        {'E', 1, true, false, "*", false},
    };
    for (const auto& c : special_cases) {
        std::string out(static_cast<std::size_t>(c.width) + guard_length, '?');
        const bool overflowed = recio::lay_out_special_value(c.kind, c.width, c.nan, c.negative, out.data());
        EXPECT_EQ(out, std::string(c.text) + guard) << c.kind << c.width << " " << c.text;
        EXPECT_EQ(overflowed, c.overflowed) << c.text;
    }
}

}  // namespace
