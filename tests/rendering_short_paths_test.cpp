// The short paths of the F and E renderers (64-bit rounding, digits by
// whole words or pairs, the field assembled by overlapping moves) against
// the general path they cut short and against the printf-based reference:
// every width and number of decimals around the short paths' limits, values
// at and next to every power of ten and at exact halfway points, every
// mantissa of up to seven digits, and the short rounding functions against
// the general ones over random patterns.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "recio/numbers/decimal_rounding.hpp"
#include "recio/fast/fixed_field_memo.hpp"
#include "recio/numbers/number_rendering.hpp"
#include "recio/numbers/short_exponent_field.hpp"
#include "support/field_reference.hpp"
#include "support/sanitizer.hpp"
#include "support/flush_to_zero.hpp"

namespace {

constexpr int random_rounds = test_support::under_sanitizer ? 400'000 : 2'000'000;
constexpr int mantissa_stride = test_support::under_sanitizer ? 7 : 1;

// Values where the digits change: every power of ten, the halfway points
// 0.5 x 10^k and (1 - 0.5 x 10^-d) x 10^k for the digit counts and decimals
// around the short paths' limits (d <= 8), each with its neighbours 2 bit
// patterns either side; zeros, the extreme subnormals and normals, the
// largest finite value, infinities and NaNs. strtof runs before main, so
// denormals-are-zero is not yet on.
std::vector<std::uint32_t> make_awkward_patterns() {
    std::vector<std::uint32_t> centres;
    const auto add = [&](const std::string& decimal) {
        centres.push_back(std::bit_cast<std::uint32_t>(std::strtof(decimal.c_str(), nullptr)));
    };
    for (int k = -46; k <= 39; ++k) {
        add("1e" + std::to_string(k));
        add("5e" + std::to_string(k - 1));
        for (int d = 1; d <= 10; ++d)
            add("0." + std::string(static_cast<std::size_t>(d), '9') + "5e" + std::to_string(k));
    }
    // Exact ties at d decimals: odd multiples of 2^-(d+1) with 10^d x that a
    // half; and integers plus one half.
    for (int d = 0; d <= 9; ++d)
        for (std::uint32_t j : {1u, 3u, 5u, 12345u, 99999u, 1234567u})
            centres.push_back(std::bit_cast<std::uint32_t>(std::ldexp(static_cast<float>(j), -(d + 1))));
    for (float v : {0.5f, 1.5f, 2.5f, 1234567.5f, 9.999995f, 99999.5f, 0.0625f, 0.03125f})
        centres.push_back(std::bit_cast<std::uint32_t>(v));

    std::vector<std::uint32_t> patterns;
    for (std::uint32_t c : centres)
        for (int step = -2; step <= 2; ++step) {
            const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(c) + step);
            patterns.push_back(bits);
            patterns.push_back(bits | 0x80000000u);
        }
    for (std::uint32_t special : {0x00000000u, 0x00000001u, 0x00000005u, 0x007FFFFFu, 0x00800000u, 0x00800001u,
                                  0x7F7FFFFFu, 0x7F800000u, 0x7FC00000u, 0x7F800001u, 0x3F800000u}) {
        patterns.push_back(special);
        patterns.push_back(special | 0x80000000u);
    }
    return patterns;
}
const std::vector<std::uint32_t> awkward_patterns = make_awkward_patterns();

std::string hex(std::uint32_t bits) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", bits);
    return text;
}

// One field three ways: the renderer (short path where it applies), the
// general path, the reference. Returns an empty string when all agree.
std::string check_field(char kind, int width, int decimals, std::uint32_t bits) {
    std::string fast(static_cast<std::size_t>(width) + 8, '?');
    std::string general = fast;
    const float value = std::bit_cast<float>(bits);
    bool fast_overflow, general_overflow;
    if (kind == 'F') {
        fast_overflow = recio::render_fixed_field(width, decimals, value, fast.data());
        general_overflow = recio::render_fixed_field_general(width, decimals, value, general.data());
    } else {
        fast_overflow = recio::render_exponent_field(width, decimals, value, fast.data());
        general_overflow = recio::render_exponent_field_general(width, decimals, value, general.data());
    }
    const auto expected = field_reference::render(kind, width, decimals, bits);
    const std::string guard(8, '?');
    const std::string fast_text = fast.substr(0, static_cast<std::size_t>(width));
    const std::string general_text = general.substr(0, static_cast<std::size_t>(width));
    if (fast_text == expected.text && general_text == expected.text && fast_overflow == expected.overflowed &&
        general_overflow == expected.overflowed && fast.substr(static_cast<std::size_t>(width)) == guard &&
        general.substr(static_cast<std::size_t>(width)) == guard)
        return "";
    return std::string(1, kind) + std::to_string(width) + "." + std::to_string(decimals) + " of " + hex(bits) +
           ": short \"" + fast + "\"" + (fast_overflow ? " (overflowed)" : "") + ", general \"" + general + "\"" +
           (general_overflow ? " (overflowed)" : "") + ", expected \"" + expected.text + "\"" +
           (expected.overflowed ? " (overflowed)" : "");
}

// Every number of decimals from 0 to 12, F and E, in the widths where the
// short paths' limits and the narrow-field rules lie (w = d + 5 to d + 8,
// 1, 2, 13, 17, 32, 33), on the awkward values. Nothing is written past the
// field.
TEST(RenderingShortPaths, AwkwardValuesInEveryNearbyField) {
    int failures = 0;
    for (char kind : {'F', 'E'})
        for (int decimals = 0; decimals <= 12; ++decimals)
            for (int width : {1, 2, decimals + 5, decimals + 6, decimals + 7, decimals + 8, 13, 17, 32, 33})
                for (std::uint32_t bits : awkward_patterns) {
                    const std::string problem = check_field(kind, width, decimals, bits);
                    if (problem.empty()) continue;
                    ADD_FAILURE() << problem;
                    if (++failures >= 20) return;
                }
}

// Random bit patterns of every class in fields drawn around the limits.
TEST(RenderingShortPaths, RandomValuesAroundTheLimits) {
    std::mt19937_64 random(0x5407'7A7Bu);
    const int widths[] = {2, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 20, 23, 24, 31, 32, 33};
    int failures = 0;
    for (int round = 0; round < random_rounds; ++round) {
        std::uint32_t bits = static_cast<std::uint32_t>(random());
        // Half of them in the magnitudes the files hold, about 1e-9 to 1e13.
        if (round & 1) bits = (bits & 0x807FFFFFu) | (97u + static_cast<std::uint32_t>(random() % 74)) << 23;
        const char kind = random() & 1 ? 'F' : 'E';
        const int width = widths[random() % std::size(widths)];
        const int decimals = static_cast<int>(random() % 10);
        const std::string problem = check_field(kind, width, decimals, bits);
        if (problem.empty()) continue;
        ADD_FAILURE() << problem;
        if (++failures >= 20) return;
    }
}

// The entry an output plan calls directly for Ew.5 fields,
// render_exponent_field_five_digits, against the general path and the
// reference: the awkward values and random patterns in every width from 1
// to 40 (13, the population file's, apart in the entry), the narrow ones
// where the leading zero goes and asterisks come. Nothing is written past
// the field.
TEST(RenderingShortPaths, DirectEntriesOfFiveDigitExponentFields) {
    std::mt19937_64 random(0xE135'0005u);
    int failures = 0;
    const auto check = [&](int width, std::uint32_t bits) {
        const float value = std::bit_cast<float>(bits);
        std::string direct(static_cast<std::size_t>(width) + 8, '?');
        std::string general = direct;
        const bool direct_overflow = recio::render_exponent_field_five_digits(width, value, direct.data());
        const bool general_overflow = recio::render_exponent_field_general(width, 5, value, general.data());
        const auto expected = field_reference::render('E', width, 5, bits);
        if (direct == general && direct_overflow == general_overflow &&
            direct.substr(0, static_cast<std::size_t>(width)) == expected.text &&
            direct_overflow == expected.overflowed)
            return true;
        ADD_FAILURE() << "E" << width << ".5 of " << hex(bits) << ": \"" << direct << "\", general \"" << general
                      << "\", expected \"" << expected.text << "\"";
        return ++failures < 20;
    };
    for (std::uint32_t bits : awkward_patterns) {
        for (int width = 1; width <= 40; ++width)
            if (!check(width, bits)) return;
    }
    for (int round = 0; round < random_rounds / 4; ++round) {
        std::uint32_t bits = static_cast<std::uint32_t>(random());
        if (round & 1) bits = (bits & 0x807FFFFFu) | (97u + static_cast<std::uint32_t>(random() % 74)) << 23;
        if (!check(13, bits)) return;
        if (!check(1 + static_cast<int>(random() % 40), bits)) return;
    }
}

// The memo with the key of its descriptor worked out beforehand, as a plan
// calls it: values that recur (hits), many values on few descriptors (every
// slot of a set taken and passed on), descriptors side by side; the text and
// the flag are the general path's. Descriptors the memo does not take have
// no key.
TEST(RenderingShortPaths, RememberedFixedFieldsWithTheirKeyWorkedOut) {
    EXPECT_EQ(recio::fixed_field_memo_descriptor(24, 5), 0u);
    EXPECT_EQ(recio::fixed_field_memo_descriptor(0, 5), 0u);
    EXPECT_EQ(recio::fixed_field_memo_descriptor(13, -1), 0u);
    EXPECT_EQ(recio::fixed_field_memo_descriptor(13, 256), 0u);
    EXPECT_NE(recio::fixed_field_memo_descriptor(23, 255), recio::fixed_field_memo_descriptor(23, 254));
    EXPECT_NE(recio::fixed_field_memo_descriptor(13, 5), recio::fixed_field_memo_descriptor(5, 13));

    const auto memo = std::make_unique<recio::fixed_field_memo>();
    std::mt19937_64 random(0xF135'0005u);
    std::vector<std::uint32_t> few, many;
    for (int i = 0; i < 40; ++i) few.push_back(awkward_patterns[random() % awkward_patterns.size()]);
    for (int i = 0; i < 5000; ++i) many.push_back(static_cast<std::uint32_t>(random()));
    struct descriptor {
        int width, decimals;
    };
    const descriptor descriptors[] = {{13, 5}, {13, 0}, {10, 4}, {11, 3}, {15, 5}, {1, 0}, {23, 8}, {23, 30}, {8, 255}};
    int failures = 0;
    for (int round = 0; round < random_rounds / 4; ++round) {
        const descriptor d = descriptors[random() % std::size(descriptors)];
        const auto& pool = round % 3 == 0 ? many : few;
        const std::uint32_t bits = pool[random() % pool.size()];
        const float value = std::bit_cast<float>(bits);
        std::string remembered(static_cast<std::size_t>(d.width) + 8, '?');
        std::string general = remembered;
        const std::uint64_t key = recio::fixed_field_memo_descriptor(d.width, d.decimals);
        ASSERT_NE(key, 0u);
        const bool remembered_overflow = memo->render_keyed(key, d.width, d.decimals, value, remembered.data());
        const bool general_overflow = recio::render_fixed_field_general(d.width, d.decimals, value, general.data());
        if (remembered == general && remembered_overflow == general_overflow) continue;
        ADD_FAILURE() << "F" << d.width << "." << d.decimals << " of " << hex(bits) << ": remembered \"" << remembered
                      << "\", general \"" << general << "\"";
        if (++failures >= 20) return;
    }
}

// Every mantissa of 1 to 7 digits: the integer M, exact in binary32, has
// the mantissa M and the exponent d in E(d+7).d, so each digit writer sees
// every value of its range once; with 8 digits, the integers from 10^7 to
// 2^24.
TEST(RenderingShortPaths, EveryMantissaOfUpToEightDigits) {
    int failures = 0;
    for (int digits = 1; digits <= 8; ++digits) {
        const int width = digits + 7;
        const auto first = static_cast<std::uint32_t>(recio::decimal_powers[digits - 1]);
        const std::uint32_t last = digits == 8 ? (1u << 24) : static_cast<std::uint32_t>(recio::decimal_powers[digits]);
        const std::string exponent_part = "E+0" + std::to_string(digits);
        for (std::uint32_t m = first; m < last; m += mantissa_stride) {
            char out[16];
            recio::render_exponent_field(width, digits, static_cast<float>(m), out);
            const std::string expected = " 0." + std::to_string(m) + exponent_part;
            if (std::string(out, static_cast<std::size_t>(width)) == expected) continue;
            ADD_FAILURE() << "E" << width << "." << digits << " of " << m << ": got \""
                          << std::string(out, static_cast<std::size_t>(width)) << "\", expected \"" << expected << "\"";
            if (++failures >= 20) return;
        }
    }
}

// The short rounding functions (the table path for E fields among them)
// give what the general ones give, wherever they accept a case, and accept
// the usual ones.
TEST(RenderingShortPaths, ShortRoundingAgreesWithTheGeneralRounding) {
    std::mt19937_64 random(0xD161'75u);
    int failures = 0, accepted_significant = 0, accepted_table = 0, accepted_decimals = 0;
    for (int round = 0; round < random_rounds; ++round) {
        std::uint32_t bits = static_cast<std::uint32_t>(random()) & 0x7FFFFFFFu;
        if (round & 1) bits = (bits & 0x007FFFFFu) | (97u + static_cast<std::uint32_t>(random() % 74)) << 23;
        if (round % 8 == 0) bits = awkward_patterns[random() % awkward_patterns.size()] & 0x7FFFFFFFu;
        const std::uint32_t exponent_bits = bits >> 23;
        if (exponent_bits == 0 || exponent_bits == 255) {
            // Zeros, subnormals, infinities and NaNs are left to the general path.
            std::uint64_t unused_mantissa;
            int unused_exponent;
            EXPECT_FALSE(recio::round_to_significant_digits_short(bits, 5, unused_mantissa, unused_exponent));
            EXPECT_FALSE(recio::round_to_significant_digits_by_table(bits, 5, unused_mantissa, unused_exponent));
            continue;
        }
        const std::uint32_t m = (bits & 0x7FFFFFu) | 0x800000u;
        const int k = static_cast<int>(exponent_bits) - 150;

        const int digits = 1 + static_cast<int>(random() % 17);
        std::uint64_t fast_mantissa = 0, mantissa = 0;
        int fast_exponent = 0, exponent = 0;
        if (recio::round_to_significant_digits_short(bits, digits, fast_mantissa, fast_exponent)) {
            ++accepted_significant;
            const bool general = recio::round_to_significant_digits(m, k, digits, mantissa, exponent);
            if (!general || mantissa != fast_mantissa || exponent != fast_exponent) {
                ADD_FAILURE() << "digits " << digits << " of " << hex(bits) << ": short " << fast_mantissa << "e"
                              << fast_exponent << ", general " << mantissa << "e" << exponent;
                if (++failures >= 20) return;
            }
        }
        const int table_digits = 1 + static_cast<int>(random() % 8);
        if (recio::round_to_significant_digits_by_table(bits, table_digits, fast_mantissa, fast_exponent)) {
            ++accepted_table;
            const bool general = recio::round_to_significant_digits(m, k, table_digits, mantissa, exponent);
            if (!general || mantissa != fast_mantissa || exponent != fast_exponent) {
                ADD_FAILURE() << "digits " << table_digits << " of " << hex(bits) << " by the table: " << fast_mantissa
                              << "e" << fast_exponent << ", general " << mantissa << "e" << exponent;
                if (++failures >= 20) return;
            }
        }
        const int decimals = static_cast<int>(random() % 9);
        std::uint64_t fast_rounded = 0, rounded = 0;
        if (recio::round_to_decimals_short(bits, decimals, fast_rounded)) {
            ++accepted_decimals;
            const bool general = recio::round_to_decimals(m, k, decimals, rounded);
            if (!general || rounded != fast_rounded) {
                ADD_FAILURE() << "decimals " << decimals << " of " << hex(bits) << ": short " << fast_rounded
                              << ", general " << rounded;
                if (++failures >= 20) return;
            }
        }
    }
    // The magnitudes the files hold are all taken by the short rounding.
    EXPECT_GT(accepted_significant, random_rounds / 4);
    EXPECT_GT(accepted_table, random_rounds / 4);
    EXPECT_GT(accepted_decimals, random_rounds / 4);
}

// The worked E and F fields of the files, through the short paths.
TEST(RenderingShortPaths, WorkedFields) {
    struct worked {
        char kind;
        int width, decimals;
        float value;
        const char* text;
    };
    const worked cases[] = {
        {'E', 13, 5, 1.0f, "  0.10000E+01"},
        {'E', 13, 5, -0.000123f, " -0.12300E-03"},
        {'E', 13, 5, -0.0f, "  0.00000E+00"},
        {'E', 13, 5, 123456.7f, "  0.12346E+06"},
        {'E', 13, 5, 9.999995f, "  0.10000E+02"},
        {'E', 13, 5, 3.4028235e38f, "  0.34028E+39"},
        {'E', 13, 5, 1.0e-10f, "  0.10000E-09"},
        {'E', 17, 7, 1.5e15f, "    0.1500000E+16"},
        {'E', 17, 7, -0.005f, "   -0.5000000E-02"},
        {'F', 13, 5, -3.25f, "     -3.25000"},
        {'F', 13, 0, 1234567.5f, "     1234568."},
        {'F', 13, 0, 1.0e12f, "999999995904."},
        {'F', 13, 0, -1.0e11f, "-99999997952."},
        {'F', 13, 0, -0.5f, "          -0."},
        {'F', 15, 5, 123456789.0f, "123456792.00000"},
        {'F', 10, 4, -0.00001f, "   -0.0000"},
        {'F', 10, 3, 0.0625f, "     0.062"},
        {'F', 6, 4, -0.5f, "-.5000"},
        {'F', 5, 4, 0.5f, ".5000"},
        {'F', 11, 3, 1206.5f, "   1206.500"},
    };
    for (const auto& c : cases) {
        char out[32];
        const bool overflowed = c.kind == 'F' ? recio::render_fixed_field(c.width, c.decimals, c.value, out)
                                              : recio::render_exponent_field(c.width, c.decimals, c.value, out);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(c.width)), c.text)
            << c.kind << c.width << "." << c.decimals;
        EXPECT_FALSE(overflowed);
    }
}

}  // namespace
