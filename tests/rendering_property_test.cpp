// Every output field the system writes, checked against an independent
// reference (the C library's printf plus the field rules written plainly) on
// millions of binary32 values of every class: uniform bit patterns, the
// magnitudes the files hold, subnormals, zeros, infinities, NaNs, the largest
// finite value, values next to powers of ten and to the rounding thresholds
// of each field, and exact halfway cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "recio/numbers/decimal_rounding.hpp"
#include "recio/formats/format.hpp"
#include "recio/formats/output_editing.hpp"
#include "run/fp_mode.hpp"
#include "support/field_reference.hpp"
#include "support/sanitizer.hpp"

namespace {

// About five times slower under the sanitizers: 4M values keep this program
// near half a minute on two cores there.
constexpr std::uint64_t value_count = test_support::under_sanitizer ? 4'000'000 : 10'000'000;
constexpr std::uint64_t chunk_size = 1 << 16;
constexpr std::uint64_t seed = 0x5EED'F1E1'D0u;

const char* const system_fields[] = {"F10.3", "F10.4", "F11.3", "F13.0", "F13.5", "F15.5", "E13.5", "E17.7"};

// Bit patterns next to powers of ten and to the rounding thresholds of the
// fields: where F gains an integer digit (10^m - 0.5 x 10^-d), where F stops
// rounding to zero (0.5 x 10^-d) and where E carries into the exponent
// ((1 - 0.5 x 10^-d) x 10^k). Computed by strtof before main, that is before
// any thread sets denormals-are-zero.
std::vector<std::uint32_t> make_boundary_patterns() {
    std::vector<std::uint32_t> patterns;
    const auto add = [&](const std::string& decimal) {
        patterns.push_back(std::bit_cast<std::uint32_t>(std::strtof(decimal.c_str(), nullptr)));
    };
    for (int k = -46; k <= 39; ++k) add("1e" + std::to_string(k));
    for (int d : {0, 1, 3, 4, 5, 7}) {
        add("5e-" + std::to_string(d + 1));
        for (int m = 0; m <= 13; ++m)
            add(std::string(static_cast<std::size_t>(m), '9') + "." + std::string(static_cast<std::size_t>(d), '9') +
                "5");
        for (int k = -46; k <= 39; ++k)
            add("0." + std::string(static_cast<std::size_t>(d), '9') + "5e" + std::to_string(k));
    }
    return patterns;
}
const std::vector<std::uint32_t> boundary_patterns = make_boundary_patterns();

class value_generator {
public:
    explicit value_generator(std::uint64_t chunk) : random_(seed ^ (chunk * 0x9E3779B97F4A7C15u)) {}

    std::uint32_t next() {
        const std::uint32_t sign = static_cast<std::uint32_t>(random_() & 1) << 31;
        switch (random_() % 16) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4: return static_cast<std::uint32_t>(random_());  // any pattern
            case 5:
            case 6:
            case 7: {
                // The files' magnitudes, about 1e-9 to 1e13.
                const std::uint32_t exponent = 97 + static_cast<std::uint32_t>(random_() % 74);
                return sign | exponent << 23 | fraction();
            }
            case 8: return sign | fraction();  // subnormal (or zero)
            case 9: return special();
            case 10: return sign | fixed_tie();
            case 11: return sign | exponent_tie();
            case 12:
            case 13: {
                const std::uint32_t base = boundary_patterns[random_() % boundary_patterns.size()];
                const int step = static_cast<int>(random_() % 9) - 4;
                return sign | static_cast<std::uint32_t>(static_cast<int>(base) + step);
            }
            default: {
                // Small integers, halves and other short binary fractions.
                const std::uint32_t n = static_cast<std::uint32_t>(random_() >> (40 + random_() % 24));
                return sign | std::bit_cast<std::uint32_t>(
                                  std::ldexp(static_cast<float>(n & 0xFFFFFF), -static_cast<int>(random_() % 12)));
            }
        }
    }

private:
    std::uint32_t fraction() { return static_cast<std::uint32_t>(random_()) & 0x7FFFFF; }

    std::uint32_t special() {
        switch (random_() % 10) {
            case 0: return 0x00000000;
            case 1: return 0x80000000;
            case 2: return 0x7F800000;
            case 3: return 0xFF800000;
            case 4: return (random_() & 1 ? 0xFF800000u : 0x7F800000u) | (fraction() | 1);  // NaN
            case 5: return static_cast<std::uint32_t>(random_() & 1) << 31 | 0x7F7FFFFF;    // largest finite
            case 6: return static_cast<std::uint32_t>(random_() & 1) << 31 | 0x00800000;    // smallest normal
            case 7: return static_cast<std::uint32_t>(random_() & 1) << 31 | 0x007FFFFF;    // largest subnormal
            default:
                return static_cast<std::uint32_t>(random_() & 1) << 31 | static_cast<std::uint32_t>(1 + random_() % 16);
        }
    }

    // An odd multiple of 2^-(d+1): x 10^d is then j x 5^d / 2, exactly
    // halfway between two integers, so Fw.d sees an exact tie.
    std::uint32_t fixed_tie() {
        static constexpr int decimals[] = {0, 3, 4, 5, 7};
        const int d = decimals[random_() % 5];
        const std::uint64_t j = (random_() >> (40 + random_() % 24)) | 1;
        return std::bit_cast<std::uint32_t>(std::ldexp(static_cast<float>((j & 0xFFFFFF) | 1), -(d + 1)));
    }

    // A value whose d significant digits sit exactly halfway: with q = d - e,
    // x = j x 2^-(q+1) (q >= 0) or x = j x 5^k x 2^(k-1) (q = -k < 0), j odd,
    // and 10^(e-1) <= x < 10^e. Falls back to an F tie when no such j fits.
    std::uint32_t exponent_tie() {
        const int d = random_() & 1 ? 5 : 7;
        const int q = static_cast<int>(random_() % 16) - 4;
        const int e = d - q;
        double low = std::pow(10.0, e - 1), high = std::pow(10.0, e);
        double scale;
        if (q >= 0) {
            scale = std::ldexp(1.0, -(q + 1));
        } else {
            scale = std::pow(5.0, -q) * std::ldexp(1.0, -q - 1);
        }
        double j_low = std::ceil(low / scale),
               j_high = std::min(high / scale, std::pow(2.0, 24) / (q >= 0 ? 1.0 : std::pow(5.0, -q)));
        if (j_low >= j_high) return fixed_tie();
        std::uint64_t j = static_cast<std::uint64_t>(j_low) + random_() % static_cast<std::uint64_t>(j_high - j_low);
        j |= 1;
        if (static_cast<double>(j) >= j_high) j -= 2;
        if (static_cast<double>(j) < j_low) return fixed_tie();
        return std::bit_cast<std::uint32_t>(static_cast<float>(static_cast<double>(j) * scale));
    }

    std::mt19937_64 random_;
};

struct mismatch {
    std::uint32_t bits;
    std::string field;
    std::string got;
    bool got_overflow;
    std::string expected;
    bool expected_overflow;
};

TEST(RenderingProperty, SystemFieldsMatchTheReference) {
    std::vector<recio::field_descriptor> fields;
    for (const char* notation : system_fields)
        fields.push_back(recio::format(std::string("(") + notation + ")").nodes().at(0).field);

    const std::uint64_t chunks = (value_count + chunk_size - 1) / chunk_size;
    std::atomic<std::uint64_t> next_chunk{0};
    std::atomic<std::uint64_t> mismatch_count{0};
    std::mutex first_mismatches_lock;
    std::vector<mismatch> first_mismatches;

    const auto worker = [&] {
        run::set_flush_to_zero_mode();  // the renderer must not care
        char out[32];
        std::uint64_t local_mismatches = 0;
        for (std::uint64_t chunk; (chunk = next_chunk.fetch_add(1)) < chunks;) {
            value_generator generator(chunk);
            const std::uint64_t count = std::min(chunk_size, value_count - chunk * chunk_size);
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint32_t bits = generator.next();
                for (std::size_t f = 0; f < fields.size(); ++f) {
                    const auto& field = fields[f];
                    const bool overflowed = recio::render_field(field, std::bit_cast<float>(bits), out);
                    const auto expected = field_reference::render(field.kind, field.width, field.decimals, bits);
                    const std::string got(out, static_cast<std::size_t>(field.width));
                    if (got == expected.text && overflowed == expected.overflowed) continue;
                    ++local_mismatches;
                    std::lock_guard<std::mutex> hold(first_mismatches_lock);
                    if (first_mismatches.size() < 20)
                        first_mismatches.push_back(
                            {bits, system_fields[f], got, overflowed, expected.text, expected.overflowed});
                }
            }
        }
        mismatch_count += local_mismatches;
    };
    const unsigned thread_count = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < thread_count; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();

    for (const auto& m : first_mismatches) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", m.bits);
        ADD_FAILURE() << m.field << " of bit pattern " << hex << ": got \"" << m.got << "\""
                      << (m.got_overflow ? " (overflowed)" : "") << ", expected \"" << m.expected << "\""
                      << (m.expected_overflow ? " (overflowed)" : "");
    }
    EXPECT_EQ(mismatch_count.load(), 0u) << "of " << value_count << " values x " << fields.size() << " fields";
}

// Fields of every width from 1 to 45 and every number of decimals up to
// the width, F and E, where the narrow-field rules (the leading zero, the
// sign that a zero result drops, asterisks) decide.
TEST(RenderingProperty, AnyWidthMatchesTheReference) {
    constexpr std::uint64_t count = value_count / 5;
    std::atomic<std::uint64_t> next_chunk{0}, mismatches{0};
    std::mutex report_lock;
    std::vector<std::string> reports;
    const auto worker = [&] {
        run::set_flush_to_zero_mode();
        char out[48];
        std::uint64_t local = 0;
        for (std::uint64_t chunk; (chunk = next_chunk.fetch_add(1)) * chunk_size < count;) {
            value_generator generator(chunk + 2'000'000);
            std::mt19937 pick(static_cast<std::uint32_t>(chunk) + 7);
            for (std::uint64_t i = 0; i < chunk_size; ++i) {
                const std::uint32_t bits = generator.next();
                const char kind = pick() & 1 ? 'F' : 'E';
                const int width = 1 + static_cast<int>(pick() % 45);
                const int decimals = static_cast<int>(pick() % static_cast<unsigned>(width + 1));
                const recio::field_descriptor field{kind, width, decimals};
                const bool overflowed = recio::render_field(field, std::bit_cast<float>(bits), out);
                const auto expected = field_reference::render(kind, width, decimals, bits);
                if (expected.text.compare(0, std::string::npos, out, static_cast<std::size_t>(width)) == 0 &&
                    overflowed == expected.overflowed)
                    continue;
                ++local;
                std::lock_guard<std::mutex> hold(report_lock);
                char hex[16];
                std::snprintf(hex, sizeof hex, "%08X", bits);
                if (reports.size() < 20)
                    reports.push_back(std::string(1, kind) + std::to_string(width) + "." + std::to_string(decimals) +
                                      " of " + hex + ": got \"" + std::string(out, static_cast<std::size_t>(width)) +
                                      "\"" + (overflowed ? " (overflowed)" : "") + ", expected \"" + expected.text +
                                      "\"" + (expected.overflowed ? " (overflowed)" : ""));
            }
        }
        mismatches += local;
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    for (const auto& r : reports) ADD_FAILURE() << r;
    EXPECT_EQ(mismatches.load(), 0u);
}

// The exact rounding under the number fields, for every number of decimals
// and significant digits it accepts, against printf's digits.
TEST(RenderingProperty, ExactRoundingMatchesPrintfForEveryPrecision) {
    constexpr std::uint64_t count = value_count / 10;
    std::atomic<std::uint64_t> next_chunk{0}, mismatches{0}, fast_cases{0};
    std::mutex report_lock;
    std::vector<std::string> reports;
    const auto worker = [&] {
        run::set_flush_to_zero_mode();
        std::uint64_t local_mismatches = 0, local_fast = 0;
        char buffer[512];
        for (std::uint64_t chunk; (chunk = next_chunk.fetch_add(1)) * chunk_size < count;) {
            value_generator generator(chunk + 1'000'000);
            std::mt19937 pick(static_cast<std::uint32_t>(chunk));
            for (std::uint64_t i = 0; i < chunk_size; ++i) {
                const std::uint32_t bits = generator.next() & 0x7FFFFFFFu;
                const auto v = field_reference::take_apart(bits);
                if (v.is_nan || v.is_infinity || v.is_zero) continue;
                const std::uint32_t exponent_bits = bits >> 23;
                const std::uint32_t m = exponent_bits == 0 ? bits : (bits & 0x7FFFFF) | 0x800000;
                const int k = exponent_bits == 0 ? -149 : static_cast<int>(exponent_bits) - 150;
                std::string expected, got;
                const int decimals = static_cast<int>(pick() % 20);
                std::uint64_t rounded = 0;
                if (recio::round_to_decimals(m, k, decimals, rounded)) {
                    ++local_fast;
                    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v.magnitude);
                    expected = buffer;
                    expected.erase(std::remove(expected.begin(), expected.end(), '.'), expected.end());
                    expected.erase(0, std::min(expected.find_first_not_of('0'), expected.size() - 1));
                    got = std::to_string(rounded);
                    if (got != expected) {
                        ++local_mismatches;
                        std::lock_guard<std::mutex> hold(report_lock);
                        if (reports.size() < 20)
                            reports.push_back("decimals " + std::to_string(decimals) + " of " + std::to_string(bits) +
                                              ": " + got + " vs " + expected);
                    }
                }
                const int digits = 1 + static_cast<int>(pick() % 17);
                int exponent = 0;
                if (recio::round_to_significant_digits(m, k, digits, rounded, exponent)) {
                    ++local_fast;
                    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, v.magnitude);
                    expected = buffer;
                    const auto e_at = expected.find('e');
                    const int printf_exponent = std::atoi(expected.c_str() + e_at + 1) + 1;
                    expected = expected.substr(0, e_at);
                    expected.erase(std::remove(expected.begin(), expected.end(), '.'), expected.end());
                    got = std::to_string(rounded);
                    if (got != expected || exponent != printf_exponent) {
                        ++local_mismatches;
                        std::lock_guard<std::mutex> hold(report_lock);
                        if (reports.size() < 20)
                            reports.push_back("digits " + std::to_string(digits) + " of " + std::to_string(bits) +
                                              ": " + got + "e" + std::to_string(exponent) + " vs " + expected + "e" +
                                              std::to_string(printf_exponent));
                    }
                }
            }
        }
        mismatches += local_mismatches;
        fast_cases += local_fast;
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    for (const auto& r : reports) ADD_FAILURE() << r;
    EXPECT_EQ(mismatches.load(), 0u);
    // Most cases are inside the exact range; the rest go to to_chars.
    EXPECT_GT(fast_cases.load(), count);
}

// The generator's special classes really are produced; a generator that
// silently lost them would weaken the property above.
TEST(RenderingProperty, GeneratorCoversEveryClassAndTies) {
    value_generator generator(0);
    int subnormal = 0, zero = 0, infinite = 0, nan = 0, largest = 0, f_ties = 0, e_ties = 0;
    for (int i = 0; i < 200'000; ++i) {
        const std::uint32_t bits = generator.next();
        const auto v = field_reference::take_apart(bits);
        subnormal += v.is_subnormal;
        zero += v.is_zero;
        infinite += v.is_infinity;
        nan += v.is_nan;
        largest += (bits & 0x7FFFFFFF) == 0x7F7FFFFF;
        if (!v.is_nan && !v.is_infinity && !v.is_zero) {
            // A tie at d decimals: x 2^(d+1) is an odd integer.
            for (int d : {0, 3, 4, 5, 7}) {
                const double scaled = std::ldexp(v.magnitude, d + 1);
                if (scaled == std::floor(scaled) && std::fmod(scaled, 2.0) == 1.0) ++f_ties;
            }
            // A tie at d significant digits: the exact expansion ends in the
            // 5 right after them.
            char buffer[512];
            std::snprintf(buffer, sizeof buffer, "%.60e", v.magnitude);
            const std::string digits(buffer);
            const auto last = digits.substr(0, digits.find('e')).find_last_not_of('0');
            e_ties += (last == 6 || last == 8) && digits[last] == '5';
        }
    }
    EXPECT_GT(subnormal, 1000);
    EXPECT_GT(zero, 100);
    EXPECT_GT(infinite, 100);
    EXPECT_GT(nan, 100);
    EXPECT_GT(largest, 100);
    EXPECT_GT(f_ties, 100);
    EXPECT_GT(e_ties, 100);
}

}  // namespace
