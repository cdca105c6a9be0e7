// Cost of the run's decimal logarithm against the C library's log10f on the
// same values: either the range the files hold (column masses and ion sums,
// about 1e-9 to 1e20) or every positive normal binary32 value. "throughput"
// takes the logarithms of independent values, as the model file and the ion
// table do; "latency" feeds each result into the next argument. At the end
// one line per range and kind gives decimal_logarithm / log10f.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fastest_runs.hpp"
#include "run/decimal_logarithm.hpp"
#include "run/fp_mode.hpp"

namespace {

constexpr std::size_t value_count = 1 << 12;

std::vector<float> make_values(bool full_range) {
    std::mt19937_64 random(full_range ? 4 : 3);
    std::vector<float> values;
    values.reserve(value_count);
    while (values.size() < value_count) {
        const auto bits = static_cast<std::uint32_t>(random());
        std::uint32_t exponent = (bits >> 23) & 0xFF;
        if (exponent == 0 || exponent == 0xFF) continue;  // positive normal values only
        if (!full_range) exponent = 97 + exponent % 70;   // 2^-30 .. 2^39
        values.push_back(std::bit_cast<float>((bits & 0x007FFFFFu) | exponent << 23));
    }
    return values;
}

const std::vector<float>& values_for(bool full_range) {
    static const std::vector<float> files = make_values(false);
    static const std::vector<float> full = make_values(true);
    return full_range ? full : files;
}

float library_log10(float x) { return log10f(x); }

template <float (*logarithm)(float)>
void throughput(benchmark::State& state, bool full_range) {
    const auto& values = values_for(full_range);
    for (auto _ : state) {
        float sum = 0;
        for (const float x : values) sum += logarithm(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(value_count));
}

// Each argument depends on the previous result (through a bit that does not
// change the argument's range), so the calls cannot overlap.
template <float (*logarithm)(float)>
void latency(benchmark::State& state, bool full_range) {
    const auto& values = values_for(full_range);
    for (auto _ : state) {
        std::uint32_t carry = 0;
        for (const float x : values) {
            const float y = logarithm(std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) ^ carry));
            carry = std::bit_cast<std::uint32_t>(y) & 1u;
        }
        benchmark::DoNotOptimize(carry);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(value_count));
}

}  // namespace

int main(int argc, char** argv) {
    run::set_flush_to_zero_mode();
    for (const bool full_range : {false, true}) {
        const std::string range = full_range ? "full_range" : "file_range";
        benchmark::RegisterBenchmark(("decimal_logarithm/throughput/" + range).c_str(),
                                     throughput<run::decimal_logarithm>, full_range);
        benchmark::RegisterBenchmark(("log10f/throughput/" + range).c_str(), throughput<library_log10>, full_range);
        benchmark::RegisterBenchmark(("decimal_logarithm/latency/" + range).c_str(), latency<run::decimal_logarithm>,
                                     full_range);
        benchmark::RegisterBenchmark(("log10f/latency/" + range).c_str(), latency<library_log10>, full_range);
    }
    const auto times = bench_support::run_keeping_fastest(argc, argv);
    for (const char* kind : {"throughput", "latency"})
        for (const char* range : {"file_range", "full_range"}) {
            const std::string suffix = std::string(kind) + "/" + range;
            const auto ours = times.find("decimal_logarithm/" + suffix);
            const auto library = times.find("log10f/" + suffix);
            if (ours == times.end() || library == times.end()) continue;
            std::printf("ratio decimal_logarithm/log10f %s %s: %.3f (limit 1.0)\n", kind, range,
                        ours->second / library->second);
        }
    benchmark::Shutdown();
}
