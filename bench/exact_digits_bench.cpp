// Exact digits of a binary32 value without std::to_chars: a candidate for
// the F and E field renderers, measured against the calls they make today.
//
// fixed_digits(bits, d) writes what std::to_chars(|x| as double, fixed, d)
// writes, "I...I.F...F"; scientific_digits(bits, p) writes what
// std::to_chars(|x|, scientific, p) writes, "D.DDDDe+XX". Both work on the
// bit pattern with 128-bit integers: |x| = m x 2^e exactly, so |x| x 10^k is
// m x 10^k x 2^e, and one shift or one division with its remainder gives the
// integer part and whether the rest is below, at or above one half; ties go
// to the even neighbour, as to_chars rounds. A value whose product would not
// fit in 128 bits returns nullptr, and the caller keeps to_chars for it (in
// the population files and ion tables of the maximum case that never
// happens).
//
// Before any timing, the program checks both functions against to_chars for
// every 61st bit pattern of all 2^32 (and the neighbours of every power of
// ten and every tie it can construct) for the precisions the system's
// formats use, and stops with a report at the first difference.
#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recio/binary32.hpp"
#include "recio/number_rendering.hpp"

namespace {

using u128 = unsigned __int128;

constexpr char two_digits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr u128 power_of_ten(int k) {
    u128 p = 1;
    for (int i = 0; i < k; ++i) p *= 10;
    return p;
}

struct power_table {
    u128 p[39];
    constexpr power_table() : p{} {
        for (int k = 0; k < 39; ++k) p[k] = power_of_ten(k);
    }
};
constexpr power_table tens;

// |x| = significand x 2^exponent, significand < 2^24; false for zero,
// infinity and NaN.
bool split(std::uint32_t bits, std::uint32_t& significand, int& exponent) {
    const std::uint32_t biased = (bits >> 23) & 0xFFu;
    const std::uint32_t fraction = bits & 0x7FFFFFu;
    if (biased == 0xFFu) return false;
    if (biased == 0) {
        if (fraction == 0) return false;
        significand = fraction;
        exponent = -149;
    } else {
        significand = fraction | 0x800000u;
        exponent = static_cast<int>(biased) - 150;
    }
    return true;
}

// The decimal digits of v (v < 10^20) left to right; returns the end.
char* write_u64(std::uint64_t v, char* out) {
    char text[24];
    char* p = text + sizeof text;
    while (v >= 100) {
        p -= 2;
        std::memcpy(p, two_digits + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10) {
        p -= 2;
        std::memcpy(p, two_digits + 2 * v, 2);
    } else {
        *--p = static_cast<char>('0' + v);
    }
    const std::size_t n = static_cast<std::size_t>(text + sizeof text - p);
    std::memcpy(out, p, n);
    return out + n;
}

// v as exactly `count` digits, zeros in front.
char* write_padded(std::uint64_t v, int count, char* out) {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return out + count;
}

// Number of significant bits of v.
int bit_length(u128 v) {
    const auto high = static_cast<std::uint64_t>(v >> 64);
    if (high != 0) return 128 - std::countl_zero(high);
    return 64 - std::countl_zero(static_cast<std::uint64_t>(v));
}

// round-half-even(m x 2^e x 10^k) for k >= 0, or of m x 2^e / 10^-k for
// k < 0; also the truncated value. False when an intermediate would not fit.
bool scaled(std::uint32_t m, int e, int k, u128& rounded, u128& truncated) {
    if (k > 31 || k < -38) return false;  // 10^31 x 2^24 < 2^128; 10^38 < 2^127
    u128 numerator = m;
    u128 denominator = 1;
    if (k >= 0) numerator *= tens.p[k];
    else denominator = tens.p[-k];
    if (e >= 0) {
        if (bit_length(numerator) + e > 127) return false;
        numerator <<= e;
    } else {
        const int s = -e;
        if (denominator == 1) {
            if (s >= 127) return false;
            truncated = numerator >> s;
            const u128 rest = numerator & ((u128{1} << s) - 1);
            const u128 half = u128{1} << (s - 1);
            rounded = truncated + ((rest > half || (rest == half && (truncated & 1))) ? 1 : 0);
            return true;
        }
        if (bit_length(denominator) + s > 126) return false;
        denominator <<= s;
    }
    truncated = numerator / denominator;
    const u128 rest = numerator - truncated * denominator;
    const u128 twice = rest * 2;  // rest < denominator < 2^127
    rounded = truncated + ((twice > denominator || (twice == denominator && (truncated & 1))) ? 1 : 0);
    return true;
}

// As std::to_chars(magnitude, std::chars_format::fixed, decimals).
char* fixed_digits(std::uint32_t bits, int decimals, char* out) {
    std::uint32_t m;
    int e;
    if (!split(bits, m, e)) {
        if ((bits & 0x7FFFFFFFu) != 0) return nullptr;  // infinity, NaN
        *out++ = '0';
        if (decimals > 0) {
            *out++ = '.';
            std::memset(out, '0', static_cast<std::size_t>(decimals));
            out += decimals;
        }
        return out;
    }
    if (decimals > 18 || e > 40) return nullptr;  // integer part below 2^64
    u128 n, t;
    if (e < -100) {
        n = 0;  // m x 2^e x 10^d < 2^-76 x 10^18: rounds to 0
    } else if (!scaled(m, e, decimals, n, t)) {
        return nullptr;
    }
    const u128 unit = tens.p[decimals];
    const u128 integer = n / unit;
    if (integer >> 64) return nullptr;
    out = write_u64(static_cast<std::uint64_t>(integer), out);
    if (decimals > 0) {
        *out++ = '.';
        out = write_padded(static_cast<std::uint64_t>(n - integer * unit), decimals, out);
    }
    return out;
}

// As std::to_chars(magnitude, std::chars_format::scientific, precision).
char* scientific_digits(std::uint32_t bits, int precision, char* out) {
    std::uint32_t m;
    int e;
    if (!split(bits, m, e) || precision > 17) return nullptr;
    const int digits = precision + 1;
    // Estimate the decimal exponent X with 10^X <= |x| < 10^(X+1), then fix
    // it with the exact truncated value.
    const int binary_top = e + 31 - std::countl_zero(m);  // 2^top <= |x| < 2^(top+1)
    int x_exp = static_cast<int>(std::floor(binary_top * 0.30102999566398119521));
    u128 n = 0, t = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!scaled(m, e, digits - 1 - x_exp, n, t)) return nullptr;
        if (t < tens.p[digits - 1]) {
            --x_exp;
        } else if (t >= tens.p[digits]) {
            ++x_exp;
        } else {
            break;
        }
        if (attempt == 2) return nullptr;
    }
    if (n == tens.p[digits]) {  // 9.9999|5 rounds up to 10.0000
        n = tens.p[digits - 1];
        ++x_exp;
    }
    char text[24];
    write_padded(static_cast<std::uint64_t>(n), digits, text);
    *out++ = text[0];
    if (precision > 0) {
        *out++ = '.';
        std::memcpy(out, text + 1, static_cast<std::size_t>(precision));
        out += precision;
    }
    *out++ = 'e';
    *out++ = x_exp < 0 ? '-' : '+';
    const int magnitude = x_exp < 0 ? -x_exp : x_exp;
    if (magnitude >= 100) {
        *out++ = static_cast<char>('0' + magnitude / 100);
        std::memcpy(out, two_digits + 2 * (magnitude % 100), 2);
    } else {
        std::memcpy(out, two_digits + 2 * magnitude, 2);
    }
    return out + 2;
}

double widened(std::uint32_t bits) { return recio::decompose_binary32(bits).magnitude; }

// Compares one bit pattern; prints and returns false on a difference.
bool same(std::uint32_t bits, bool fixed, int precision, long& fast_count) {
    char expected[400];
    char got[400];
    const double magnitude = widened(bits);
    const auto reference =
        fixed ? std::to_chars(expected, expected + sizeof expected, magnitude, std::chars_format::fixed, precision)
              : std::to_chars(expected, expected + sizeof expected, magnitude, std::chars_format::scientific,
                              precision);
    if ((bits & 0x7FFFFFFFu) >= 0x7F800000u) return true;
    char* end = fixed ? fixed_digits(bits & 0x7FFFFFFFu, precision, got)
                      : scientific_digits(bits & 0x7FFFFFFFu, precision, got);
    if (end == nullptr) return true;
    ++fast_count;
    const std::size_t n = static_cast<std::size_t>(reference.ptr - expected);
    if (static_cast<std::size_t>(end - got) != n || std::memcmp(got, expected, n) != 0) {
        std::fprintf(stderr, "difference for 0x%08x (%s %d): expected %.*s, got %.*s\n", bits,
                     fixed ? "fixed" : "scientific", precision, static_cast<int>(n), expected,
                     static_cast<int>(end - got), got);
        return false;
    }
    return true;
}

bool check_against_to_chars() {
    // (fixed, precision): F13.5, F10.4, F15.5, F11.3, F13.0 and E13.5, E17.7
    // (scientific precision = digits - 1).
    const struct { bool fixed; int precision; } cases[] = {
        {true, 5}, {true, 4}, {true, 3}, {true, 0}, {false, 4}, {false, 6}};
    std::vector<std::uint32_t> patterns;
    for (std::uint64_t b = 0; b < (std::uint64_t{1} << 31); b += 61) patterns.push_back(static_cast<std::uint32_t>(b));
    // Neighbours of powers of ten and of decimal ties k/2 x 10^-d.
    for (int p = -45; p <= 38; ++p) {
        float v = std::pow(10.0f, static_cast<float>(p));
        std::uint32_t b = std::bit_cast<std::uint32_t>(v);
        for (int i = -3; i <= 3; ++i) patterns.push_back(b + static_cast<std::uint32_t>(i));
    }
    for (int i = 0; i < 200000; ++i) {
        float tie = static_cast<float>(i) + 0.5f;  // exact ties for F.0
        patterns.push_back(std::bit_cast<std::uint32_t>(tie));
        patterns.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(i) / 32.0f));  // ties at d = 4, 5
    }
    for (const auto& c : cases) {
        long fast = 0;
        for (std::uint32_t b : patterns)
            if (!same(b, c.fixed, c.precision, fast)) return false;
        std::fprintf(stderr, "%s precision %d: %zu patterns, %ld by the exact path, all equal to to_chars\n",
                     c.fixed ? "fixed" : "scientific", c.precision, patterns.size(), fast);
    }
    return true;
}

// Column masses of the maximum case (log10 from -4 to 2) and departure
// coefficients near 1: the values the population file renders.
std::vector<float> log_masses() {
    std::vector<float> v;
    for (int k = 0; k < 120; ++k) v.push_back(-4.0f + 6.0f * static_cast<float>(k) / 119.0f);
    return v;
}
std::vector<float> coefficients() {
    std::vector<float> v;
    std::uint32_t s = 12345;
    for (int k = 0; k < 120; ++k) {
        s = s * 1664525u + 1013904223u;
        v.push_back(0.5f + static_cast<float>(s >> 8) / 16777216.0f);
    }
    return v;
}

void current_fixed_field(benchmark::State& state) {
    const auto values = log_masses();
    char field[16];
    for (auto _ : state)
        for (float v : values) {
            recio::render_fixed_field(13, 5, v, field);
            benchmark::DoNotOptimize(field);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(values.size()));
}
BENCHMARK(current_fixed_field);

void exact_fixed_digits(benchmark::State& state) {
    const auto values = log_masses();
    char text[64];
    for (auto _ : state)
        for (float v : values) {
            benchmark::DoNotOptimize(fixed_digits(std::bit_cast<std::uint32_t>(std::fabs(v)), 5, text));
        }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(values.size()));
}
BENCHMARK(exact_fixed_digits);

void current_exponent_field(benchmark::State& state) {
    const auto values = coefficients();
    char field[16];
    for (auto _ : state)
        for (float v : values) {
            recio::render_exponent_field(13, 5, v, field);
            benchmark::DoNotOptimize(field);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(values.size()));
}
BENCHMARK(current_exponent_field);

void exact_scientific_digits(benchmark::State& state) {
    const auto values = coefficients();
    char text[64];
    for (auto _ : state)
        for (float v : values) {
            benchmark::DoNotOptimize(scientific_digits(std::bit_cast<std::uint32_t>(v), 4, text));
        }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(values.size()));
}
BENCHMARK(exact_scientific_digits);

}  // namespace

int main(int argc, char** argv) {
    if (!check_against_to_chars()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
