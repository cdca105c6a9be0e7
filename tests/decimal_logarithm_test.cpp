// The run's decimal logarithm against MPFR: the special arguments, exact
// powers of ten, every binade for a few thousand significands (about six
// million arguments), the hardest cases of the exhaustive run and the
// product's whole hard-case list; and a whole run whose column masses and ion
// sums print digits that the correctly rounded logarithm decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/logarithm_reference.hpp"
#include "support/process_runner.hpp"
#include "run/decimal_logarithm.hpp"
#include "run/fp_mode.hpp"

namespace {

using logarithm_reference::double_double;

std::uint32_t bits_of(float x) { return std::bit_cast<std::uint32_t>(x); }
float float_of(std::uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(DecimalLogarithm, SpecialArguments) {
    constexpr std::uint32_t minus_infinity = 0xFF800000u;
    constexpr std::uint32_t nan = 0x7FC00000u;  // any NaN
    struct special {
        std::uint32_t argument, result;
        const char* what;
    };
    const special cases[] = {
        {0x00000000u, minus_infinity, "+0"},
        {0x80000000u, minus_infinity, "-0"},
        {0x00000001u, minus_infinity, "smallest subnormal, taken as zero"},
        {0x007FFFFFu, minus_infinity, "largest subnormal"},
        {0x80000001u, minus_infinity, "negative subnormal, taken as -0"},
        {0x807FFFFFu, minus_infinity, "largest negative subnormal"},
        {0x7F800000u, 0x7F800000u, "+Infinity"},
        {0xFF800000u, nan, "-Infinity"},
        {0x7FC00000u, nan, "quiet NaN"},
        {0x7F800001u, nan, "signalling NaN"},
        {0xFFC00000u, nan, "negative NaN"},
        {0x80800000u, nan, "-FLT_MIN"},
        {0xBF800000u, nan, "-1"},
        {0xFF7FFFFFu, nan, "-FLT_MAX"},
        {0x3F800000u, 0x00000000u, "1 gives +0"},
        {0x00800000u, 0xC217B818u, "FLT_MIN: -37.9297714"},
        {0x7F7FFFFFu, 0x421A209Bu, "FLT_MAX: 38.5318909"},
    };
    // In the default floating-point mode, then in the program's.
    for (bool flush : {false, true}) {
        if (flush) run::set_flush_to_zero_mode();
        for (const auto& c : cases) {
            const float got = run::decimal_logarithm(float_of(c.argument));
            if (c.result == nan) EXPECT_TRUE(std::isnan(got)) << c.what;
            else EXPECT_EQ(bits_of(got), c.result) << c.what << ": got " << got;
        }
    }
}

TEST(DecimalLogarithm, ExactPowersOfTenGiveIntegers) {
    float power = 1.0f;
    for (int exponent = 0; exponent <= 10; ++exponent, power *= 10.0f)  // exact up to 10^10
        EXPECT_EQ(run::decimal_logarithm(power), static_cast<float>(exponent)) << "10^" << exponent;
}

// Every binade for each of a set of significands: 2^23 k in [0, 2^23) gives
// x = 2^e (1 + k 2^-23) for e = -126..127. The set: 2^14 random
// significands, and the 2^12 at each end of the binade (around 1, the
// arguments whose logarithm is tiny and whose reduction is in its first and
// last interval).
TEST(DecimalLogarithm, SampledArgumentsInEveryBinadeMatchMpfr) {
    run::set_flush_to_zero_mode();  // as in the program
    std::vector<std::uint32_t> significands;
    for (std::uint32_t k = 0; k < (1u << 12); ++k) {
        significands.push_back(k);
        significands.push_back((1u << 23) - 1 - k);
    }
    std::mt19937 random(0x10610F);
    for (int i = 0; i < (1 << 14); ++i) significands.push_back(random() & 0x7FFFFFu);

    logarithm_reference::mpfr_reference reference;
    std::vector<double_double> exponent_terms;
    for (int e = -126; e <= 127; ++e) exponent_terms.push_back(reference.exponent_term(e));
    constexpr double u = 0x1p-53;
    double largest_error = 0;
    std::uint64_t checked = 0, wrong = 0;
    for (const std::uint32_t k : significands) {
        const double_double significand_term = reference.significand_term(k);
        for (int e = -126; e <= 127; ++e) {
            const std::uint32_t bits = static_cast<std::uint32_t>(e + 127) << 23 | k;
            auto sum = logarithm_reference::combine(exponent_terms[e + 126], significand_term);
            if (!sum.decided) sum.value = reference(bits);
            const float got = run::decimal_logarithm(float_of(bits));
            ++checked;
            if (bits_of(got) != bits_of(sum.value.rounded) && wrong++ < 10)
                ADD_FAILURE() << "log10 of 0x" << std::hex << bits << " gave 0x" << bits_of(got) << ", expected 0x"
                              << bits_of(sum.value.rounded);
            if (sum.value.value.head != 0) {
                const double y = run::decimal_logarithm_detail::estimate(bits);
                largest_error = std::max(largest_error, std::fabs((y - sum.value.value.head) - sum.value.value.tail) /
                                                            std::fabs(sum.value.value.head));
            }
        }
    }
    EXPECT_EQ(wrong, 0u) << "of " << checked;
    EXPECT_EQ(checked, significands.size() * 254);
    // The rounding test relies on this bound (decimal_logarithm.cpp, step 4).
    EXPECT_LE(largest_error, 5.1 * u) << largest_error / u << " x 2^-53";
}

// The arguments whose logarithm comes closest to a midpoint between two
// binary32 values, from the exhaustive run; each is also checked against MPFR
// here, so the table cannot be wrong silently.
struct hard_case {
    std::uint32_t argument, logarithm;
    double distance;  // from the midpoint, in 2^-52 |log10 x|
};
const hard_case hardest_cases[] = {
    {0x62A6C1DDu, 0x41A97EECu, 0.070},  // 1.53806442e+21 -> 21.1869736
    {0x610567E4u, 0x41A17EECu, 0.073},  // 1.53806442e+20 -> 20.1869736
    {0x45BDEDC8u, 0x407228D0u, 0.168},  // 6077.72266 -> 3.783741
    {0x0EFEEE7Au, 0xC1E99D23u, 0.229},  // 6.28454789e-30 -> -29.2017269
    {0x120B93DCu, 0xC1DAD957u, 0.429},  // 4.40429171e-28 -> -27.356123
    {0x604DF02Cu, 0x419E3014u, 0.435},  // 5.93576366e+19 -> 19.7734756
    {0x13AE78D3u, 0xC1D2D957u, 0.446},  // 4.40429171e-27 -> -26.356123
    {0x6F592C3Cu, 0x41E69E9Cu, 0.487},  // 6.72117232e+28 -> 28.827446
    {0x427A28E9u, 0x3FE5E87Du, 0.633},  // 62.5399513 -> 1.79615748
    {0x2F149212u, 0xC11DE885u, 0.646},  // 1.35124162e-10 -> -9.86926746
    {0x0E10C607u, 0xC1EDFCE8u, 0.728},  // 1.78447171e-30 -> -29.7484894
    {0x65903D25u, 0x41B770F4u, 0.760},  // 8.51435864e+22 -> 22.9301529
    {0x0A4D4CE8u, 0xC2000527u, 0.955},  // 9.88485542e-33 -> -32.0050316
    {0x2B1B73F9u, 0xC144201Du, 1.054},  // 5.52280064e-13 -> -12.2578402
    {0x4DFF4DDCu, 0x410BA8B4u, 1.070},  // 535411584 -> 8.72868729
    {0x43079CCEu, 0x40087799u, 1.084},  // 135.612518 -> 2.13229966
    {0x56F8C876u, 0x41622D04u, 1.391},  // 1.36769928e+14 -> 14.1359901
    {0x262CA79Au, 0xC1738F9Cu, 1.564},  // 5.990163e-16 -> -15.2225609
    {0x5D610FE9u, 0x41900C01u, 1.743},  // 1.01358981e+18 -> 18.0058613
    {0x10B88AECu, 0xC1E11A7Du, 1.846},  // 7.27892463e-29 -> -28.1379337
    {0x1266ADA7u, 0xC1D91A7Du, 1.914},  // 7.27892463e-28 -> -27.1379337
    {0x7F6362E7u, 0x4219EBE5u, 2.024},  // 3.02248285e+38 -> 38.4803658
    {0x0225F259u, 0xC213A7DEu, 2.052},  // 1.21918359e-37 -> -36.9139328
    {0x15964DC5u, 0xC1C9BBEDu, 2.136},  // 6.07072162e-26 -> -25.2167606
    {0x63CE2F36u, 0x41AF0CB5u, 2.172},  // 7.60686237e+21 -> 21.8812046
    {0x0AB667DDu, 0xC1FE0AF5u, 2.358},  // 1.75650315e-32 -> -31.7553501
    {0x64A97E0Fu, 0x41B32F6Eu, 2.400},  // 2.50126658e+22 -> 22.398159
    {0x1EAC122Fu, 0xC19DEA75u, 2.445},  // 1.82187289e-20 -> -19.739481
    {0x2846C871u, 0xC15F50DCu, 2.453},  // 1.10346717e-14 -> -13.9572411
    {0x1944E975u, 0xC1B7F01Fu, 2.495},  // 1.01801088e-23 -> -22.9922466
    {0x6307980Cu, 0x41AB2F6Eu, 2.513},  // 2.50126658e+21 -> 21.398159
    {0x5F3315A3u, 0x4198E2CBu, 2.685},  // 1.29043995e+19 -> 19.1107388
    {0x33B5EBFCu, 0xC0E24E31u, 2.858},  // 8.47139461e-08 -> -7.07204485
    {0x73CB20D6u, 0x41FC0FBAu, 2.969},  // 3.21869584e+31 -> 31.507679
    {0x65716A23u, 0x41B6D28Au, 3.008},  // 7.12530125e+22 -> 22.8528023
    {0x058ECD6Au, 0xC20B7CE1u, 3.087},  // 1.3429073e-35 -> -34.8719521
    {0x63BF4495u, 0x41AEC9EAu, 3.090},  // 7.05653995e+21 -> 21.8485909
    {0x499271D9u, 0x40C287B1u, 3.107},  // 1199675.12 -> 6.07906389
    {0x711016A5u, 0x41EED3BDu, 3.123},  // 7.13491472e+29 -> 29.8533878
    {0x356366FBu, 0xC0C24E31u, 3.329},  // 8.47139461e-07 -> -6.07204485
};

TEST(DecimalLogarithm, HardestCasesMatchMpfr) {
    logarithm_reference::mpfr_reference reference;
    for (bool flush : {false, true}) {
        if (flush) run::set_flush_to_zero_mode();
        for (const auto& c : hardest_cases) {
            const auto exact = reference(c.argument);
            EXPECT_EQ(bits_of(exact.rounded), c.logarithm) << std::hex << c.argument;
            EXPECT_NEAR(exact.distance * 0x1p52, c.distance, 0.0005) << std::hex << c.argument;
            EXPECT_EQ(bits_of(run::decimal_logarithm(float_of(c.argument))), c.logarithm)
                << "log10 of 0x" << std::hex << c.argument;
        }
    }
}

// The product's list of the arguments its estimate cannot round, checked
// entry by entry against MPFR: sorted, correct, and each truly within the
// list's distance of a midpoint.
TEST(DecimalLogarithm, HardCaseListMatchesMpfr) {
    logarithm_reference::mpfr_reference reference;
    const auto list = run::decimal_logarithm_detail::hard_cases();
    ASSERT_GT(list.end - list.begin, 0);
    std::uint32_t previous = 0;
    for (const auto* entry = list.begin; entry != list.end; ++entry) {
        EXPECT_GT(entry->argument_bits, previous);
        previous = entry->argument_bits;
        const auto exact = reference(entry->argument_bits);
        EXPECT_EQ(bits_of(exact.rounded), entry->logarithm_bits) << std::hex << entry->argument_bits;
        EXPECT_LE(exact.distance, run::decimal_logarithm_detail::hard_case_distance)
            << std::hex << entry->argument_bits;
        EXPECT_EQ(bits_of(run::decimal_logarithm(float_of(entry->argument_bits))), entry->logarithm_bits);
    }
    for (const auto& c : hardest_cases) {
        const auto* found =
            std::find_if(list.begin, list.end, [&](const auto& entry) { return entry.argument_bits == c.argument; });
        EXPECT_NE(found, list.end) << std::hex << c.argument << " is not in the product's list";
    }
}

// A whole run on the minimal example with a column mass and an ion sum whose
// printed digits a logarithm one unit in the last place off would change:
// log10(0.776095212) = -0.1100849961..., rounded -0.110084996 (F13.5
// -0.11008; the binary32 value above it would print -0.11009);
// log10(0.381460875) = -0.4185499854..., rounded -0.418549985 (F10.4
// -0.4185; one unit further, -0.418550014, prints -0.4186);
// log10(2.69447872e8) = 8.4304747580..., rounded 8.43047428 (F13.5 8.43047;
// the binary32 value above, 8.43047523, which a library with another
// evaluation order can give, prints 8.43048).
TEST(DecimalLogarithm, WholeRunPrintsTheCorrectlyRoundedDigits) {
    using test_support::read_source_file;
    std::map<std::string, std::string> files;
    for (const char* name : {"depsiu3ions.inp", "dep.dat"})
        files[name] = read_source_file(std::string("examples/minimal/input/") + name);
    files["model.dat"] = test_support::lines(
        {"model", "", "", "", "1 5000.0 1.0 1.0E14 1.0E13 0.776095212", "2 6000.0 2.0 2.0E14 2.0E13 2.69447872E+08"});
    // Ion 2 (levels SI2 2P and SI2 4P) sums to 0.381460875 at depth 1.
    std::string& departures = files["dep.dat"];
    departures.replace(departures.find("1 5.0E12 1.00"), 13, "1 0.381460875 1.00");
    departures.replace(departures.find("1 1.0E8 0.50"), 12, "1 0 0.50");

    const auto result = test_support::run_in_directory(files);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::string& population = result.files.at("pop.dat");
    EXPECT_NE(population.find("  0.95000E+00     -0.11008\n"), std::string::npos) << population;
    EXPECT_NE(population.find("  0.95000E+00      8.43047\n"), std::string::npos) << population;
    const std::string& ions = result.files.at("ion.dat");
    const std::string depth_1 = ions.substr(ions.find('\n') + 1, 71);
    EXPECT_EQ(depth_1.substr(0, 10), "   -0.1101");
    EXPECT_EQ(depth_1.substr(20, 10), "   -0.4185") << ions;  // Si 2 NLTE
    EXPECT_EQ(depth_1.substr(50, 10), "   -0.4185") << ions;  // Si 2 LTE (departure coefficient 1)
    const std::string depth_2 = ions.substr(ions.find('\n') + 72, 71);
    EXPECT_EQ(depth_2.substr(0, 10), "    8.4305") << ions;
}

}  // namespace
