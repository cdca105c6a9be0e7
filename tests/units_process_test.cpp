// The unit table's failure stops as real processes: the probe program drives
// the table from its arguments, and each case checks the exit status, the
// exact standard error and the files left in the working directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/platform.hpp"
#include "support/process_runner.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::full_device;
using test_support::has_full_device;
using test_support::os_error_line;
using test_support::process_options;
using test_support::process_result;
using test_support::run_in_directory;

// Each case describes its run as a list of command strings, one per table operation, and the probe
// carries them out in a separate process. A test gets its options from probe(), may add a prepare
// step, a limit or environment values, and passes them with the starting files to
// run_in_directory. The expected diagnostics are built from the directory of the result, so the
// result must still be alive when where() is called on it, because its destructor removes that
// directory. Cases about permissions are skipped where the change of user cannot work.
process_options probe(std::vector<std::string> commands) {
    process_options options;
    options.program = DEPCONV_PROBE;
    options.arguments = std::move(commands);
    options.timeout_seconds = 60;
    return options;
}

// Diagnostics carry resolved absolute names. Where the temporary directory is reached through a
// symbolic link, result.directory as it stands would not match them, hence canonical(), which
// throws if the directory is gone.
std::string where(const process_result& result) { return fs::canonical(result.directory).string(); }

// An unprivileged user can reach the run directories only when every
// directory above them may be searched by others.
bool others_can_reach_temporary_directory() {
    // Climbs towards the root, for instance /tmp and then /. The parent of the root is the root
    // itself, so the loop has no natural end and relies on the test below.
    for (fs::path p = fs::canonical(fs::temp_directory_path());; p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        // Comes after the stat so that the search bit of the root is checked as well.
        if (p == p.root_path()) return true;
    }
}

// As root every file is writable, so cases about permissions give the
// directory to an unprivileged user and let the probe become that user.
void hand_directory_to_nobody(const fs::path& directory) {
    // Only the directory changes its owner. Files in it still belong to root, so the unprivileged
    // user reaches them through the permission bits for others.
    if (::geteuid() == 0) {
        // A failing ASSERT_EQ returns from this helper only; the prepare step that called it goes
        // on.
        ASSERT_EQ(::chown(directory.c_str(), 65534, 65534), 0);
    }
}

TEST(UnitsProcess, BlankNameStopsWithoutOsLine) {
    // Nothing but blanks follows the status word, so there is no name to show and the file part
    // reads "Unknown".
    const auto result = run_in_directory({}, probe({"open 2 old           "}));
    EXPECT_EQ(result.exit_status, 43);
    EXPECT_EQ(result.standard_error, "depconv: severe (43): file name specification error, unit 2, file \"Unknown\"\n");
    EXPECT_EQ(result.standard_output, "");
}

TEST(UnitsProcess, MissingInputFile) {
    // The open already fails, so the status is 29 and not the 24 that a read at the end of a file
    // would give.
    const auto result = run_in_directory({}, probe({"open 2 old dep.dat", "read 2"}));
    EXPECT_EQ(result.exit_status, 29);
    EXPECT_EQ(result.standard_error, os_error_line(ENOENT) + "depconv: severe (29): file not found, unit 2, file " +
                                         where(result) + "/dep.dat\n");
    EXPECT_TRUE(result.files.empty());
}

TEST(UnitsProcess, OutputFileInAMissingDirectory) {
    // Status unknown creates a missing file but not a missing directory, so the system answers
    // ENOENT and the number is again 29.
    const auto result = run_in_directory({}, probe({"open 12 unknown nowhere/pop.dat"}));
    EXPECT_EQ(result.exit_status, 29);
    EXPECT_EQ(result.standard_error, os_error_line(ENOENT) + "depconv: severe (29): file not found, unit 12, file " +
                                         where(result) + "/nowhere/pop.dat\n");
}

TEST(UnitsProcess, FilesOpenedBeforeAFailureStayAsTheyWere) {
    // Like a file set whose model file is missing: the population file and
    // ion table were opened first, nothing was written to them.
    const auto result = run_in_directory(
        {{"pop.dat", "previous population file\n"}, {"dep.dat", "d\n"}},
        probe({"open 2 old dep.dat", "open 12 unknown pop.dat", "open 9 unknown ion.dat", "open 5 old model.dat"}));
    EXPECT_EQ(result.exit_status, 29);
    EXPECT_EQ(result.standard_error, os_error_line(ENOENT) + "depconv: severe (29): file not found, unit 5, file " +
                                         where(result) + "/model.dat\n");
    // An open by itself does not cut an existing file; that waits for the first record written.
    EXPECT_EQ(result.files.at("pop.dat"), "previous population file\n");
    // at() throws for a name that is not in the map, so this line also proves that the open
    // created ion.dat.
    EXPECT_EQ(result.files.at("ion.dat"), "");
    EXPECT_EQ(result.files.count("model.dat"), 0u);
}

TEST(UnitsProcess, RecordsWrittenBeforeAFailureAreKept) {
    const auto result =
        run_in_directory({{"pop.dat", "a much longer previous content\nover two lines\n"}},
                         probe({"open 12 unknown pop.dat", "write 12 first", "write 12 second", "fail 64 12"}));
    EXPECT_EQ(result.exit_status, 64);
    EXPECT_EQ(result.standard_error,
              "depconv: severe (64): input conversion error, unit 12, file " + where(result) + "/pop.dat\n");
    // The old content is longer than the 13 bytes written, so a remainder of it would show here if
    // the first record did not cut the file.
    EXPECT_EQ(result.files.at("pop.dat"), "first\nsecond\n");
}

TEST(UnitsProcess, ReadOnlyOutputFileStopsAtTheFirstRecord) {
    // Only root changes to another user, so only then must the path be open to others.
    if (::geteuid() == 0 && !others_can_reach_temporary_directory())
        GTEST_SKIP() << "the temporary directory is closed to the unprivileged user";
    // Privileges go first; an open made as root would not meet the permission bits.
    auto options = probe({"drop_privileges", "open 12 unknown pop.dat", "write 12 new"});
    options.prepare = [](const fs::path& directory) {
        // The read bit for others matters under root: the file stays root's, and the unprivileged
        // user must still be able to open it for reading.
        fs::permissions(directory / "pop.dat", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        hand_directory_to_nobody(directory);
    };
    const auto result = run_in_directory({{"pop.dat", "old content\n"}}, options);
    // Status 125 counts as a case that cannot run here, and what the probe printed becomes the
    // reason for the skip.
    if (result.exit_status == 125) GTEST_SKIP() << result.standard_error;
    // The open succeeds although the file is read-only. The refusal comes with the first record
    // and carries no line from the operating system.
    EXPECT_EQ(result.exit_status, 47);
    EXPECT_EQ(result.standard_error,
              "depconv: severe (47): write to READONLY file, unit 12, file " + where(result) + "/pop.dat\n");
    EXPECT_EQ(result.files.at("pop.dat"), "old content\n");
}

TEST(UnitsProcess, UnreadableFileIsRefusedTwice) {
    if (::geteuid() == 0 && !others_can_reach_temporary_directory())
        GTEST_SKIP() << "the temporary directory is closed to the unprivileged user";
    auto options = probe({"drop_privileges", "open 2 old dep.dat"});
    options.prepare = [](const fs::path& directory) {
        // With no permission bits left even reading is refused, so this run stops at the open with
        // 9, unlike the read-only file, which stops at a write with 47.
        fs::permissions(directory / "dep.dat", fs::perms::none);
        hand_directory_to_nobody(directory);
    };
    const auto result = run_in_directory({{"dep.dat", "secret\n"}}, options);
    if (result.exit_status == 125) GTEST_SKIP() << result.standard_error;
    EXPECT_EQ(result.exit_status, 9);
    EXPECT_EQ(result.standard_error, os_error_line(EACCES) +
                                         "depconv: severe (9): permission to access file denied, unit 2, file " +
                                         where(result) + "/dep.dat\n");
}

TEST(UnitsProcess, RecordsToAFullDevice) {
    if (!has_full_device()) GTEST_SKIP() << "no " << full_device << " on this system";
    // The device opens normally and refuses the record, so the number is that of a write failure.
    // Its name is absolute and appears in the text as given.
    const auto result = run_in_directory({}, probe({std::string("open 12 unknown ") + full_device, "write 12 x"}));
    EXPECT_EQ(result.exit_status, 38);
    EXPECT_EQ(result.standard_error,
              os_error_line(ENOSPC) + "depconv: severe (38): error during write, unit 12, file " + full_device + "\n");
}

TEST(UnitsProcess, FileSizeLimitStopsTheWrites) {
    std::vector<std::string> commands{"open 12 unknown pop.dat"};
    for (int i = 0; i < 15; ++i) commands.push_back("write_bytes 12 99 z");
    auto options = probe(commands);
    // A record takes 99 bytes and its LF, so ten fill the 1000 bytes exactly and the eleventh
    // meets the limit. SIGXFSZ has to be ignored in the child, or the signal would end it before
    // the write could return EFBIG.
    options.file_size_limit = 1000;
    const auto result = run_in_directory({}, options);
    EXPECT_EQ(result.exit_status, 38);
    EXPECT_EQ(result.standard_error, os_error_line(EFBIG) + "depconv: severe (38): error during write, unit 12, file " +
                                         where(result) + "/pop.dat\n");
    std::string ten_records;
    for (int i = 0; i < 10; ++i) ten_records += std::string(99, 'z') + "\n";
    EXPECT_EQ(result.files.at("pop.dat"), ten_records);
}

TEST(UnitsProcess, RemovedWorkingDirectory) {
    // A relative name is completed with the working directory. Once that is removed no full name
    // can be formed, so the text shows "Unknown".
    const auto result = run_in_directory({}, probe({"remove_working_directory", "open 1 unknown depsiu3ions.inp"}));
    EXPECT_EQ(result.exit_status, 121);
    EXPECT_EQ(result.standard_error,
              "depconv: severe (121): Cannot access current working directory for unit 1, file "
              "\"Unknown\"\n");
}

TEST(UnitsProcess, AbsoluteNameStillOpensWithoutWorkingDirectory) {
    // An absolute name needs no working directory, so both the open and the write go through.
    const auto result =
        run_in_directory({}, probe({"remove_working_directory", "open 12 unknown /dev/null", "write 12 x"}));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_error, "");
}

TEST(UnitsProcess, NameLimitOf4096Bytes) {
    // Absolute names: 4097 bytes are refused before the system sees them;
    // 4096 bytes reach the system, which refuses them itself.
    auto name_of_length = [](std::size_t length) {
        // The slash at size 0 makes the name absolute, and one more follows at every 100th byte.
        // Components thus have at most 99 characters, so the total length is what gets refused,
        // not a single component.
        std::string name;
        while (name.size() < length) name += (name.size() % 100 == 0) ? '/' : 'n';
        return name;
    };
    const auto too_long = run_in_directory({}, probe({"open 12 unknown " + name_of_length(4097)}));
    EXPECT_EQ(too_long.exit_status, 43);
    EXPECT_EQ(too_long.standard_error,
              "depconv: severe (43): file name specification error, unit 12, file \"Unknown\"\n");
    // One byte less passes the table's own check, so the text now has the system's line and the
    // whole name.
    const std::string longest = name_of_length(4096);
    const auto at_limit = run_in_directory({}, probe({"open 12 unknown " + longest}));
    EXPECT_EQ(at_limit.exit_status, 43);
    EXPECT_EQ(at_limit.standard_error, os_error_line(ENAMETOOLONG) +
                                           "depconv: severe (43): file name specification error, unit 12, file " +
                                           longest + "\n");
}

TEST(UnitsProcess, TildeOpensBelowHome) {
    // HOME is fixed before the run directory exists, so it gets one of its own.
    char pattern[] = "/tmp/units-home-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path home = fs::canonical(pattern);
    std::FILE* f = std::fopen((home / "dep.dat").c_str(), "w");
    std::fputs("below home\n", f);
    std::fclose(f);
    // Both directories hold a dep.dat with different content, so the printed record tells which of
    // them was opened.
    auto options = probe({"open 2 old ~/dep.dat", "read 2"});
    options.environment_overrides = {{"HOME", home.string()}};
    const auto result = run_in_directory({{"dep.dat", "in the working directory\n"}}, options);
    fs::remove_all(home);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.standard_output, "below home\n");
}

TEST(UnitsProcess, TildeWithoutHomeIsANameError) {
    // Not "/depconv-probe-file.dat": a name below no home is no name at all.
    for (const char* home : {"\x01unset", ""}) {
        auto options = probe({"open 12 unknown ~/depconv-probe-file.dat"});
        options.environment_overrides = {{"HOME", home}};
        const auto result = run_in_directory({}, options);
        EXPECT_EQ(result.exit_status, 43);
        EXPECT_EQ(result.standard_error,
                  "depconv: severe (43): file name specification error, unit 12, file \"Unknown\"\n");
        EXPECT_TRUE(result.files.empty());
    }
}

TEST(UnitsProcess, RecordsAndEndOfFile) {
    // Blanks around the file name are dropped while those inside a record stay. The file has three
    // records, the last without a line end, so the fourth read stops the run with 24.
    const auto result = run_in_directory({{"dep.dat", "line one\r\n  two  \nthree"}},
                                         probe({"open 2 old   dep.dat  ", "read 2", "read 2", "read 2", "read 2"}));
    EXPECT_EQ(result.exit_status, 24);
    EXPECT_EQ(result.standard_output, "line one\n  two  \nthree\n");
    EXPECT_EQ(result.standard_error,
              "depconv: severe (24): end-of-file during read, unit 2, file " + where(result) + "/dep.dat\n");
    EXPECT_EQ(result.files.at("dep.dat"), "line one\r\n  two  \nthree");
}

TEST(UnitsProcess, NormalEndAndNonFatalDiagnostic) {
    // report prints its diagnostic as "error" and lets the run go on, so "finish" still comes out.
    // stop then ends it with status 0 before the last write.
    const auto result = run_in_directory({}, probe({"open 6 unknown comp.lst", "write 6 listed", "report 63 6",
                                                    "write -1 finish", "stop", "write -1 not reached"}));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output, "finish\n");
    EXPECT_EQ(result.standard_error,
              "depconv: error (63): output conversion error, unit 6, file " + where(result) + "/comp.lst\n");
    EXPECT_EQ(result.files.at("comp.lst"), "listed\n");
}

TEST(UnitsProcess, BufferThatCannotGrow) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#elif !defined(__linux__)
    GTEST_SKIP() << "only Linux enforces an address-space limit (RLIMIT_AS)";
#else
    // A 24 MiB record needs a 32 MiB buffer beside the 16 MiB one it grows
    // from; 40 MiB of address space cannot hold both, 96 MiB can.
    auto prepare = [](const fs::path& directory) {
        std::FILE* f = std::fopen((directory / "dep.dat").c_str(), "w");
        // The blocks contain no LF, so the whole file is one record that ends with the file.
        const std::string block(1 << 20, 'q');
        for (int i = 0; i < 24; ++i) std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    };
    // 41943040 bytes are 40 MiB, less than the 16 + 32 = 48 MiB that both buffers take while one
    // is copied to the other.
    auto small = probe({"limit_memory 41943040", "open 2 old dep.dat", "read_length 2"});
    small.prepare = prepare;
    const auto failed = run_in_directory({}, small);
    EXPECT_EQ(failed.exit_status, 98);
    EXPECT_EQ(failed.standard_error,
              "depconv: severe (98): cannot allocate memory for the file buffer - out of memory, "
              "unit 2, file " +
                  where(failed) + "/dep.dat\n");
    // 100663296 bytes are 96 MiB, which leaves 48 MiB for the program beside the two buffers.
    auto large = probe({"limit_memory 100663296", "open 2 old dep.dat", "read_length 2"});
    large.prepare = prepare;
    const auto read = run_in_directory({}, large);
    EXPECT_EQ(read.exit_status, 0);
    EXPECT_EQ(read.standard_output, std::to_string(24 << 20) + "\n");
#endif
}

}  // namespace
