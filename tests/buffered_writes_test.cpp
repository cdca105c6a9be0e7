// depconv --buffered as a process: the records of each output file leave in
// groups (one write per 64 KiB of each unit, and where a console line or a
// diagnostic or a close comes first), the files are those of the default mode, and an ending signal
// writes the gathered records before the process ends. The rest of the
// suite's process tests run a third time with --buffered (.../buffered) and
// check the same bytes, diagnostics and exit statuses as the default mode.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "recio/units/units.hpp"
#include "support/generated_inputs.hpp"
#include "support/process_runner.hpp"
#include "support/sanitizer.hpp"

namespace {

using test_support::atom_shape;
using test_support::file_set_names;
using test_support::process_options;
using test_support::process_result;
using test_support::run_in_directory;

// One write(2) of a trace: its descriptor and the bytes it took.
struct traced_write {
    int descriptor;
    long bytes;
};

std::vector<traced_write> writes_of(const std::string& trace) {
    std::vector<traced_write> result;
    const std::regex write_call(R"(^(?:\d+ +)?write\((\d+), .*\) += (-?\d+))");
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, write_call)) result.push_back({std::stoi(m[1]), std::stol(m[2])});
    }
    return result;
}

// A run of two file sets of 60 levels, 120 depths and 40 lines under strace,
// with or without --buffered.
process_result traced_run(bool buffered) {
    atom_shape shape;
    shape.ion_levels = {30, 30};
    shape.lines = 40;
    file_set_names first;
    first.population = "pop1.dat";
    first.ion_table = "ion1.dat";
    file_set_names second;
    second.population = "pop2.dat";
    second.ion_table = "ion2.dat";
    shape.file_sets = {first, second};
    process_options options;
    options.program = "/usr/bin/strace";
    options.arguments = {"-o", "trace.log", "-e", "trace=write", "-s", "0", test_support::depconv_program()};
    if (buffered) options.arguments.push_back("--buffered");
    return run_in_directory(test_support::generated_run(shape, 120), options);
}

TEST(BufferedWrites, OneWritePerGroupOfRecordsAndTheSameFiles) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
    if (test_support::under_sanitizer) GTEST_SKIP() << "the sanitizer's runtime cannot run traced";
    process_result plain = traced_run(false);
    process_result buffered = traced_run(true);
    ASSERT_EQ(plain.exit_status, 0) << plain.standard_error;
    ASSERT_EQ(buffered.exit_status, 0) << buffered.standard_error;
    EXPECT_EQ(buffered.standard_output, plain.standard_output);
    const auto anonymous = [](std::string text, const process_result& result) {
        const std::string directory = result.directory.string();
        for (std::size_t at; (at = text.find(directory)) != std::string::npos;)
            text.replace(at, directory.size(), "<dir>");
        return text;
    };
    EXPECT_EQ(anonymous(buffered.standard_error, buffered), anonymous(plain.standard_error, plain));
    const std::string plain_trace = plain.files.at("trace.log");
    const std::string buffered_trace = buffered.files.at("trace.log");
    plain.files.erase("trace.log");
    buffered.files.erase("trace.log");
    EXPECT_EQ(buffered.files, plain.files);

    // The default mode writes one record per write: per descriptor, its
    // bytes and writes.
    std::map<int, long> bytes;
    std::map<int, long> plain_writes_to;
    long plain_writes = 0;
    for (const traced_write& w : writes_of(plain_trace)) {
        ASSERT_GT(w.bytes, 0);
        bytes[w.descriptor] += w.bytes;
        ++plain_writes_to[w.descriptor];
        ++plain_writes;
    }
    // Buffered: the same bytes per descriptor; on the console and standard
    // error one write per line as before. Every output unit gathers at once,
    // so a file's records leave in writes of 64 KiB, but where a console
    // line or a diagnostic comes first (each may cut every unit's group
    // short), or a unit is closed (which writes its own records and, in
    // order before them, any other unit's). The files of both file sets
    // share descriptors, each connection counted.
    const long lines = plain_writes_to[1] + plain_writes_to[2];
    std::map<int, long> buffered_bytes;
    std::map<int, long> buffered_writes;
    for (const traced_write& w : writes_of(buffered_trace)) {
        ASSERT_GT(w.bytes, 0);
        buffered_bytes[w.descriptor] += w.bytes;
        ++buffered_writes[w.descriptor];
    }
    EXPECT_EQ(buffered_bytes, bytes);
    const long connections = 5;  // comp.lst, and per file set its population file and ion table
    const long closes = 4;
    long total = 0;
    for (const auto& [descriptor, count] : buffered_writes) {
        SCOPED_TRACE("descriptor " + std::to_string(descriptor));
        const long groups = (bytes[descriptor] + 65535) / 65536;
        if (descriptor <= 2) EXPECT_EQ(count, plain_writes_to[descriptor]);
        else EXPECT_LE(count, groups + connections + lines + closes);
        total += count;
    }
    // Console lines and diagnostics apart, the run's records take about one
    // write per 64 KiB of each file.
    long file_bytes = 0;
    for (const auto& [descriptor, n] : bytes)
        if (descriptor > 2) file_bytes += n;
    EXPECT_LE(total - lines, file_bytes / 65536 + 3 * (connections + lines + closes))
        << total << " writes buffered, " << plain_writes << " one per record";
}

// The maximum case, the layout of the grids (400 levels of 120 depths):
// per file set the listing and the population file take turns at every
// level, and 300 diagnostics 63 come in between. Each diagnostic writes
// every unit's gathered records first, nothing else does but a 64 KiB
// buffer and the closes.
TEST(BufferedWrites, TurnsBetweenUnitsCostNoWrites) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
    if (test_support::under_sanitizer) GTEST_SKIP() << "the sanitizer's runtime cannot run traced";
    atom_shape shape;
    shape.ion_levels = {100, 100};
    shape.lines = 300;
    process_options options;
    options.program = "/usr/bin/strace";
    options.arguments = {"-o",        "trace.log", "-e", "trace=write", "-s", "0", test_support::depconv_program(),
                         "--buffered"};
    const process_result result = run_in_directory(test_support::generated_run(shape, 120), options);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    std::map<int, long> bytes;
    std::map<int, long> writes;
    for (const traced_write& w : writes_of(result.files.at("trace.log"))) {
        bytes[w.descriptor] += w.bytes;
        ++writes[w.descriptor];
    }
    const long lines = writes[1] + writes[2];
    for (const auto& [descriptor, count] : writes) {
        if (descriptor <= 2) continue;
        SCOPED_TRACE("descriptor " + std::to_string(descriptor));
        // One connection each (listing, population file, ion table); the
        // closes of the other two may each write once more.
        EXPECT_LE(count, (bytes[descriptor] + 65535) / 65536 + lines + 2);
    }
    // The 200 levels alternate between the listing and the population file:
    // gathered one unit at a time they would cost a write at every turn.
    long file_writes = 0;
    for (const auto& [descriptor, count] : writes)
        if (descriptor > 2) file_writes += count;
    EXPECT_LT(file_writes, 200) << file_writes << " writes to the files, " << lines << " console and diagnostic lines";
}

TEST(BufferedWrites, AnEndingSignalWritesTheGatheredRecords) {
    // The departure file is a FIFO nobody writes: the run waits on its first
    // read, after the listing has taken the control file's echo (its last
    // records after the last console line, so gathered in the buffered run).
    // SIGTERM ends it; the buffered run's handler writes them first, so both
    // modes leave the same listing.
    atom_shape shape;
    shape.ion_levels = {3, 3};
    shape.lines = 5;
    auto files = test_support::generated_run(shape, 4);
    files.erase("dep.dat");
    std::map<bool, process_result> results;
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "--buffered" : "default");
        process_options options;
        options.program = "/bin/sh";
        options.arguments = {"-c",
                             "mkfifo dep.dat || exit 125\n"
                             "(sleep 0.5; kill -TERM $$) &\n"
                             "exec \"$0\" \"$@\"",
                             test_support::depconv_program()};
        if (buffered) options.arguments.push_back("--buffered");
        options.timeout_seconds = 20;
        results[buffered] = run_in_directory(files, options);
        ASSERT_NE(results[buffered].exit_status, 125) << "no FIFO here";
        EXPECT_EQ(results[buffered].exit_status, 128 + SIGTERM);
        EXPECT_EQ(results[buffered].standard_error, "");
    }
    EXPECT_EQ(results[true].standard_output, results[false].standard_output);
    const std::string& listing = results[false].files.at("comp.lst");
    EXPECT_FALSE(listing.empty());
    EXPECT_EQ(results[true].files.at("comp.lst"), listing);
    EXPECT_EQ(results[true].files.at("pop.dat"), results[false].files.at("pop.dat"));
}

}  // namespace
