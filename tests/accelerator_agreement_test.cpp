// The program with its accelerators and its build without them, run on the
// same working directories: every file, the console, the diagnostics, the
// exit status and the system calls that touch the files must be the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/generated_inputs.hpp"
#include "support/process_runner.hpp"
#include "support/sanitizer.hpp"

namespace {

namespace fs = std::filesystem;
using file_map = std::map<std::string, std::string>;
using test_support::process_options;
using test_support::process_result;
using test_support::read_source_file;
using test_support::run_in_directory;

constexpr const char* strace_program = "/usr/bin/strace";
constexpr const char* trace_name = "system-calls.trace";

// The text with the run's working directory taken out, so that two runs in
// two directories compare.
std::string without_directory(const process_result& result, std::string text) {
    const std::string directory = fs::canonical(result.directory).string();
    for (std::size_t at; (at = text.find(directory)) != std::string::npos;) text.replace(at, directory.size(), "<dir>");
    return text;
}

// The file calls of the trace (no buffer contents: -s 0).
std::string file_calls(const process_result& result) {
    const auto found = result.files.find(trace_name);
    if (found == result.files.end()) return "<no trace>";
    return without_directory(result, found->second);
}

process_result run_traced(const file_map& files, const std::string& program, bool traced) {
    process_options options;
    options.program = program;
    if (traced) {
        options.program = strace_program;
        options.arguments = {"-qq", "-s", "0", "-o", trace_name, "-e",
                             "trace=openat,read,write,lseek,ftruncate,close,fstat,newfstatat", program};
    }
    return run_in_directory(files, options);
}

// Returns the exit status both runs had.
int expect_agreement(const std::string& what, const file_map& files) {
    SCOPED_TRACE(what);
    // The sanitizers' runtime reads files of its own and cannot run under
    // ptrace: their builds compare everything but the system calls.
    const bool traced = !test_support::under_sanitizer && fs::exists(strace_program);
    const process_result with = run_traced(files, DEPCONV_BINARY, traced);
    const process_result without = run_traced(files, DEPCONV_BINARY_WITHOUT_ACCELERATORS, traced);
    EXPECT_EQ(with.exit_status, without.exit_status);
    EXPECT_EQ(with.standard_output, without.standard_output);
    EXPECT_EQ(without_directory(with, with.standard_error), without_directory(without, without.standard_error));
    file_map with_files = with.files, without_files = without.files;
    with_files.erase(trace_name);
    without_files.erase(trace_name);
    EXPECT_EQ(with_files.size(), without_files.size());
    for (const auto& [name, content] : with_files) {
        const auto other = without_files.find(name);
        if (other == without_files.end()) {
            ADD_FAILURE() << name << " only with the accelerators";
            continue;
        }
        EXPECT_TRUE(content == other->second) << name << " differs";
    }
    if (traced) {
        EXPECT_EQ(file_calls(with), file_calls(without));
    }
    return with.exit_status;
}

file_map directory_of_sources(const std::string& directory, const std::vector<std::string>& names) {
    file_map files;
    for (const std::string& name : names) files[name] = read_source_file(directory + "/" + name);
    return files;
}

std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(AcceleratorAgreement, TheExamples) {
    expect_agreement("minimal", directory_of_sources("examples/minimal/input", {"depsiu3ions.inp", "dep.dat", "model.dat"}));
    const file_map silicon = directory_of_sources(
        "examples/silicon/input", {"depsiu3ions.inp", "dep_t4500g150.dat", "dep_t5780g444.dat", "model_t4500g150.dat",
                                   "model_t5780g444.dat"});
    expect_agreement("silicon", silicon);
    file_map crlf;
    for (const auto& [name, content] : silicon) crlf[name] = with_crlf(content);
    expect_agreement("silicon with CR LF line ends", crlf);
}

TEST(AcceleratorAgreement, LargeGeneratedRuns) {
    test_support::atom_shape shape;
    shape.ion_levels = {60, 60, 40};
    shape.lines = 200;
    shape.file_sets = {test_support::file_set_names{}, test_support::file_set_names{"dep.dat", "model.dat", "pop2.dat", "ion2.dat"}};
    const int depths = test_support::under_sanitizer ? 30 : 120;
    EXPECT_EQ(expect_agreement("three ions, two file sets", test_support::generated_run(shape, depths)), 0);
}

TEST(AcceleratorAgreement, DepartureFilesOfMixedLayouts) {
    // Depth records that change their layout from record to record, values
    // the short decimal path refuses, and a failure part way through.
    file_map files = directory_of_sources("examples/minimal/input", {"depsiu3ions.inp"});
    files["model.dat"] = test_support::model_file(12);
    const std::string names[] = {"SI1 3P", "SI1 1D", "SI2 2P", "SI2 4P", "SI3 1S"};
    const std::vector<std::string> depth_values = {
        "0.1234567E+10 0.9876543",  "1.5e10 1.0",      "  2.25E+09   0.5  ",  "3.0D+08,0.25",
        "4*1.0",                    "1.0E10 1.0/",     "12345678.9 1.00000001", "0.1e-30 1e30",
        "-0.0 +0.0",                "1.0E+10\t0.75",   "1.0E10 0.9 extra",   ".5E+10 .5"};
    std::string departure = "12\n";
    for (const std::string& name : names) {
        departure += " " + name + "\n";
        for (std::size_t depth = 1; depth <= depth_values.size(); ++depth)
            departure += std::to_string(depth) + " " + depth_values[(depth + name.size()) % depth_values.size()] + "\n";
    }
    files["dep.dat"] = departure;
    EXPECT_EQ(expect_agreement("mixed layouts", files), 0);
    const std::size_t half = departure.find('\n', departure.size() / 2) + 1;
    files["dep.dat"] = departure.substr(0, half) + "7 1.0E10 0.9x\n" + departure.substr(half);
    EXPECT_EQ(expect_agreement("syntax failure", files), 59);
    files["dep.dat"] = departure.substr(0, departure.size() / 3);
    EXPECT_EQ(expect_agreement("end of file", files), 24);
}

}  // namespace
