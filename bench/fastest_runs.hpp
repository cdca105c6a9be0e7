// For the benchmarks that end with ratios of two ways of doing one thing:
// runs the registered benchmarks (five repetitions unless the command line
// says otherwise) and keeps the fastest repetition of each, the figure least
// disturbed by other work on the machine.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench_support {

class fastest_run_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.function_name;
            const double time = run.GetAdjustedRealTime();
            const auto it = times.find(name);
            if (it == times.end() || time < it->second) times[name] = time;
        }
    }
    std::map<std::string, double> times;  // benchmark name -> fastest real time
};

// Initializes Google Benchmark from the command line, runs every registered
// benchmark and returns the fastest time of each by name.
inline std::map<std::string, double> run_keeping_fastest(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    bool repetitions_given = false;
    for (int i = 1; i < argc; ++i) repetitions_given |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!repetitions_given) arguments.push_back(repetitions.data());
    int argument_count = static_cast<int>(arguments.size());
    benchmark::Initialize(&argument_count, arguments.data());
    fastest_run_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter.times;
}

}  // namespace bench_support
