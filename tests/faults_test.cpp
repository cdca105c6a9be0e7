// Faults of the file system and of the process, injected into real runs of
// depconv: a file that cannot grow (file-size limit, a full device, a full
// file system), inputs that cannot be read, and interrupt and termination
// signals in the middle of a large run. After each, every file holds whole
// records only (a record the system took only in part is taken back), the
// file sets before the fault are complete, and the run ends with one
// diagnostic and its number, or by the signal.
#include <gtest/gtest.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "recio/units/signals.hpp"
#include "support/generated_inputs.hpp"
#include "support/accelerator_switch.hpp"
#include "support/platform.hpp"
#include "support/process_runner.hpp"

namespace {

using test_support::atom_shape;
using test_support::file_set_names;
using test_support::full_device;
using test_support::has_full_device;
using test_support::os_error_line;
using test_support::process_options;
using test_support::run_in_directory;

std::string absolute(const test_support::process_result& result, const std::string& name) {
    return result.directory.string() + "/" + name;
}

// True when text consists of whole records: empty, or ending in LF.
bool whole_records(const std::string& text) { return text.empty() || text.back() == '\n'; }

bool is_prefix(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// Two file sets: the first small, the second with a population file of
// about 110 KB (40 levels of 99 depths: no field overflows, so no 63).
std::map<std::string, std::string> two_file_sets() {
    atom_shape shape;
    shape.ion_levels = {20, 20};
    shape.file_sets = {{"small.dat", "model.dat", "pop1.dat", "ion1.dat"},
                       {"dep.dat", "model.dat", "pop2.dat", "ion2.dat"}};
    auto files = test_support::generated_run(shape, 99);
    files["small.dat"] = test_support::departure_file(41, 2);
    return files;
}

class faults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        complete_ = new test_support::process_result(run_in_directory(two_file_sets()));
        ASSERT_EQ(complete_->exit_status, 0) << complete_->standard_error;
    }
    static void TearDownTestSuite() {
        delete complete_;
        complete_ = nullptr;
    }
    // The files of the run without any fault.
    static const std::string& complete(const std::string& name) { return complete_->files.at(name); }

    static test_support::process_result* complete_;
};
test_support::process_result* faults::complete_ = nullptr;

TEST_F(faults, FileSizeLimitInThePopulationFileStopsWith38AndKeepsWholeRecords) {
    constexpr long limit = 64 * 1024;
    ASSERT_GT(complete("pop2.dat").size(), static_cast<std::size_t>(limit));
    ASSERT_LT(complete("comp.lst").size(), static_cast<std::size_t>(limit));
    process_options options;
    options.file_size_limit = limit;
    const auto result = run_in_directory(two_file_sets(), options);

    EXPECT_EQ(result.exit_status, 38);
    EXPECT_EQ(result.standard_error, os_error_line(EFBIG) + "depconv: severe (38): error during write, unit 12, file " +
                                         absolute(result, "pop2.dat") + "\n");
    // The first file set is complete; the second has its population file up
    // to the limit, every record before the failing one whole, and an ion
    // table that was opened and never written.
    EXPECT_EQ(result.files.at("pop1.dat"), complete("pop1.dat"));
    EXPECT_EQ(result.files.at("ion1.dat"), complete("ion1.dat"));
    const std::string& population = result.files.at("pop2.dat");
    EXPECT_LE(population.size(), static_cast<std::size_t>(limit));
    EXPECT_GT(population.size(), static_cast<std::size_t>(limit) / 2);
    EXPECT_TRUE(is_prefix(population, complete("pop2.dat")));
    EXPECT_TRUE(whole_records(population));
    EXPECT_EQ(result.files.at("ion2.dat"), "");
    EXPECT_TRUE(is_prefix(result.files.at("comp.lst"), complete("comp.lst")));
    EXPECT_TRUE(whole_records(result.files.at("comp.lst")));
    EXPECT_TRUE(is_prefix(result.standard_output, complete_->standard_output));
}

// The longest run of whole records of the text that fits in `limit` bytes.
std::string whole_records_within(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    const std::size_t last = text.rfind('\n', limit == 0 ? 0 : limit - 1);
    return limit == 0 || last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

TEST_F(faults, EveryFileSizeLimitOfAShellEndsWith38AndWholeRecordsNeverBySIGXFSZ) {
    // `ulimit -f` in the shell that starts depconv: SIGXFSZ keeps its default
    // action, which would end the process inside the record that crosses
    // the limit. depconv ignores it, so the write fails with EFBIG instead:
    // the same run as with the signal ignored by the parent, whatever the
    // limit. 55 limits in 2 KiB steps (4 blocks of 512 bytes), from 0 to
    // just above the largest file.
    const std::size_t largest = complete("pop2.dat").size();
    int stopped = 0;
    for (long blocks = 0; blocks * 512 <= static_cast<long>(largest) + 2048; blocks += 4) {
        const std::size_t limit = static_cast<std::size_t>(blocks) * 512;
        SCOPED_TRACE("ulimit -f " + std::to_string(blocks));
        process_options shell;
        shell.program = "/bin/sh";
        shell.arguments = {"-c", "ulimit -f " + std::to_string(blocks) + " || exit 125\nexec \"$0\" \"$@\""};
        for (const std::string& word : test_support::shell_program_words(test_support::depconv_program()))
            shell.arguments.push_back(word);
        const auto result = run_in_directory(two_file_sets(), shell);
        process_options ignoring;
        ignoring.file_size_limit = static_cast<long>(limit);
        const auto reference = run_in_directory(two_file_sets(), ignoring);

        ASSERT_NE(result.exit_status, 128 + SIGXFSZ) << "killed by SIGXFSZ";
        EXPECT_EQ(result.exit_status, reference.exit_status);
        EXPECT_EQ(result.standard_output, reference.standard_output);
        EXPECT_EQ(result.files, reference.files);
        std::string errors = reference.standard_error;
        for (std::size_t at; (at = errors.find(reference.directory.string())) != std::string::npos;)
            errors.replace(at, reference.directory.string().size(), result.directory.string());
        EXPECT_EQ(result.standard_error, errors);

        // And exactly: the file that crossed the limit holds its whole
        // records below it; every other file whole records as far as the
        // run came.
        if (limit >= largest + 1) {
            EXPECT_EQ(result.exit_status, 0);
            continue;
        }
        ++stopped;
        ASSERT_EQ(result.exit_status, 38) << result.standard_error;
        const std::string head = os_error_line(EFBIG) + "depconv: severe (38): error during write, unit ";
        ASSERT_EQ(result.standard_error.compare(0, head.size(), head), 0) << result.standard_error;
        const std::string marker = ", file " + result.directory.string() + "/";
        const std::size_t at = result.standard_error.find(marker);
        ASSERT_NE(at, std::string::npos) << result.standard_error;
        const std::string failing =
            result.standard_error.substr(at + marker.size(), result.standard_error.size() - at - marker.size() - 1);
        ASSERT_EQ(result.files.count(failing), 1u) << failing;
        EXPECT_GT(complete(failing).size(), limit);
        EXPECT_EQ(result.files.at(failing), whole_records_within(complete(failing), limit)) << failing;
        for (const auto& [name, content] : result.files) {
            if (name == failing || !complete_->files.count(name) || two_file_sets().count(name)) continue;
            EXPECT_LE(content.size(), limit) << name;
            EXPECT_TRUE(whole_records(content)) << name;
            EXPECT_TRUE(is_prefix(content, complete(name))) << name;
        }
    }
    EXPECT_GT(stopped, 50);
    std::printf("file-size limits of 0 to %zu bytes in 2 KiB steps: %d runs stopped with 38\n", largest + 2048,
                stopped);
}

TEST_F(faults, FullDeviceAsPopulationFileStopsAtTheFirstRecord) {
    if (!has_full_device()) GTEST_SKIP() << "no " << full_device << " on this system";
    auto files = two_file_sets();
    files["depsiu3ions.inp"].replace(files["depsiu3ions.inp"].find("pop2.dat"), 8, full_device);
    const auto result = run_in_directory(files);

    EXPECT_EQ(result.exit_status, 38);
    EXPECT_EQ(result.standard_error,
              os_error_line(ENOSPC) + "depconv: severe (38): error during write, unit 12, file " + full_device + "\n");
    EXPECT_EQ(result.files.at("pop1.dat"), complete("pop1.dat"));
    EXPECT_EQ(result.files.at("ion1.dat"), complete("ion1.dat"));
    EXPECT_EQ(result.files.at("ion2.dat"), "");
}

TEST_F(faults, FullFileSystemUnderThePopulationFileStopsWith38) {
#if !defined(__linux__)
    GTEST_SKIP() << "mounting a small tmpfs is done the Linux way only";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    auto files = two_file_sets();
    files["depsiu3ions.inp"].replace(files["depsiu3ions.inp"].find("pop2.dat"), 8, "full/pop2.dat");
    std::filesystem::path mount_point;
    bool mounted = false;
    process_options options;
    options.prepare = [&](const std::filesystem::path& directory) {
        mount_point = directory / "full";
        std::filesystem::create_directory(mount_point);
        mounted = ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") == 0;
    };
    auto result = run_in_directory(files, options);
    const std::string population = result.files.count("full/pop2.dat") ? result.files.at("full/pop2.dat") : "";
    if (mounted) ::umount2(mount_point.c_str(), MNT_DETACH);
    if (!mounted) GTEST_SKIP() << "tmpfs cannot be mounted here";

    EXPECT_EQ(result.exit_status, 38);
    EXPECT_EQ(result.standard_error, os_error_line(ENOSPC) +
                                         "depconv: severe (38): error during write, unit 12, file " +
                                         absolute(result, "full/pop2.dat") + "\n");
    EXPECT_EQ(result.files.at("pop1.dat"), complete("pop1.dat"));
    EXPECT_GT(population.size(), 0u);
    EXPECT_LE(population.size(), 64u * 1024u);
    EXPECT_TRUE(is_prefix(population, complete("pop2.dat")));
    EXPECT_TRUE(whole_records(population));
    EXPECT_EQ(result.files.at("ion2.dat"), "");
#endif
}

// Inputs that open but cannot be read, or cannot be opened as files.
TEST_F(faults, UnreadableInputsStopWithTheirFailure) {
    struct unreadable_case {
        const char* departure;  // the second file set's departure file
        bool make_directory;
        int status;
        std::string diagnostic;  // after the directory's absolute name, or absolute
    };
    const unreadable_case cases[] = {
        // A directory cannot be opened for writing: the open fails.
        {"depdir", true, 30, os_error_line(EISDIR) + "depconv: severe (30): open failure, unit 2, file @/depdir\n"},
        // Memory at address 0 of the process: the open succeeds, the read fails.
        {"/proc/self/mem", false, 39,
         os_error_line(EIO) + "depconv: severe (39): error during read, unit 2, file /proc/self/mem\n"},
    };
    for (const unreadable_case& c : cases) {
        SCOPED_TRACE(c.departure);
        if (!c.make_directory && !std::filesystem::exists(c.departure)) {
            std::printf("no %s on this system: case skipped\n", c.departure);
            continue;
        }
        auto files = two_file_sets();
        std::string& control = files["depsiu3ions.inp"];
        control.replace(control.rfind("dep.dat"), 7, c.departure);
        process_options options;
        if (c.make_directory)
            options.prepare = [&](const std::filesystem::path& directory) {
                std::filesystem::create_directory(directory / c.departure);
            };
        const auto result = run_in_directory(files, options);
        std::string expected = c.diagnostic;
        if (const auto at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, result.directory.string());
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(result.standard_error, expected);
        EXPECT_EQ(result.files.at("pop1.dat"), complete("pop1.dat"));
        EXPECT_EQ(result.files.at("ion1.dat"), complete("ion1.dat"));
    }
}

TEST_F(faults, ControlFileThatIsADirectoryStopsWith30) {
    process_options options;
    options.prepare = [](const std::filesystem::path& directory) {
        std::filesystem::create_directory(directory / "depsiu3ions.inp");
    };
    const auto result = run_in_directory({}, options);
    EXPECT_EQ(result.exit_status, 30);
    EXPECT_EQ(result.standard_error, os_error_line(EISDIR) + "depconv: severe (30): open failure, unit 1, file " +
                                         absolute(result, "depsiu3ions.inp") + "\n");
    EXPECT_EQ(result.standard_output, "");
}

// ---- Signals ----

// Runs the child body in a forked process and returns its wait status.
template <class Body>
int in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

std::string read_whole(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY);
    char block[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, block, sizeof block)) > 0;)
        text.append(block, static_cast<std::size_t>(n));
    if (fd >= 0) ::close(fd);
    return text;
}

TEST(record_write_guard, SignalDuringARecordTakesEffectWhenTheRecordIsComplete) {
    const std::string path = ::testing::TempDir() + "guard-" + std::to_string(::getpid());
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const int status = in_child([&] {
            recio::end_on_signals_between_records();
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            {
                const recio::record_write_guard guard;
                ::raise(signal_number);
                [[maybe_unused]] ssize_t n = ::write(fd, "whole\n", 6);
            }
            [[maybe_unused]] ssize_t n = ::write(fd, "never\n", 6);
        });
        EXPECT_TRUE(WIFSIGNALED(status));
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal_number);
        }
        EXPECT_EQ(read_whole(path), "whole\n");
    }
    ::unlink(path.c_str());
}

TEST(record_write_guard, SignalBetweenRecordsEndsAtOnceAndAnIgnoredOneStaysIgnored) {
    EXPECT_EQ(WTERMSIG(in_child([] {
                  recio::end_on_signals_between_records();
                  ::raise(SIGTERM);
                  ::_exit(0);
              })),
              SIGTERM);
    const int status = in_child([] {
        ::signal(SIGHUP, SIG_IGN);
        recio::end_on_signals_between_records();
        ::raise(SIGHUP);
        ::_exit(7);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

// A large run: 400 levels of 120 depths, twelve file sets, each population
// file written over an older one.
std::map<std::string, std::string> large_run(int file_sets) {
    atom_shape shape;
    shape.ion_levels = {399};
    shape.lines = 300;
    shape.file_sets.clear();
    for (int set = 1; set <= file_sets; ++set)
        shape.file_sets.push_back(
            {"dep.dat", "model.dat", "pop" + std::to_string(set) + ".dat", "ion" + std::to_string(set) + ".dat"});
    return test_support::generated_run(shape, 120);
}

std::string old_content() {
    std::string text;
    for (int i = 0; i < 60000; ++i) text += "old record " + std::to_string(i) + "\n";
    return text;
}

TEST(signals, InterruptAndTerminationInALargeRunLeaveOnlyWholeRecords) {
    // The buffered run is many times faster: more file sets and shorter
    // delays keep the signal inside it.
    const bool buffered = test_support::buffered_runs();
    const int file_sets = buffered ? 40 : 12;
    auto files = large_run(file_sets);
    const auto complete = run_in_directory(files);
    ASSERT_EQ(complete.exit_status, 0) << complete.standard_error;
    const std::string old = old_content();
    for (int set = 1; set <= file_sets; ++set) files["pop" + std::to_string(set) + ".dat"] = old;

    struct signal_case {
        const char* name;
        int number;
        const char* delay;
    };
    for (const signal_case c : {signal_case{"INT", SIGINT, buffered ? "0.005" : "0.02"},
                                signal_case{"TERM", SIGTERM, buffered ? "0.05" : "0.2"}}) {
        SCOPED_TRACE(c.name);
        process_options options;
        // The shell becomes depconv by exec; a background child signals it
        // a moment after the first population file has its new records.
        options.program = "/bin/sh";
        options.arguments = {"-c", std::string("(until grep -q '^ATOM=' pop1.dat; do sleep 0.01; done; sleep ") +
                                       c.delay + "; kill -" + c.name + " $$) & exec \"$0\" \"$@\""};
        for (const std::string& word : test_support::shell_program_words(test_support::depconv_program()))
            options.arguments.push_back(word);
        const auto result = run_in_directory(files, options);
        ASSERT_EQ(result.exit_status, 128 + c.number) << "the run was not interrupted";
        // Levels from 100 on overflow their I2 field: nothing but whole 63 lines.
        EXPECT_TRUE(whole_records(result.standard_error));
        std::string errors = result.standard_error;
        for (std::size_t at; (at = errors.find(result.directory.string())) != std::string::npos;)
            errors.replace(at, result.directory.string().size(), complete.directory.string());
        EXPECT_TRUE(is_prefix(errors, complete.standard_error));
        EXPECT_TRUE(whole_records(result.standard_output));
        EXPECT_TRUE(is_prefix(result.standard_output, complete.standard_output));
        EXPECT_TRUE(whole_records(result.files.at("comp.lst")));
        EXPECT_TRUE(is_prefix(result.files.at("comp.lst"), complete.files.at("comp.lst")));
        int finished = 0, started = 0;
        for (int set = 1; set <= file_sets; ++set) {
            for (const std::string prefix : {"pop", "ion"}) {
                const std::string name = prefix + std::to_string(set) + ".dat";
                if (!result.files.count(name)) continue;  // not yet opened
                const std::string& text = result.files.at(name);
                const std::string& whole = complete.files.at(name);
                if (prefix == "pop" && text == old) continue;  // opened, not yet written
                EXPECT_TRUE(whole_records(text)) << name;
                EXPECT_TRUE(is_prefix(text, whole)) << name << " is neither its old content nor whole new records";
                if (prefix == "pop") {
                    started += 1;
                    finished += text == whole;
                }
            }
        }
        EXPECT_GE(started, 1);
        EXPECT_LT(finished, file_sets);
    }
}

}  // namespace
