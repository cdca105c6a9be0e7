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

// An absolute path, tested with fs::exists before each use: without strace the agreement tests
// still run and leave out the system calls, while the test of the call order is skipped.
constexpr const char* strace_program = "/usr/bin/strace";
// A relative name, so strace creates the trace in the working directory of the run and it comes
// back among the result's files, where file_calls looks it up.
constexpr const char* trace_name = "system-calls.trace";

// The text with the run's working directory taken out, so that two runs in
// two directories compare.
std::string without_directory(const process_result& result, std::string text) {
    // The canonical form has its symbolic links resolved. fs::canonical throws when the path does
    // not exist, so the run's directory must still be there when this is called.
    const std::string directory = fs::canonical(result.directory).string();
    // Each search starts again at the beginning. The loop ends because a canonical path begins
    // with a slash and the replacement has none. With the directory /tmp/a, "/tmp/a/pop.dat"
    // becomes "<dir>/pop.dat".
    for (std::size_t at; (at = text.find(directory)) != std::string::npos;) text.replace(at, directory.size(), "<dir>");
    return text;
}

// The file calls of the trace (no buffer contents: -s 0).
std::string file_calls(const process_result& result) {
    const auto found = result.files.find(trace_name);
    // This text names no control file, so calls_from_the_control_file turns it into an empty
    // string, which cannot equal the expected list of calls.
    if (found == result.files.end()) return "<no trace>";
    return without_directory(result, found->second);
}

// Runs the program itself, or strace with the program as its last argument. strace ends with the
// exit status of the program it traced, so callers can compare statuses the same way in both
// cases.
process_result run_traced(const file_map& files, const std::string& program, bool traced) {
    process_options options;
    options.program = program;
    if (traced) {
        options.program = strace_program;
        // -o sends the trace to its own file and -qq silences strace's own messages, so standard
        // error holds the program's diagnostics alone. Only the calls named after trace= are
        // recorded; a difference in others, such as memory mapping, does not count.
        options.arguments = {"-qq",
                             "-s",
                             "0",
                             "-o",
                             trace_name,
                             "-e",
                             "trace=openat,read,write,lseek,ftruncate,close,fstat,newfstatat,flock",
                             program};
    }
    return run_in_directory(files, options);
}

// Returns the exit status both runs had.
int expect_agreement(const std::string& what, const file_map& files) {
    SCOPED_TRACE(what);
    // The sanitizers' runtime reads files of its own and cannot run under
    // ptrace: their builds compare everything but the system calls.
    const bool traced = !test_support::under_sanitizer && fs::exists(strace_program);
    // Both builds get the same files and the same choice of tracing, so a difference in the
    // results comes from the builds.
    const process_result with = run_traced(files, DEPCONV_BINARY, traced);
    const process_result without = run_traced(files, DEPCONV_BINARY_WITHOUT_ACCELERATORS, traced);
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value and do not compile in
    // a function that returns int. It also lets one run show every kind of difference.
    EXPECT_EQ(with.exit_status, without.exit_status);
    EXPECT_EQ(with.standard_output, without.standard_output);
    // Diagnostics can name files by their full path, which differs between the two runs; standard
    // output is compared as it stands.
    EXPECT_EQ(without_directory(with, with.standard_error), without_directory(without, without.standard_error));
    file_map with_files = with.files, without_files = without.files;
    // The raw traces hold the two directories' names and would differ, so they are compared apart,
    // through file_calls. In an untraced run there is nothing to erase and this does nothing.
    with_files.erase(trace_name);
    without_files.erase(trace_name);
    // The loop below walks only the files of the first run, so a file that only the second run
    // left shows up here: one file against two passes the loop but not this line.
    EXPECT_EQ(with_files.size(), without_files.size());
    for (const auto& [name, content] : with_files) {
        const auto other = without_files.find(name);
        if (other == without_files.end()) {
            ADD_FAILURE() << name << " only with the accelerators";
            continue;
        }
        // Comparing inside EXPECT_TRUE keeps the contents, which can be large, out of the failure
        // message.
        EXPECT_TRUE(content == other->second) << name << " differs";
    }
    if (traced) {
        EXPECT_EQ(file_calls(with), file_calls(without));
    }
    // One status is enough for the caller: if the two differed, the check above has already failed
    // the test.
    return with.exit_status;
}

// The keys are the bare names, so the files land directly in the run's working directory, wherever
// they lie in the source tree.
file_map directory_of_sources(const std::string& directory, const std::vector<std::string>& names) {
    file_map files;
    for (const std::string& name : names) files[name] = read_source_file(directory + "/" + name);
    return files;
}

// "a\nb" becomes "a\r\nb": a last line without a line end gets no CR. The input must have plain LF
// ends, since an existing CR LF would become CR CR LF.
std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The file calls of a trace from the control file's open on, each on one
// line without its status structure and padding: "write(6, ""..., 58)=58".
std::string calls_from_the_control_file(const std::string& trace) {
    std::string out;
    // Sizes, modes and times vary from run to run. The match runs to the first closing brace and
    // takes the comma before it, leaving newfstatat(3, "", AT_EMPTY_PATH).
    static const std::regex status_structure(", \\{st_mode=[^}]*\\}");
    // strace pads short calls to line up the results; "close(5)      = 0" becomes "close(5)=0".
    static const std::regex padding(" += ");
    bool started = false;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        // Once set, this stays set. It drops the calls made while the program is loaded, such as
        // opening shared libraries, and keeps the line that first names the control file.
        started = started || line.find("depsiu3ions.inp") != std::string::npos;
        if (!started) continue;
        out += std::regex_replace(std::regex_replace(line, status_structure, ""), padding, "=") + "\n";
    }
    return out;
}

TEST(AcceleratorAgreement, TheMinimalExamplesFileCallsInTheirOrder) {
    // A normal run, call by call: one write per record; the cut after the
    // first record of each file the run opened; each written file locked
    // (flock, not waiting) right after its open and status; standard output
    // (descriptor 1, here a pipe) neither asked for its status nor cut,
    // whatever it is.
    if (test_support::under_sanitizer || !fs::exists(strace_program))
        GTEST_SKIP() << "no strace here, or a sanitizer's runtime that cannot run traced";
    const file_map files = directory_of_sources("examples/minimal/input", {"depsiu3ions.inp", "dep.dat", "model.dat"});
    // Each build is held to the same literal list, so a change that both builds share, which
    // expect_agreement would let pass, fails here.
    for (const char* program : {DEPCONV_BINARY, DEPCONV_BINARY_WITHOUT_ACCELERATORS}) {
        SCOPED_TRACE(program);
        const process_result result = run_traced(files, program, true);
        ASSERT_EQ(result.exit_status, 0) << result.standard_error;
        // The byte counts follow from the example's input files and the records written for them,
        // so editing those files changes this list. The cut shows as three calls: 58 bytes written
        // to descriptor 6, lseek giving position 58, ftruncate to 58.
        EXPECT_EQ(calls_from_the_control_file(file_calls(result)),
                  "openat(AT_FDCWD, \"<dir>/depsiu3ions.inp\", O_RDWR|O_CREAT|O_CLOEXEC, 0666)=3\n"
                  "newfstatat(3, \"\", AT_EMPTY_PATH)=0\n"
                  "openat(AT_FDCWD, \"<dir>/comp.lst\", O_RDWR|O_CREAT|O_CLOEXEC, 0666)=4\n"
                  "newfstatat(4, \"\", AT_EMPTY_PATH)=0\n"
                  "flock(4, LOCK_EX|LOCK_NB)=0\n"
                  "read(3, \"\"..., 65536)=193\n"
                  "write(1, \"\"..., 37)=37\n"
                  "write(1, \"\"..., 16)=16\n"
                  "write(4, \"\"..., 24)=24\n"
                  "lseek(4, 0, SEEK_CUR)=24\n"
                  "ftruncate(4, 24)=0\n"
                  "write(4, \"\"..., 24)=24\n"
                  "write(1, \"\"..., 16)=16\n"
                  "write(4, \"\"..., 24)=24\n"
                  "write(4, \"\"..., 24)=24\n"
                  "write(4, \"\"..., 27)=27\n"
                  "openat(AT_FDCWD, \"<dir>/dep.dat\", O_RDWR|O_CLOEXEC)=5\n"
                  "newfstatat(5, \"\", AT_EMPTY_PATH)=0\n"
                  "openat(AT_FDCWD, \"<dir>/pop.dat\", O_RDWR|O_CREAT|O_CLOEXEC, 0666)=6\n"
                  "newfstatat(6, \"\", AT_EMPTY_PATH)=0\n"
                  "flock(6, LOCK_EX|LOCK_NB)=0\n"
                  "openat(AT_FDCWD, \"<dir>/model.dat\", O_RDWR|O_CLOEXEC)=7\n"
                  "newfstatat(7, \"\", AT_EMPTY_PATH)=0\n"
                  "openat(AT_FDCWD, \"<dir>/ion.dat\", O_RDWR|O_CREAT|O_CLOEXEC, 0666)=8\n"
                  "newfstatat(8, \"\", AT_EMPTY_PATH)=0\n"
                  "flock(8, LOCK_EX|LOCK_NB)=0\n"
                  "read(5, \"\"..., 65536)=178\n"
                  "close(5)=0\n"
                  "read(7, \"\"..., 65536)=153\n"
                  "close(7)=0\n"
                  "write(6, \"\"..., 58)=58\n"
                  "lseek(6, 0, SEEK_CUR)=58\n"
                  "ftruncate(6, 58)=0\n"
                  "write(6, \"\"..., 26)=26\n"
                  "write(6, \"\"..., 23)=23\n"
                  "write(6, \"\"..., 16)=16\n"
                  "write(6, \"\"..., 2)=2\n"
                  "write(6, \"\"..., 27)=27\n"
                  "write(6, \"\"..., 43)=43\n"
                  "write(6, \"\"..., 59)=59\n"
                  "write(6, \"\"..., 86)=86\n"
                  "write(6, \"\"..., 31)=31\n"
                  "write(6, \"\"..., 39)=39\n"
                  "write(6, \"\"..., 2)=2\n"
                  "write(6, \"\"..., 8)=8\n"
                  "write(6, \"\"..., 10)=10\n"
                  "write(4, \"\"..., 48)=48\n"
                  "write(6, \"\"..., 40)=40\n"
                  "write(4, \"\"..., 48)=48\n"
                  "write(6, \"\"..., 40)=40\n"
                  "write(4, \"\"..., 48)=48\n"
                  "write(6, \"\"..., 40)=40\n"
                  "write(4, \"\"..., 48)=48\n"
                  "write(6, \"\"..., 40)=40\n"
                  "write(6, \"\"..., 49)=49\n"
                  "write(6, \"\"..., 29)=29\n"
                  "write(6, \"\"..., 14)=14\n"
                  "write(6, \"\"..., 27)=27\n"
                  "write(6, \"\"..., 27)=27\n"
                  "write(6, \"\"..., 14)=14\n"
                  "write(6, \"\"..., 27)=27\n"
                  "write(6, \"\"..., 27)=27\n"
                  "write(6, \"\"..., 14)=14\n"
                  "write(6, \"\"..., 27)=27\n"
                  "write(6, \"\"..., 27)=27\n"
                  "write(6, \"\"..., 14)=14\n"
                  "write(6, \"\"..., 27)=27\n"
                  "write(6, \"\"..., 27)=27\n"
                  "close(6)=0\n"
                  "write(8, \"\"..., 75)=75\n"
                  "lseek(8, 0, SEEK_CUR)=75\n"
                  "ftruncate(8, 75)=0\n"
                  "write(8, \"\"..., 71)=71\n"
                  "write(8, \"\"..., 71)=71\n"
                  "close(8)=0\n"
                  "write(1, \"\"..., 8)=8\n"
                  "close(3)=0\n"
                  "close(4)=0\n");
    }
}

TEST(AcceleratorAgreement, TheExamples) {
    expect_agreement("minimal",
                     directory_of_sources("examples/minimal/input", {"depsiu3ions.inp", "dep.dat", "model.dat"}));
    const file_map silicon = directory_of_sources(
        "examples/silicon/input",
        {"depsiu3ions.inp", "dep_t4500g150.dat", "dep_t5780g444.dat", "model_t4500g150.dat", "model_t5780g444.dat"});
    expect_agreement("silicon", silicon);
    // The two builds are compared with each other on the CR LF files, not with the results of the
    // LF run above.
    file_map crlf;
    for (const auto& [name, content] : silicon) crlf[name] = with_crlf(content);
    expect_agreement("silicon with CR LF line ends", crlf);
}

TEST(AcceleratorAgreement, LargeGeneratedRuns) {
    test_support::atom_shape shape;
    shape.ion_levels = {60, 60, 40};
    shape.lines = 200;
    shape.file_sets = {test_support::file_set_names{},
                       test_support::file_set_names{"dep.dat", "model.dat", "pop2.dat", "ion2.dat"}};
    // Code built with sanitizers runs several times slower, hence fewer depths.
    const int depths = test_support::under_sanitizer ? 30 : 120;
    // The status is checked as well, because two builds that failed alike would also agree.
    EXPECT_EQ(expect_agreement("three ions, two file sets", test_support::generated_run(shape, depths)), 0);
}

TEST(AcceleratorAgreement, DepartureFilesOfMixedLayouts) {
    // Depth records that change their layout from record to record, values
    // the short decimal path refuses, and a failure part way through.
    file_map files = directory_of_sources("examples/minimal/input", {"depsiu3ions.inp"});
    // Twelve depths, as in the header line of the departure file and the number of entries in
    // depth_values; the three must change together.
    files["model.dat"] = test_support::model_file(12);
    const std::string names[] = {"SI1 3P", "SI1 1D", "SI2 2P", "SI2 4P", "SI3 1S"};
    // Forms that list-directed input accepts: a D exponent, a comma as separator, a repeat count
    // (4*1.0), a slash that ends the record early, a tab, and text after the last value wanted.
    const std::vector<std::string> depth_values = {"0.1234567E+10 0.9876543",
                                                   "1.5e10 1.0",
                                                   "  2.25E+09   0.5  ",
                                                   "3.0D+08,0.25",
                                                   "4*1.0",
                                                   "1.0E10 1.0/",
                                                   "12345678.9 1.00000001",
                                                   "0.1e-30 1e30",
                                                   "-0.0 +0.0",
                                                   "1.0E+10\t0.75",
                                                   "1.0E10 0.9 extra",
                                                   ".5E+10 .5"};
    std::string departure = "12\n";
    for (const std::string& name : names) {
        departure += " " + name + "\n";
        // The names all have six characters, so each level takes the values in the same order:
        // depth 1 takes index (1 + 6) % 12 = 7, depth 6 index 0, depth 12 index 6.
        for (std::size_t depth = 1; depth <= depth_values.size(); ++depth)
            departure += std::to_string(depth) + " " + depth_values[(depth + name.size()) % depth_values.size()] + "\n";
    }
    files["dep.dat"] = departure;
    EXPECT_EQ(expect_agreement("mixed layouts", files), 0);
    // One past a line end, so the bad record goes in between two whole ones. The five levels are
    // equally long, which puts the middle among the depth records of the third, after good records
    // have been read.
    const std::size_t half = departure.find('\n', departure.size() / 2) + 1;
    files["dep.dat"] = departure.substr(0, half) + "7 1.0E10 0.9x\n" + departure.substr(half);
    EXPECT_EQ(expect_agreement("syntax failure", files), 59);
    // A third of the text ends within the second of five levels, while the header still announces
    // twelve depths, so reading runs out of records.
    files["dep.dat"] = departure.substr(0, departure.size() / 3);
    EXPECT_EQ(expect_agreement("end of file", files), 24);
}

}  // namespace
