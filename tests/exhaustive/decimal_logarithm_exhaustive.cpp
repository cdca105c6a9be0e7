// The decimal logarithm of every one of the 2^32 binary32 bit patterns,
// compared with MPFR's correctly rounded log10 for every positive normal
// argument (2^31 - 2^24 of them; MPFR's terms of each significand serve all
// 254 binades, see tests/support/logarithm_reference.hpp) and with the rules
// for zero, subnormal, negative, infinite and NaN arguments. Two builds of the function are
// checked: the product's (multiply-adds never contracted) and one compiled
// with -ffp-contract=fast (and fused multiply-add instructions where the
// processor has them), so the result cannot depend on contraction.
//
// It also measures what the proof in decimal_logarithm.cpp rests on: the
// largest relative error of the estimate in both builds (bound 5.1 x 2^-53)
// and the set of arguments whose logarithm lies within hard_case_distance of
// a midpoint, which must equal the product's hard-case list. It prints the
// hardest cases found.
//
// decimal_logarithm_exhaustive [threads]        the whole check; status 1 on any failure
// decimal_logarithm_exhaustive --hard-cases [threads]
//     prints decimal_logarithm_hard_cases.hpp. It asks MPFR only where the
//     estimate lies within 64 ulp of a midpoint, which every hard case does
//     (the estimate is within 6 ulp of log10 x, a hard case within 34 ulp
//     of its midpoint).
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/logarithm_reference.hpp"
#include "run/decimal_logarithm.hpp"
#include "run/fp_mode.hpp"

// The same source compiled with contraction (cmake/exhaustive.cmake).
namespace run_contracted {
float decimal_logarithm(float x);
namespace decimal_logarithm_detail {
double estimate(std::uint32_t positive_normal_bits);
}
}  // namespace run_contracted

namespace {

constexpr std::uint64_t block = std::uint64_t{1} << 20;
constexpr std::uint32_t smallest_normal = 0x00800000u;
constexpr std::uint32_t infinity_bits = 0x7F800000u;

bool contracted_build_runs() {
#if defined(__x86_64__) && defined(DEPCONV_CONTRACTED_USES_FMA)
    return __builtin_cpu_supports("fma");
#else
    return true;
#endif
}

// The expected result for an argument that is not positive and normal.
std::uint32_t special_result(std::uint32_t bits) {
    if ((bits & 0x7FFFFFFFu) < smallest_normal) return std::bit_cast<std::uint32_t>(-INFINITY);
    if (bits == infinity_bits) return infinity_bits;
    return std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN());
}

bool same_result(float got, std::uint32_t expected_bits) {
    const float expected = std::bit_cast<float>(expected_bits);
    if (std::isnan(expected)) return std::isnan(got);
    return std::bit_cast<std::uint32_t>(got) == expected_bits;
}

// Distance of y from the nearest binary32 midpoint of its binade, in ulp(y).
std::uint64_t ulps_from_midpoint(double y) {
    const std::uint64_t dropped = std::bit_cast<std::uint64_t>(y) & ((std::uint64_t{1} << 29) - 1);
    const std::uint64_t midpoint = std::uint64_t{1} << 28;
    return dropped > midpoint ? dropped - midpoint : midpoint - dropped;
}

struct found_case {
    std::uint32_t argument_bits;
    std::uint32_t logarithm_bits;
    double distance;
};

std::string describe(const found_case& c) {
    char text[160];
    std::snprintf(text, sizeof text, "x = %.9g (0x%08X), log10 x = %.9g (0x%08X), %.3f x 2^-52 from a midpoint",
                  static_cast<double>(std::bit_cast<float>(c.argument_bits)), c.argument_bits,
                  static_cast<double>(std::bit_cast<float>(c.logarithm_bits)), c.logarithm_bits,
                  c.distance * 4503599627370496.0);
    return text;
}

int print_hard_cases(unsigned thread_count) {
    std::mutex lock;
    std::vector<found_case> found;
    std::atomic<std::uint64_t> next_block{0};
    const std::uint64_t blocks = (std::uint64_t{infinity_bits} + block - 1) / block;
    const auto worker = [&] {
        run::set_flush_to_zero_mode();
        logarithm_reference::mpfr_reference reference;
        for (std::uint64_t b; (b = next_block.fetch_add(1)) < blocks;) {
            for (std::uint64_t i = b * block; i < std::min<std::uint64_t>((b + 1) * block, infinity_bits); ++i) {
                const auto bits = static_cast<std::uint32_t>(i);
                if (bits < smallest_normal) continue;
                if (ulps_from_midpoint(run::decimal_logarithm_detail::estimate(bits)) > 64) continue;
                const auto exact = reference(bits);
                if (exact.distance > run::decimal_logarithm_detail::hard_case_distance) continue;
                std::lock_guard<std::mutex> hold(lock);
                found.push_back({bits, std::bit_cast<std::uint32_t>(exact.rounded), exact.distance});
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < thread_count; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    std::sort(found.begin(), found.end(),
              [](const found_case& a, const found_case& b) { return a.argument_bits < b.argument_bits; });

    std::printf("// Generated by `build-exhaustive/decimal_logarithm_exhaustive --hard-cases`;\n// do not edit.\n");
    std::printf("// Every positive normal binary32 x whose log10 x lies within\n");
    std::printf("// hard_case_distance = 17 x 2^-52 |log10 x| of a midpoint between two binary32\n");
    std::printf("// values (%zu of them), with log10 x correctly rounded, from MPFR.\n", found.size());
    std::printf("#pragma once\n\n#include \"run/decimal_logarithm.hpp\"\n\nnamespace run {\n\n");
    std::printf("inline constexpr decimal_logarithm_detail::hard_case decimal_logarithm_hard_case_list[] = {\n");
    for (const auto& c : found) {
        std::printf("    {0x%08Xu, 0x%08Xu},  // %.9g -> %.9g, %.2f x 2^-52\n", c.argument_bits, c.logarithm_bits,
                    static_cast<double>(std::bit_cast<float>(c.argument_bits)),
                    static_cast<double>(std::bit_cast<float>(c.logarithm_bits)), c.distance * 4503599627370496.0);
    }
    std::printf("};\n\n}  // namespace run\n");
    return 0;
}

// One piece of work: every binade for a range of significands, or a range of
// the other bit patterns.
struct piece {
    std::uint32_t first, count;
    bool specials;
};

int check_everything(unsigned thread_count) {
    const bool check_contracted = contracted_build_runs();
    if (!check_contracted)
        std::printf("this processor has no fused multiply-add: the contracted build is not checked\n");

    // Significands in pieces of 2^14 (2^14 MPFR calls, then 254 binades each);
    // the 2^31 + 2^24 patterns that are not positive normal in pieces of 2^22.
    constexpr std::uint32_t significands = 1u << 23, significand_piece = 1u << 14;
    constexpr std::uint64_t special_piece = std::uint64_t{1} << 22;
    std::vector<piece> pieces;
    for (std::uint32_t k = 0; k < significands; k += significand_piece) pieces.push_back({k, significand_piece, false});
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += special_piece) {
        const bool all_positive_normal = bits >= smallest_normal && bits + special_piece <= infinity_bits;
        if (!all_positive_normal) pieces.push_back({static_cast<std::uint32_t>(bits), special_piece, true});
    }

    constexpr std::size_t hardest_kept = 40;
    std::atomic<std::size_t> next_piece{0}, done_pieces{0};
    std::atomic<std::uint64_t> checked{0}, misrounded{0}, misrounded_contracted{0}, asked_directly{0};
    std::mutex lock;
    int printed = 0;
    double largest_error = 0, largest_error_contracted = 0, smallest_distance = 1;
    std::vector<found_case> hard, hardest;
    const auto start = std::chrono::steady_clock::now();

    const auto worker = [&] {
        run::set_flush_to_zero_mode();  // as in the program
        logarithm_reference::mpfr_reference reference;
        std::vector<logarithm_reference::double_double> exponent_terms;
        for (int e = -126; e <= 127; ++e) exponent_terms.push_back(reference.exponent_term(e));
        std::vector<logarithm_reference::double_double> significand_terms(significand_piece);
        double local_error = 0, local_error_contracted = 0, local_distance = 1;
        std::vector<found_case> local_hard, local_hardest;
        std::uint64_t local_checked = 0, local_asked = 0;

        const auto check = [&](std::uint32_t bits, std::uint32_t expected, bool normal) {
            const float x = std::bit_cast<float>(bits);
            const float got = run::decimal_logarithm(x);
            const bool right = same_result(got, expected);
            const bool right_contracted =
                !check_contracted || same_result(run_contracted::decimal_logarithm(x), expected);
            ++local_checked;
            if (right && right_contracted) return;
            misrounded += !right;
            misrounded_contracted += !right_contracted;
            std::lock_guard<std::mutex> hold(lock);
            if (printed++ < 20)
                std::printf("%s%s: log10 of 0x%08X (%.9g) gave 0x%08X, expected 0x%08X\n",
                            normal ? "MISROUNDED" : "WRONG", right ? " (contracted build)" : "", bits,
                            static_cast<double>(x), std::bit_cast<std::uint32_t>(got), expected);
        };

        for (std::size_t p; (p = next_piece.fetch_add(1)) < pieces.size();) {
            const piece work = pieces[p];
            if (work.specials) {
                for (std::uint64_t i = work.first; i < std::uint64_t{work.first} + work.count; ++i) {
                    const auto bits = static_cast<std::uint32_t>(i);
                    if (bits >= smallest_normal && bits < infinity_bits) continue;  // done with the binades
                    check(bits, special_result(bits), false);
                }
            } else {
                for (std::uint32_t k = 0; k < work.count; ++k)
                    significand_terms[k] = reference.significand_term(work.first + k);
                for (int e = -126; e <= 127; ++e) {
                    for (std::uint32_t k = 0; k < work.count; ++k) {
                        const std::uint32_t bits = static_cast<std::uint32_t>(e + 127) << 23 | (work.first + k);
                        auto sum = logarithm_reference::combine(exponent_terms[e + 126], significand_terms[k]);
                        if (!sum.decided) {
                            ++local_asked;
                            sum.value = reference(bits);
                            if (sum.value.distance < 0x1p-120) sum.value = reference(bits, 256);
                        }
                        const auto& exact = sum.value;
                        const auto expected = std::bit_cast<std::uint32_t>(exact.rounded);
                        if (exact.value.head != 0) {
                            const auto error_of = [&](double y) {
                                return std::fabs((y - exact.value.head) - exact.value.tail) /
                                       std::fabs(exact.value.head);
                            };
                            local_error =
                                std::max(local_error, error_of(run::decimal_logarithm_detail::estimate(bits)));
                            if (check_contracted)
                                local_error_contracted =
                                    std::max(local_error_contracted,
                                             error_of(run_contracted::decimal_logarithm_detail::estimate(bits)));
                        }
                        local_distance = std::min(local_distance, exact.distance);
                        const found_case c{bits, expected, exact.distance};
                        if (exact.distance <= run::decimal_logarithm_detail::hard_case_distance)
                            local_hard.push_back(c);
                        if (local_hardest.size() < hardest_kept || exact.distance < local_hardest.back().distance) {
                            local_hardest.insert(std::upper_bound(local_hardest.begin(), local_hardest.end(), c,
                                                                  [](const found_case& a, const found_case& b) {
                                                                      return a.distance < b.distance;
                                                                  }),
                                                 c);
                            if (local_hardest.size() > hardest_kept) local_hardest.pop_back();
                        }
                        check(bits, expected, true);
                    }
                }
            }
            const std::size_t finished = ++done_pieces;
            if (finished % 64 == 0) {
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::lock_guard<std::mutex> hold(lock);
                std::printf("%5.1f%% done, %llu misrounded, %.0f s\n",
                            100.0 * static_cast<double>(finished) / static_cast<double>(pieces.size()),
                            static_cast<unsigned long long>(misrounded.load() + misrounded_contracted.load()), seconds);
                std::fflush(stdout);
            }
        }
        std::lock_guard<std::mutex> hold(lock);
        checked += local_checked;
        asked_directly += local_asked;
        largest_error = std::max(largest_error, local_error);
        largest_error_contracted = std::max(largest_error_contracted, local_error_contracted);
        smallest_distance = std::min(smallest_distance, local_distance);
        hard.insert(hard.end(), local_hard.begin(), local_hard.end());
        hardest.insert(hardest.end(), local_hardest.begin(), local_hardest.end());
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < thread_count; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    bool failed = misrounded.load() + misrounded_contracted.load() > 0 || checked.load() != (std::uint64_t{1} << 32);
    constexpr double u = 1.0 / 9007199254740992.0;  // 2^-53
    std::printf("arguments whose reference MPFR gave directly: %llu\n",
                static_cast<unsigned long long>(asked_directly.load()));
    std::printf("largest relative error of the estimate: %.3f x 2^-53 (contracted build: %.3f x 2^-53); bound 5.1\n",
                largest_error / u, largest_error_contracted / u);
    if (largest_error > 5.1 * u || largest_error_contracted > 5.1 * u) {
        std::printf("FAILED: the estimate's error exceeds the bound the rounding test assumes\n");
        failed = true;
    }
    std::printf("closest approach of log10 x to a midpoint: 2^%.2f |log10 x|\n", std::log2(smallest_distance));

    std::sort(hard.begin(), hard.end(),
              [](const found_case& a, const found_case& b) { return a.argument_bits < b.argument_bits; });
    const auto list = run::decimal_logarithm_detail::hard_cases();
    const bool same_list =
        std::equal(hard.begin(), hard.end(), list.begin, list.end, [](const found_case& a, const auto& b) {
            return a.argument_bits == b.argument_bits && a.logarithm_bits == b.logarithm_bits;
        });
    std::printf("hard cases (within 17 x 2^-52 of a midpoint): %zu found, %td listed in the product%s\n", hard.size(),
                list.end - list.begin, same_list ? ", the same" : ": THEY DIFFER");
    failed = failed || !same_list;

    std::sort(hardest.begin(), hardest.end(),
              [](const found_case& a, const found_case& b) { return a.distance < b.distance; });
    if (hardest.size() > hardest_kept) hardest.resize(hardest_kept);
    std::printf("the %zu hardest cases:\n", hardest.size());
    for (const auto& c : hardest) std::printf("  %s\n", describe(c).c_str());

    std::printf(
        "all %llu bit patterns on %u threads in %.0f s: %llu misrounded, "
        "%llu misrounded by the contracted build\n",
        static_cast<unsigned long long>(checked.load()), thread_count, seconds,
        static_cast<unsigned long long>(misrounded.load()),
        static_cast<unsigned long long>(misrounded_contracted.load()));
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool hard_cases_only = false;
    unsigned thread_count = std::max(1u, std::thread::hardware_concurrency());
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--hard-cases") == 0) hard_cases_only = true;
        else thread_count = static_cast<unsigned>(std::max(1, std::atoi(argv[a])));
    }
    return hard_cases_only ? print_hard_cases(thread_count) : check_everything(thread_count);
}
