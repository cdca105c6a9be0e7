// The process runner itself: status, both pipes in full, files left behind,
// environment, standard input, the timeout and the file-size limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "support/process_runner.hpp"

namespace {

using test_support::process_options;
using test_support::run_in_directory;

// The script travels as one argument after -c, so the runner needs no quoting of its own; tests
// adjust the returned copy before running it.
process_options shell(const std::string& script) {
    process_options options;
    options.program = "/bin/sh";
    options.arguments = {"-c", script};
    return options;
}

TEST(ProcessRunner, ReportsStatusStreamsAndFiles) {
    // Far more than a pipe holds on both streams: the runner must drain both.
    const auto result =
        run_in_directory({{"in/given.txt", "abc"}},
                         shell("head -c 300000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2;"
                               " mkdir -p sub && printf x > sub/made; cat in/given.txt > copy; exit 7"));
    EXPECT_EQ(result.exit_status, 7);
    EXPECT_FALSE(result.timed_out);
    // The shell writes all of standard output before standard error, so reading either pipe to its
    // end before touching the other would deadlock.
    EXPECT_EQ(result.standard_output, std::string(300000, 'o'));
    EXPECT_EQ(result.standard_error, std::string(200000, 'e'));
    EXPECT_EQ(result.files.at("sub/made"), "x");
    EXPECT_EQ(result.files.at("copy"), "abc");
    EXPECT_EQ(result.files.at("in/given.txt"), "abc");
}

TEST(ProcessRunner, EnvironmentInputAndDirectory) {
    auto options = shell("printf '%s|%s|' \"$DEPCONV_X\" \"${HOME-none}\"; cat; pwd");
    // ${HOME-none} gives "none" only for an unset variable, not an empty one, so the \x01unset
    // value must remove HOME.
    options.environment_overrides = {{"DEPCONV_X", "set"}, {"HOME", "\x01unset"}};
    // cat ends only at end of file, so the runner must close the input after the last byte.
    options.standard_input = "from stdin|";
    const auto result = run_in_directory({}, options);
    EXPECT_EQ(result.standard_output,
              "set|none|from stdin|" + std::filesystem::canonical(result.directory).string() + "\n");
}

TEST(ProcessRunner, KillsAfterTimeout) {
    auto options = shell("sleep 30");
    options.timeout_seconds = 1;
    const auto result = run_in_directory({}, options);
    EXPECT_TRUE(result.timed_out);
    // 137, the shell's way of reporting death by SIGKILL.
    EXPECT_EQ(result.exit_status, 128 + 9);
}

TEST(ProcessRunner, FileSizeLimitFailsTheWriteInsteadOfKilling) {
    auto options = shell("head -c 5000 /dev/zero > big; echo $?");
    options.file_size_limit = 1000;
    const auto result = run_in_directory({}, options);
    // This is the status of echo; that of head is the printed number.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.standard_output, "0\n");
    // Of the 5000 bytes, those up to the limit are kept.
    EXPECT_EQ(result.files.at("big").size(), 1000u);
}

TEST(ProcessRunner, RemovesItsDirectoryEvenWhenReadOnly) {
    std::filesystem::path directory;
    {
        // f must exist before its directory loses write permission.
        auto options = shell("mkdir locked && printf x > locked/f && chmod 0 locked/f && chmod 0555 locked .");
        const auto result = run_in_directory({}, options);
        // The path is copied out because result, whose end removes the directory, dies with this
        // block.
        directory = result.directory;
        EXPECT_TRUE(std::filesystem::exists(directory / "locked"));
    }
    EXPECT_FALSE(std::filesystem::exists(directory));
}

}  // namespace
