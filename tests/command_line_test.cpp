// depconv's command line as a process: --help and --version answer on
// standard output, any other argument is refused with a short usage message
// on standard error and status 2, and none of them opens, creates or changes
// a file: the working directory is left byte for byte as it was, with and
// without a control file in it.
#include <gtest/gtest.h>

#include <cerrno>

#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "support/example_files.hpp"
#include "support/platform.hpp"
#include "support/process_runner.hpp"
#include "support/sanitizer.hpp"
#include "support/version_text.hpp"

namespace {

using test_support::files_map;
using test_support::process_options;
using test_support::process_result;
using test_support::read_source_file;
using test_support::run_in_directory;

// The minimal example beside the listing of an earlier run.
files_map minimal_example() {
    files_map files = test_support::minimal_example();
    files["comp.lst"] = "the listing of an earlier run\n";
    return files;
}

process_result run_depconv(const files_map& files, std::vector<std::string> arguments) {
    process_options options;
    options.arguments = std::move(arguments);
    return run_in_directory(files, options);
}

const std::string usage_line = "usage: depconv [--buffered | --help | --version]\n";

TEST(CommandLine, HelpAndVersionAnswerAndTouchNothing) {
    for (const files_map& files : {files_map{}, minimal_example()}) {
        for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}}) {
            SCOPED_TRACE(arguments[0] + (files.empty() ? " in an empty directory" : " beside a control file"));
            const process_result result = run_depconv(files, arguments);
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(result.standard_error, "");
            EXPECT_EQ(result.files, files);
            // Usage, the files, the exit statuses, where the manual is.
            EXPECT_EQ(result.standard_output.rfind(usage_line, 0), 0u) << result.standard_output;
            for (const char* part : {"depsiu3ions.inp", "comp.lst", "Exit status: 0", "man depconv", "depconv-check",
                                     "depconv-plot", "--version", "--buffered"})
                EXPECT_NE(result.standard_output.find(part), std::string::npos) << part;
        }
        SCOPED_TRACE(files.empty() ? "--version in an empty directory" : "--version beside a control file");
        const process_result version = run_depconv(files, {"--version"});
        EXPECT_EQ(version.exit_status, 0);
        EXPECT_EQ(version.standard_error, "");
        EXPECT_EQ(version.files, files);
        EXPECT_TRUE(test_support::is_version_line(version.standard_output, "depconv", test_support::project_version()))
            << version.standard_output;
    }
}

TEST(CommandLine, AnyOtherArgumentIsRefusedBeforeAnythingIsOpened) {
    struct refused_case {
        std::vector<std::string> arguments;
        std::string named;  // the argument as the message shows it
    };
    const std::vector<refused_case> cases = {
        {{"--hlep"}, "\"--hlep\""},
        {{"help"}, "\"help\""},
        {{"-"}, "\"-\""},
        {{"--"}, "\"--\""},
        {{""}, "\"\""},
        {{"--HELP"}, "\"--HELP\""},
        {{"--version=1"}, "\"--version=1\""},
        {{"\xFF\xFE not UTF-8 \xC3"}, "\"\\xFF\\xFE not UTF-8 \\xC3\""},
        {{"line\nfeed\t\"quoted\"\\"}, "\"line\\x0Afeed\\x09\\\"quoted\\\"\\\\\""},
        {{"--help", "--version"}, "\"--version\""},
        {{"--version", "--help"}, "\"--help\""},
        {{"--help", "extra"}, "\"extra\""},
        {{"--version", ""}, "\"\""},
        {{"--", "--help"}, "\"--\""},
        {{"a", "b", "c"}, "\"a\""},
        {{"--buffered", "--buffered"}, "\"--buffered\""},
        {{"--buffered", "--help"}, "\"--help\""},
        {{"--help", "--buffered"}, "\"--buffered\""},
        {{"--Buffered"}, "\"--Buffered\""},
    };
    for (const files_map& files : {files_map{}, minimal_example()}) {
        for (const refused_case& c : cases) {
            SCOPED_TRACE(c.named + (files.empty() ? " in an empty directory" : " beside a control file"));
            const process_result result = run_depconv(files, c.arguments);
            EXPECT_EQ(result.exit_status, 2);
            EXPECT_EQ(result.standard_output, "");
            EXPECT_EQ(result.files, files) << "a refused command line changed the directory";
            EXPECT_EQ(result.standard_error,
                      "depconv: unexpected argument " + c.named + "\n" + usage_line +
                          "depconv takes no arguments but --buffered: it converts the file sets named by\n"
                          "depsiu3ions.inp in the working directory. See depconv --help and man depconv.\n");
        }
    }
}

TEST(CommandLine, WithoutArgumentsTheRunIsAsBefore) {
    // An empty directory: the control file is created empty and the first
    // read stops at its end, the listing exists and is empty.
    const process_result empty = run_depconv({}, {});
    EXPECT_EQ(empty.exit_status, 24);
    EXPECT_EQ(empty.files, (files_map{{"depsiu3ions.inp", ""}, {"comp.lst", ""}}));
    EXPECT_EQ(empty.standard_output, "");

    // The minimal example converts to its expected files.
    const process_result run = run_depconv(minimal_example(), {});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output, read_source_file("examples/minimal/expected/stdout.txt"));
    for (const char* name : {"comp.lst", "pop.dat", "ion.dat"})
        EXPECT_EQ(run.files.at(name), read_source_file(std::string("examples/minimal/expected/") + name)) << name;
}

TEST(CommandLine, AnswerThatCannotBeWrittenEndsWithTheWriteFailure) {
    // Standard output on a full device: the write failure's diagnostic, as
    // the run prints it for a console line, and its number.
    using test_support::full_device;
    if (!test_support::has_full_device()) GTEST_SKIP() << "no " << full_device << " on this system";
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        process_options options;
        options.program = "/bin/sh";
        options.arguments = {"-c", std::string("exec \"$0\" \"$1\" >") + full_device, DEPCONV_BINARY, option};
        const process_result result = run_in_directory({}, options);
        EXPECT_EQ(result.exit_status, 38);
        EXPECT_EQ(result.standard_error, test_support::os_error_line(ENOSPC) +
                                             "depconv: severe (38): error during write, unit -1, file stdout\n");
        EXPECT_TRUE(result.files.empty());
    }
}

TEST(CommandLine, NoFileIsOpenedForAnAnswerOrARefusal) {
    // Under strace: after the dynamic loader's libraries, not one open,
    // creation, removal or change of a file (the directory's bytes alone
    // would not show an open of /dev/null or a read of the control file).
    const std::string strace = "/usr/bin/strace";
    if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace;
    if (test_support::under_sanitizer) GTEST_SKIP() << "the sanitizer's runtime opens files of its own";
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {"--bogus"}, {""}, {"--help", "x"}}) {
        SCOPED_TRACE(arguments[0]);
        process_options options;
        options.program = strace;
        options.arguments = {"-f",
                             "-o",
                             "trace.log",
                             "-e",
                             "trace=open,openat,openat2,creat,mkdir,mkdirat,unlink,unlinkat,rename,renameat,"
                             "renameat2,truncate,chdir,link,symlink",
                             DEPCONV_BINARY};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        const process_result result = run_in_directory(minimal_example(), options);
        EXPECT_EQ(result.exit_status,
                  arguments.size() == 1 && arguments[0].rfind("--", 0) == 0 && arguments[0] != "--bogus" ? 0 : 2);
        ASSERT_EQ(result.files.count("trace.log"), 1u);
        std::istringstream trace(result.files.at("trace.log"));
        for (std::string line; std::getline(trace, line);) {
            const bool loader = line.find(".so") != std::string::npos ||
                                line.find("ld.so.cache") != std::string::npos ||
                                line.find("+++ exited") != std::string::npos;
            EXPECT_TRUE(loader) << "a system call on a file: " << line;
        }
    }
}

}  // namespace
