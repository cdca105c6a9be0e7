// Randomised real input against the C library's strtof on the same decimal
// value: free-form values and F/E fields (with and without a point, implied
// decimals, blanks inside, every exponent letter and the sign-alone exponent)
// over every magnitude, subnormals included, and over strings right at, just
// above and just below the halfway point between two neighbouring binary32
// values. Expected values are taken with the processor's default mode; the
// conversions run with flush-to-zero and denormals-are-zero on, as in the
// program. The conversion rounds correctly, so not one difference is allowed.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "recio/formats/format.hpp"
#include "recio/free_form/free_form.hpp"
#include "recio/formats/input_editing.hpp"
#include "recio/numbers/number_parsing.hpp"
#include "run/fp_mode.hpp"
#include "support/memory_records.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

// Flush-to-zero and denormals-are-zero on for the scope, as the program has
// them; the mode before is restored at its end.
class flush_to_zero_scope {
public:
    flush_to_zero_scope() {
#if defined(__x86_64__) || defined(__i386__)
        saved_ = _mm_getcsr();
#elif defined(__aarch64__)
        __asm__ volatile("mrs %0, fpcr" : "=r"(saved_));
#endif
        run::set_flush_to_zero_mode();
    }
    ~flush_to_zero_scope() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(static_cast<unsigned>(saved_));
#elif defined(__aarch64__)
        __asm__ volatile("msr fpcr, %0" : : "r"(saved_));
#endif
    }

private:
    std::uint64_t saved_ = 0;
};

// True when the processor flushes a subnormal product to zero right now.
bool subnormals_flushed() {
    volatile float tiny = 1e-30f;
    volatile float scale = 1e-10f;
    return tiny * scale == 0.0f;
}

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

std::string printed(const char* format, int precision, double value) {
    char buffer[1400];
    std::snprintf(buffer, sizeof buffer, format, precision, value);
    return buffer;
}

// A decimal text in the canonical form d.ddde+XX (or d e+XX) and what strtof
// makes of it: bits, or overflow.
struct decimal_case {
    std::string text;
    std::uint32_t expected_bits;
    bool overflow;
};

decimal_case reference(std::string text) {
    errno = 0;
    const float value = std::strtof(text.c_str(), nullptr);
    const bool overflow = std::isinf(value);
    return {std::move(text), bits(value), overflow};
}

// The exact decimal expansion of a halfway point (glibc's printf is exact;
// 25 significant bits down to 2^-150 need at most 105 significant digits),
// without trailing zeros: "d.dddd...e-XX".
std::string exact_text(double value) {
    std::string text = printed("%.*e", 130, value);
    const std::size_t e = text.find('e');
    std::size_t last = e;
    while (last > 0 && text[last - 1] == '0') --last;
    if (text[last - 1] == '.') --last;
    return text.substr(0, last) + text.substr(e);
}

class case_generator {
public:
    explicit case_generator(std::uint64_t seed) : random_(seed) {}

    // A finite binary32 pattern of any magnitude (exponent field uniform,
    // subnormals and zero included), positive or negative.
    std::uint32_t any_finite_bits() {
        for (;;) {
            const auto b = static_cast<std::uint32_t>(random_());
            if (((b >> 23) & 0xFF) != 0xFF) return b;
        }
    }

    // Short and long significands over every magnitude, and decimal values
    // beyond both ends of the format.
    decimal_case random_magnitude() {
        const std::uint32_t b = any_finite_bits();
        const double x = static_cast<double>(std::bit_cast<float>(b));
        const int precision = static_cast<int>(random_() % 12);
        switch (random_() % 8) {
            case 0: {
                // Outside the format: 1e-60 .. 1e-38 and 1e36 .. 1e45.
                const int exponent =
                    random_() % 2 ? -60 + static_cast<int>(random_() % 23) : 36 + static_cast<int>(random_() % 10);
                return reference(printed("%.*e", precision, 1.2345678901234 * std::pow(10.0, exponent)));
            }
            case 1: return reference(printed("%.*e", 8, x));  // nine digits: round trip
            default: return reference(printed("%.*e", precision, x));
        }
    }

    // At, just above and just below the point halfway between a binary32
    // value and its upper neighbour.
    decimal_case near_halfway() {
        std::uint32_t b = any_finite_bits() & 0x7FFFFFFFu;
        if (b >= 0x7F7FFFFFu) b = 0x7F7FFFFEu;
        const double low = static_cast<double>(std::bit_cast<float>(b));
        const double high = static_cast<double>(std::bit_cast<float>(b + 1));
        const double middle = low + (high - low) / 2;  // exact: 25 significant bits
        std::string text;
        switch (random_() % 4) {
            case 0: text = exact_text(middle); break;
            case 1: {
                // A 1 in the last place after the exact digits: just above.
                text = exact_text(middle);
                if (text.find('.') == std::string::npos) text.insert(text.begin() + 1, '.');
                const auto e = static_cast<std::ptrdiff_t>(text.find('e'));
                text.insert(text.begin() + e, '1');
                text.insert(text.begin() + e, random_() % 5, '0');
                break;
            }
            case 2: {
                // The last digit one less, then nines: just below.
                text = exact_text(middle);
                std::size_t e = text.find('e');
                if (text[e - 1] > '0' && e >= 3) {
                    text[e - 1] = static_cast<char>(text[e - 1] - 1);
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(e), 1 + random_() % 6, '9');
                }
                break;
            }
            default:
                // Rounded to 15..40 digits: within about 1e-15 of the halfway point.
                text = printed("%.*e", 14 + static_cast<int>(random_() % 26), middle);
                break;
        }
        if (random_() % 2) text.insert(text.begin(), '-');
        return reference(text);
    }

    decimal_case any() { return random_() % 3 == 0 ? near_halfway() : random_magnitude(); }

    std::uint64_t next() { return random_(); }

private:
    std::mt19937_64 random_;
};

// Splits "-d.ddde-XX" into its sign, integer digits, fraction digits and
// exponent text.
struct decimal_parts {
    std::string sign, integer, fraction, exponent_sign, exponent_digits;
};

decimal_parts split(const std::string& text) {
    decimal_parts p;
    std::size_t i = 0;
    if (text[i] == '-' || text[i] == '+') p.sign = text.substr(i++, 1);
    const std::size_t e = text.find('e');
    const std::string significand = text.substr(i, e - i);
    const std::size_t point = significand.find('.');
    p.integer = significand.substr(0, point);
    if (point != std::string::npos) p.fraction = significand.substr(point + 1);
    if (e != std::string::npos) {
        std::size_t j = e + 1;
        if (text[j] == '+' || text[j] == '-') p.exponent_sign = text.substr(j++, 1);
        p.exponent_digits = text.substr(j);
    }
    return p;
}

const char exponent_letters[] = {'E', 'e', 'D', 'd', 'Q', 'q'};

// The same value in another accepted free-form spelling.
std::string free_form_spelling(const std::string& text, case_generator& g) {
    decimal_parts p = split(text);
    std::string out = p.sign.empty() && g.next() % 4 == 0 ? "+" : p.sign;
    // Move the point: k digits of the fraction go to the integer part and
    // the exponent drops by k (the value stays the same).
    long exponent = std::strtol((p.exponent_sign + p.exponent_digits).c_str(), nullptr, 10);
    const std::size_t k = g.next() % (p.fraction.size() + 1);
    p.integer += p.fraction.substr(0, k);
    p.fraction.erase(0, k);
    exponent -= static_cast<long>(k);
    out += p.integer;
    if (!p.fraction.empty() || g.next() % 2) out += "." + p.fraction;
    const std::string exponent_text = std::to_string(exponent < 0 ? -exponent : exponent);
    switch (g.next() % 3) {
        case 0:  // letter and signed exponent
            out += exponent_letters[g.next() % 6];
            out += exponent < 0 ? "-" : g.next() % 2 ? "+" : "";
            out += std::string(g.next() % 3, '0') + exponent_text;
            break;
        case 1:  // a sign alone
            out += exponent < 0 ? "-" : "+";
            out += exponent_text;
            break;
        default:  // a letter, or no exponent at all when it is zero
            if (exponent == 0) break;
            out += exponent_letters[g.next() % 6];
            out += std::to_string(exponent);
            break;
    }
    return out;
}

// The same value as the text of an F or E field with d decimals: with a
// point (d plays no part), or without one (the last d digits are the
// fraction), blanks scattered inside, any exponent form.
std::string fixed_field_spelling(const std::string& text, case_generator& g, int& decimals) {
    decimal_parts p = split(text);
    long exponent = std::strtol((p.exponent_sign + p.exponent_digits).c_str(), nullptr, 10);
    std::string out = g.next() % 3 == 0 ? "  " : "";
    out += p.sign.empty() && g.next() % 4 == 0 ? "+" : p.sign;
    const bool point = g.next() % 2;
    if (point) {
        decimals = static_cast<int>(g.next() % 8);
        out += p.integer + "." + p.fraction;
    } else {
        // Without a point: digits "integer fraction" and d = the fraction's
        // length plus some extra that the exponent gives back.
        const int extra = static_cast<int>(g.next() % 4);
        decimals = static_cast<int>(p.fraction.size()) + extra;
        out += p.integer + p.fraction;
        exponent += extra;
    }
    if (exponent != 0 || g.next() % 2) {
        const std::string exponent_text = std::to_string(exponent < 0 ? -exponent : exponent);
        if (g.next() % 3 == 0) {
            out += exponent < 0 ? "-" : "+";
        } else {
            out += exponent_letters[g.next() % 6];
            out += exponent < 0 ? "-" : g.next() % 2 ? "+" : "";
        }
        out += exponent_text;
    }
    // Blanks anywhere after the first character: ignored.
    const int blanks = static_cast<int>(g.next() % 4);
    for (int b = 0; b < blanks; ++b)
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(1 + g.next() % out.size()), ' ');
    return out;
}

constexpr std::size_t batch_size = 1 << 14;

TEST(NumberReadingProperty, FreeFormValuesRoundLikeStrtof) {
    case_generator g(20261220);
    std::size_t checked = 0;
    for (int batch = 0; batch < 40; ++batch) {
        std::vector<decimal_case> cases;
        std::vector<std::string> spellings;
        for (std::size_t i = 0; i < batch_size; ++i) {
            cases.push_back(g.any());
            spellings.push_back(free_form_spelling(cases.back().text, g));
        }
        flush_to_zero_scope mode;
        ASSERT_TRUE(subnormals_flushed());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            for (const std::string& text : {cases[i].text, spellings[i]}) {
                const recio::parsed<float> value = recio::parse_free_real(text);
                if (cases[i].overflow) {
                    ASSERT_EQ(value.error, recio::conversion_error::out_of_range) << text;
                } else {
                    ASSERT_TRUE(value) << text;
                    ASSERT_EQ(bits(value.value), cases[i].expected_bits) << text << " (" << cases[i].text << ")";
                }
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 1'000'000u);
}

TEST(NumberReadingProperty, FixedFieldsRoundLikeStrtof) {
    case_generator g(4500150);
    std::size_t checked = 0;
    for (int batch = 0; batch < 40; ++batch) {
        std::vector<decimal_case> cases;
        std::vector<std::string> spellings;
        std::vector<int> decimals;
        for (std::size_t i = 0; i < batch_size; ++i) {
            cases.push_back(g.any());
            int d = 0;
            spellings.push_back(fixed_field_spelling(cases.back().text, g, d));
            decimals.push_back(d);
        }
        flush_to_zero_scope mode;
        ASSERT_TRUE(subnormals_flushed());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const recio::parsed<float> value = recio::parse_real_field(spellings[i], decimals[i]);
            const std::string trace =
                "\"" + spellings[i] + "\" d=" + std::to_string(decimals[i]) + " (" + cases[i].text + ")";
            if (cases[i].overflow) {
                ASSERT_EQ(value.error, recio::conversion_error::out_of_range) << trace;
            } else {
                ASSERT_TRUE(value) << trace;
                ASSERT_EQ(bits(value.value), cases[i].expected_bits) << trace;
            }
            ++checked;
        }
    }
    EXPECT_GE(checked, 600'000u);
}

// Whole statements: values in free-form records and in F and E fields of
// formats, read through the statement machinery.
TEST(NumberReadingProperty, StatementsDeliverTheSameValues) {
    case_generator g(1206500);
    constexpr std::size_t per_record = 5;
    std::vector<decimal_case> cases;
    std::vector<std::string> free_records;
    std::vector<std::string> fixed_records;
    std::vector<std::string> fixed_formats;
    for (std::size_t r = 0; r < 20000; ++r) {
        std::string free_record;
        std::string fixed_record;
        std::string notation = "(";
        for (std::size_t k = 0; k < per_record; ++k) {
            decimal_case c = g.any();
            while (c.overflow) c = g.any();
            free_record += free_form_spelling(c.text, g) + (g.next() % 2 ? ", " : "  ");
            int d = 0;
            const std::string field = fixed_field_spelling(c.text, g, d);
            const std::size_t width = field.size() + g.next() % 3;
            fixed_record += field + std::string(width - field.size(), ' ');
            if (k) notation += ',';
            notation += g.next() % 2 ? 'F' : 'E';
            notation += std::to_string(width);
            notation += '.';
            notation += std::to_string(d);
            cases.push_back(std::move(c));
        }
        free_records.push_back(free_record);
        fixed_records.push_back(fixed_record);
        fixed_formats.push_back(notation + ")");
    }
    flush_to_zero_scope mode;
    test_support::memory_source free_source(free_records);
    test_support::memory_source fixed_source(fixed_records);
    for (std::size_t r = 0; r < free_records.size(); ++r) {
        float v[per_record];
        recio::read_free(free_source, {v[0], v[1], v[2], v[3], v[4]});
        for (std::size_t k = 0; k < per_record; ++k)
            ASSERT_EQ(bits(v[k]), cases[r * per_record + k].expected_bits) << free_records[r] << " item " << k;
        const recio::format fmt(fixed_formats[r]);
        recio::read_formatted(fixed_source, fmt, {v[0], v[1], v[2], v[3], v[4]});
        for (std::size_t k = 0; k < per_record; ++k)
            ASSERT_EQ(bits(v[k]), cases[r * per_record + k].expected_bits)
                << fixed_formats[r] << " \"" << fixed_records[r] << "\" item " << k;
    }
}

// Integer items given reals: truncation of the double value strtod gives.
TEST(NumberReadingProperty, IntegerItemsTruncateTheDoubleValue) {
    case_generator g(7);
    std::vector<std::pair<std::string, double>> cases;
    for (int i = 0; i < 200000; ++i) {
        const double magnitude = std::pow(10.0, static_cast<double>(g.next() % 2000) / 100.0 - 3.0);
        const double value =
            (g.next() % 2 ? -1 : 1) * magnitude * (1.0 + static_cast<double>(g.next() % 1000) / 1000.0);
        const std::string text = printed("%.*e", static_cast<int>(g.next() % 17), value);
        cases.emplace_back(text, std::strtod(text.c_str(), nullptr));
    }
    flush_to_zero_scope mode;
    for (const auto& [text, value] : cases) {
        const recio::parsed<std::int32_t> got = recio::parse_free_integer(text);
        ASSERT_TRUE(got) << text;
        const std::int32_t expected = value > -2147483649.0 && value < 2147483648.0
                                          ? static_cast<std::int32_t>(value)
                                          : std::numeric_limits<std::int32_t>::min();
        ASSERT_EQ(got.value, expected) << text;
    }
}

// The short step beyond 10^+-10: every significand whose value times 10^10
// stays below 2^24 for powers 11 to 17, and every one that ends in the zeros
// that bring powers -11 to -17 to -10 (values a binary32 step alone rounds
// once), taken and rounded as strtof rounds them; one more significand at
// each limit, and a digit off the zeros, must give strtof's value too where
// the step takes them; powers far outside the format are refused.
TEST(NumberReadingProperty, ShortDecimalsScaledIntoTheExactPowersRoundLikeStrtof) {
    struct scaled_case {
        std::uint32_t significand;
        int power;
    };
    std::vector<scaled_case> taken;
    std::vector<scaled_case> beyond;
    std::vector<scaled_case> refused;
    for (int power = 11; power <= 17; ++power) {
        std::uint32_t scale = 1;
        for (int k = 10; k < power; ++k) scale *= 10;
        const std::uint32_t largest = ((1u << 24) - 1) / scale;
        for (std::uint32_t s = 1; s <= largest && s < 10'000'000u; ++s) taken.push_back({s, power});
        beyond.push_back({largest + 1, power});
    }
    for (int power = -11; power >= -17; --power) {
        std::uint32_t zeros = 1;
        for (int k = -10; k > power; --k) zeros *= 10;
        for (std::uint32_t s = zeros; s < 10'000'000u; s += zeros) taken.push_back({s, power});
        for (std::uint32_t off = 1; off < 10; ++off) beyond.push_back({zeros + off, power});
        if (zeros > 1) beyond.push_back({zeros / 10, power});
    }
    refused.push_back({1, 9999});
    refused.push_back({9'999'999, -9999});
    std::vector<std::uint32_t> expected;
    expected.reserve(taken.size());
    for (const scaled_case& c : taken) {
        const std::string text = std::to_string(c.significand) + "e" + std::to_string(c.power);
        expected.push_back(bits(std::strtof(text.c_str(), nullptr)));
    }
    flush_to_zero_scope mode;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        float value = -1.0f;
        ASSERT_TRUE(recio::short_decimal_in_one_step(taken[i].significand, taken[i].power, value))
            << taken[i].significand << "e" << taken[i].power;
        ASSERT_EQ(bits(value), expected[i]) << taken[i].significand << "e" << taken[i].power;
    }
    for (const scaled_case& c : beyond) {
        const std::string text = std::to_string(c.significand) + "e" + std::to_string(c.power);
        const std::uint32_t reference = bits(std::strtof(text.c_str(), nullptr));
        float value = -1.0f;
        if (recio::short_decimal_in_one_step(c.significand, c.power, value)) EXPECT_EQ(bits(value), reference) << text;
        else EXPECT_EQ(value, -1.0f) << text;
    }
    for (const scaled_case& c : refused) {
        float value = -1.0f;
        EXPECT_FALSE(recio::short_decimal_in_one_step(c.significand, c.power, value))
            << c.significand << "e" << c.power;
        EXPECT_EQ(value, -1.0f);
    }
    EXPECT_GE(taken.size(), 2'900'000u);
}

// Statements of values whose powers lie past 10^+-10, in every exponent
// spelling (E, D, Q in either case, a sign alone, up to four digits with
// leading zeros, a point or none), random significands with and without
// zeros at their end: the same bits as strtof, accelerated and not.
TEST(NumberReadingProperty, StatementsOfLargeAndSmallPowersDeliverTheSameValues) {
    std::mt19937_64 random(20261220);
    constexpr std::size_t per_record = 4;
    std::vector<std::string> records;
    std::vector<std::uint32_t> expected;
    const char* const letters[] = {"E", "e", "D", "d", "Q", "q", ""};
    for (std::size_t r = 0; r < 50000; ++r) {
        std::string record;
        for (std::size_t k = 0; k < per_record; ++k) {
            std::uint64_t digits = random() % 10'000'000u;
            for (auto zeros = random() % 7; zeros > 0; --zeros) digits = digits / 10 * 10;
            const int places = static_cast<int>(random() % 8);  // digits after the point
            const int exponent = static_cast<int>(random() % 61) - 30;
            char significand[32];
            if (places == 0) {
                std::snprintf(significand, sizeof significand, "%llu", static_cast<unsigned long long>(digits));
            } else {
                char all[16];
                std::snprintf(all, sizeof all, "%0*llu", places, static_cast<unsigned long long>(digits));
                const std::string a = all;
                std::snprintf(significand, sizeof significand, "%s.%s", a.substr(0, a.size() - places).c_str(),
                              a.substr(a.size() - places).c_str());
            }
            const char* const letter = letters[random() % 7];
            const int width = 1 + static_cast<int>(random() % 4);
            char field[64];
            if (*letter == '\0' || random() % 2 == 0)
                std::snprintf(field, sizeof field, "%s%s%c%0*d", significand, letter, exponent < 0 ? '-' : '+', width,
                              exponent < 0 ? -exponent : exponent);
            else std::snprintf(field, sizeof field, "%s%s%0*d", significand, letter, width, exponent);
            const bool negative = random() % 4 == 0;
            record += std::string(1 + random() % 3, ' ') + (negative ? "-" : "") + field;
            const std::string reference_text =
                std::string(negative ? "-" : "") + significand + "e" + std::to_string(exponent);
            expected.push_back(bits(std::strtof(reference_text.c_str(), nullptr)));
        }
        records.push_back(record);
    }
    flush_to_zero_scope mode;
    for (const bool accelerators : {true, false}) {
        test_support::memory_source source(records, accelerators);
        for (std::size_t r = 0; r < records.size(); ++r) {
            float v[per_record];
            recio::read_free(source, {v[0], v[1], v[2], v[3]});
            for (std::size_t k = 0; k < per_record; ++k)
                ASSERT_EQ(bits(v[k]), expected[r * per_record + k]) << records[r] << " item " << k;
        }
    }
}

// Every short decimal within 10^-10 .. 10^10 is taken by the short step:
// the row reader reads a value without an exponent (the departure file's
// depth index, a power of 0 to -7) once per run of records and counts on
// it, and the values the step takes there must be strtof's (a sample of a
// million; make exhaustive checks them all).
TEST(NumberReadingProperty, ShortDecimalsWithinTenPowersOfTenAreAllTaken) {
    flush_to_zero_scope mode;
    std::size_t refused = 0;
    for (std::uint32_t s = 1; s < 10'000'000u; ++s) {
        for (int power = -10; power <= 10; ++power) {
            float value = 0.0f;
            if (!recio::short_decimal_in_one_step(s, power, value)) ++refused;
        }
    }
    EXPECT_EQ(refused, 0u);
    std::mt19937 random(26);
    for (int i = 0; i < 1'000'000; ++i) {
        const auto s = static_cast<std::uint32_t>(random() % 9'999'999u) + 1;
        const int power = static_cast<int>(random() % 21) - 10;
        float value = 0.0f;
        ASSERT_TRUE(recio::short_decimal_in_one_step(s, power, value));
        const std::string text = std::to_string(s) + "e" + std::to_string(power);
        ASSERT_EQ(bits(value), bits(std::strtof(text.c_str(), nullptr))) << text;
    }
}

// The short step for significands of 8 to 19 digits, where the significand
// or the product is rounded on its way: random significands of every length
// against strtof, and decimals right at, and one unit in their last digit
// either side of, binary32 midpoints (the values where a second rounding
// goes wrong) written with 8 to 19 digits. Wherever the step takes a value
// it must be strtof's; it may refuse only near a midpoint, so it takes
// nearly all of the random ones.
TEST(NumberReadingProperty, LongSignificandsInOneStepRoundLikeStrtof) {
    std::mt19937_64 random(20270102);
    struct long_case {
        std::uint64_t significand;
        int power;
    };
    std::vector<long_case> cases;
    std::size_t within_range = 0;  // random ones between 10^-37 and 10^38, of the table's powers
    for (int n = 0; n < 1'500'000; ++n) {
        const int digits = 8 + static_cast<int>(random() % 12);
        std::uint64_t s = 1 + random() % 9;
        for (int d = 1; d < digits; ++d) s = s * 10 + random() % 10;
        const int power = static_cast<int>(random() % 96) - 50;
        if (digits - 1 + power >= -37 && digits - 1 + power <= 37 && power >= recio::short_decimal_lowest_power &&
            power <= recio::short_decimal_highest_power && s >> 63 == 0)
            ++within_range;
        cases.push_back({s, power});
    }
    const std::size_t random_cases = cases.size();
    for (int n = 0; n < 500'000; ++n) {
        // A binary32 midpoint of a normal value, in 8 to 19 digits, nudged by
        // -1, 0 or +1 in its last digit.
        const auto bits_of = static_cast<std::uint32_t>(0x00800000u + random() % (0x7F000000u - 0x00800000u));
        const double low = std::bit_cast<float>(bits_of);
        const double high = std::nextafter(static_cast<float>(low), std::numeric_limits<float>::infinity());
        const double midpoint = low + (high - low) / 2;
        const int digits = 8 + static_cast<int>(random() % 12);
        char text[64];
        std::snprintf(text, sizeof text, "%.*e", digits - 1, midpoint);
        std::uint64_t s = 0;
        const char* p = text;
        for (; *p != 'e'; ++p)
            if (*p != '.') s = s * 10 + static_cast<std::uint64_t>(*p - '0');
        const int power = std::atoi(p + 1) - (digits - 1);
        const int nudge = static_cast<int>(random() % 3) - 1;
        if (nudge < 0 && s % 10 != 0) --s;
        if (nudge > 0 && s % 10 != 9) ++s;
        cases.push_back({s, power});
    }
    std::vector<std::uint32_t> expected;
    expected.reserve(cases.size());
    for (const long_case& c : cases) {
        const std::string text = std::to_string(c.significand) + "e" + std::to_string(c.power);
        expected.push_back(bits(std::strtof(text.c_str(), nullptr)));
    }
    flush_to_zero_scope mode;
    std::size_t taken_random = 0, taken_midpoints = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        float value = -1.0f;
        if (!recio::short_decimal_in_one_step(cases[i].significand, cases[i].power, value)) {
            ASSERT_EQ(value, -1.0f);
            continue;
        }
        ASSERT_EQ(bits(value), expected[i]) << cases[i].significand << "e" << cases[i].power;
        ++(i < random_cases ? taken_random : taken_midpoints);
    }
    // Refused between 10^-37 and 10^38: only those within 3 units of a
    // midpoint, about 7 in 2^29.
    EXPECT_GE(taken_random, within_range - within_range / 10000);
    EXPECT_GT(taken_midpoints, 0u);
    RecordProperty("midpoint_cases_taken", std::to_string(taken_midpoints));
}

}  // namespace
