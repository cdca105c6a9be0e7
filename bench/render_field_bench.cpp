// Cost of rendering one E13.5 or F13.5 field, against std::to_chars with the
// same precision alone on the same values (the digits are all render_field
// asks of to_chars; the rest is the field rules around them). Values are
// pre-generated bit patterns of finite binary32 numbers, either in the range
// the files hold (about 1e-9 to 1e13) or over the whole finite range. At the
// end one line per field and range gives render_field / to_chars.
#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fastest_runs.hpp"
#include "recio/formats/format.hpp"
#include "recio/formats/output_editing.hpp"
#include "run/fp_mode.hpp"

namespace {

constexpr std::size_t value_count = 1 << 16;

std::vector<float> make_values(bool full_range) {
    std::mt19937_64 random(full_range ? 2 : 1);
    std::vector<float> values;
    values.reserve(value_count);
    while (values.size() < value_count) {
        const auto bits = static_cast<std::uint32_t>(random());
        std::uint32_t exponent = (bits >> 23) & 0xFF;
        if (exponent == 0xFF) continue;  // finite values only
        if (!full_range) exponent = 97 + exponent % 74;
        values.push_back(std::bit_cast<float>((bits & 0x807FFFFFu) | exponent << 23));
    }
    return values;
}

const std::vector<float>& values_for(bool full_range) {
    static const std::vector<float> files = make_values(false);
    static const std::vector<float> full = make_values(true);
    return full_range ? full : files;
}

void bench_render_field(benchmark::State& state, const char* field, bool full_range) {
    const recio::format fmt(std::string("(") + field + ")");
    const recio::field_descriptor descriptor = fmt.nodes().at(0).field;
    const auto& values = values_for(full_range);
    char out[32];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(recio::render_field(descriptor, values[i], out));
        benchmark::ClobberMemory();
        i = (i + 1) & (value_count - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void bench_to_chars(benchmark::State& state, const char* field, bool full_range) {
    const bool scientific = field[0] == 'E';
    const auto format = scientific ? std::chars_format::scientific : std::chars_format::fixed;
    const int precision = scientific ? 4 : 5;  // E13.5: 5 significant digits; F13.5: 5 decimals
    const auto& values = values_for(full_range);
    char out[64];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::to_chars(out, out + sizeof out, values[i], format, precision).ptr);
        benchmark::ClobberMemory();
        i = (i + 1) & (value_count - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    run::set_flush_to_zero_mode();
    for (const char* field : {"E13.5", "F13.5"})
        for (const bool full_range : {false, true}) {
            const std::string range = full_range ? "full_range" : "file_range";
            benchmark::RegisterBenchmark(("render_field/" + std::string(field) + "/" + range).c_str(),
                                         bench_render_field, field, full_range);
            benchmark::RegisterBenchmark(("to_chars/" + std::string(field) + "/" + range).c_str(), bench_to_chars,
                                         field, full_range);
        }
    const auto times = bench_support::run_keeping_fastest(argc, argv);
    for (const char* field : {"E13.5", "F13.5"})
        for (const char* range : {"file_range", "full_range"}) {
            const std::string suffix = std::string(field) + "/" + range;
            const auto rendered = times.find("render_field/" + suffix);
            const auto digits = times.find("to_chars/" + suffix);
            if (rendered == times.end() || digits == times.end()) continue;
            std::printf("ratio render_field/to_chars %s %s: %.3f (limit 1.25)\n", field, range,
                        rendered->second / digits->second);
        }
    benchmark::Shutdown();
}
