// depconv --buffered as a process: the records of each output file leave in
// groups (one write per 64 KiB, and one where the run turns from one unit to
// another), the files are those of the default mode, and an ending signal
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

#include "recio/units.hpp"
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

    // The default mode writes one record per write, in the order of the run:
    // per descriptor, its bytes and the number of stretches of records the
    // run writes to it before turning to another descriptor.
    std::map<int, long> bytes;
    std::map<int, long> stretches;
    std::map<int, long> plain_writes_to;
    int previous = -1;
    long plain_writes = 0;
    for (const traced_write& w : writes_of(plain_trace)) {
        ASSERT_GT(w.bytes, 0);
        bytes[w.descriptor] += w.bytes;
        if (w.descriptor != previous) ++stretches[w.descriptor];
        previous = w.descriptor;
        ++plain_writes_to[w.descriptor];
        ++plain_writes;
    }
    // Buffered: the same bytes per descriptor; on the console and standard
    // error one write per line as before; on every file at most one write per
    // stretch and one per 64 KiB.
    std::map<int, long> buffered_bytes;
    std::map<int, long> buffered_writes;
    for (const traced_write& w : writes_of(buffered_trace)) {
        ASSERT_GT(w.bytes, 0);
        buffered_bytes[w.descriptor] += w.bytes;
        ++buffered_writes[w.descriptor];
    }
    EXPECT_EQ(buffered_bytes, bytes);
    long total = 0;
    for (const auto& [descriptor, count] : buffered_writes) {
        SCOPED_TRACE("descriptor " + std::to_string(descriptor));
        const long groups = (bytes[descriptor] + 65535) / 65536;
        if (descriptor <= 2)
            EXPECT_EQ(count, plain_writes_to[descriptor]);
        else
            EXPECT_LE(count, stretches[descriptor] + groups);
        total += count;
    }
    EXPECT_LT(total * 20, plain_writes) << total << " writes buffered, " << plain_writes << " one per record";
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
