// Free-form reading of departure-file depth records ("   1   0.42242E+02   0.453232",
// three reals per statement) through a real unit table from a file in
// memory (/dev/shm when there is one). items_per_second counts values.
// Beside it: the same records from a record source in memory (the reader
// alone) and the values converted by fast_float's from_chars alone (the
// floor), and by std::from_chars where the standard library has it. The
// "long_digits" variants write every value with ten significant digits,
// which the reader's short path leaves to from_chars.
#include <benchmark/benchmark.h>
#include <fast_float/fast_float.h>

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "recio/free_form/free_form.hpp"
#include "run/fp_mode.hpp"

namespace {

constexpr int record_count = 1 << 20;

// Depth index, population and departure coefficient, in the layouts the
// departure files use (E-format populations, F-format coefficients), with
// some records in the "1  2.5E+03  0.98" spelling.
std::vector<std::string> make_records(bool long_digits) {
    std::mt19937_64 random(7);
    std::vector<std::string> records;
    records.reserve(record_count);
    char line[96];
    for (int k = 0; k < record_count; ++k) {
        const double mantissa = 0.1 + 0.9 * std::uniform_real_distribution<double>()(random);
        const int exponent = static_cast<int>(random() % 30) - 5;
        const double coefficient = 2.0 * std::uniform_real_distribution<double>()(random);
        const int depth = k % 120 + 1;
        if (long_digits)
            std::snprintf(line, sizeof line, "%4d   %.9fE%+03d   %.9f", depth, mantissa, exponent, coefficient);
        else if (k % 4 == 3)
            std::snprintf(line, sizeof line, "%d  %.1fE%+03d  %.2f", depth, mantissa * 10, exponent, coefficient);
        else std::snprintf(line, sizeof line, "%4d   %.5fE%+03d   %.6f", depth, mantissa, exponent, coefficient);
        records.emplace_back(line);
    }
    return records;
}

const std::vector<std::string>& records(bool long_digits = false) {
    static const std::vector<std::string> all = make_records(false);
    static const std::vector<std::string> long_all = make_records(true);
    return long_digits ? long_all : all;
}

std::string departure_file_path() {
    static const std::string path = [] {
        const std::filesystem::path directory =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        const std::string name = (directory / ("depconv-read-free-" + std::to_string(::getpid()))).string();
        std::ofstream out(name, std::ios::binary);
        for (const auto& r : records()) out << r << '\n';
        return name;
    }();
    return path;
}

void read_free_unit_table(benchmark::State& state) {
    run::set_flush_to_zero_mode();
    const std::string path = departure_file_path();
    recio::unit_table units;
    units.open_unit(2, path, recio::open_status::old);
    float first = 0, population = 0, coefficient = 0;
    int left = record_count;
    for (auto _ : state) {
        recio::read_free(units, 2, {first, population, coefficient});
        benchmark::DoNotOptimize(population);
        benchmark::DoNotOptimize(coefficient);
        if (--left == 0) {
            state.PauseTiming();
            units.close_unit(2);
            units.open_unit(2, path, recio::open_status::old);
            left = record_count;
            state.ResumeTiming();
        }
    }
    units.close_unit(2);
    state.SetItemsProcessed(3 * state.iterations());
}
BENCHMARK(read_free_unit_table);

// The reader alone: records handed out from memory.
class vector_source final : public recio::record_source {
public:
    explicit vector_source(bool long_digits = false) : records_(records(long_digits)) {}
    std::string_view read_record() override {
        if (next_ == records_.size()) next_ = 0;
        return records_[next_++];
    }
    bool read_record_or_end(std::string_view& record) override {
        record = read_record();
        return true;
    }

private:
    void stop(int) override { std::abort(); }
    const std::vector<std::string>& records_;
    std::size_t next_ = 0;
};

void read_free_memory(benchmark::State& state, bool long_digits) {
    run::set_flush_to_zero_mode();
    vector_source source(long_digits);
    float first = 0, population = 0, coefficient = 0;
    for (auto _ : state) {
        recio::read_free(source, {first, population, coefficient});
        benchmark::DoNotOptimize(population);
        benchmark::DoNotOptimize(coefficient);
    }
    state.SetItemsProcessed(3 * state.iterations());
}
BENCHMARK_CAPTURE(read_free_memory, , false);
BENCHMARK_CAPTURE(read_free_memory, long_digits, true);

// The floor: from_chars on the three tokens, already split.
template <class Converter>
void from_chars_only(benchmark::State& state, bool long_digits, Converter convert) {
    std::vector<std::string> tokens;
    for (std::size_t k = 0; k < 65536; ++k) {
        const std::string& r = records(long_digits)[k];
        std::size_t i = 0;
        while (i < r.size()) {
            while (i < r.size() && r[i] == ' ') ++i;
            const std::size_t start = i;
            while (i < r.size() && r[i] != ' ') ++i;
            if (i > start) tokens.push_back(r.substr(start, i - start));
        }
    }
    std::size_t i = 0;
    for (auto _ : state) {
        float value;
        const std::string& t = tokens[i];
        convert(t.data(), t.data() + t.size(), value);
        benchmark::DoNotOptimize(value);
        if (++i == tokens.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
const auto fast_float_from_chars = [](const char* first, const char* last, float& value) {
    fast_float::from_chars(first, last, value);
};
BENCHMARK_CAPTURE(from_chars_only, fast_float, false, fast_float_from_chars);
BENCHMARK_CAPTURE(from_chars_only, fast_float / long_digits, true, fast_float_from_chars);
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
const auto std_from_chars = [](const char* first, const char* last, float& value) {
    std::from_chars(first, last, value);
};
BENCHMARK_CAPTURE(from_chars_only, std, false, std_from_chars);
BENCHMARK_CAPTURE(from_chars_only, std / long_digits, true, std_from_chars);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(departure_file_path());
}
