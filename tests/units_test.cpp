// The unit table in process: name resolution, opens, record reading and
// writing, the cut of an existing file, and the failure stops with their
// exact diagnostics.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "recio/units/diagnostics.hpp"
#include "recio/units/units.hpp"
#include "support/platform.hpp"
#include "support/accelerator_switch.hpp"

namespace {

namespace fs = std::filesystem;
using recio::open_status;
using recio::run_stopped;
using recio::unit_table;
using test_support::descriptor_directory;
using test_support::descriptor_path;
using test_support::full_device;
using test_support::has_full_device;
using test_support::os_error_line;

// Exercises the unit table inside the test process and compares the records returned, the files on
// disk and the exact text on standard error. The Units fixture moves the process into a fresh
// directory, so relative names resolve below directory_. Expected failures go through stopped(),
// which runs a body under capture_stderr and turns run_stopped into a status. The standard
// descriptors, the file mode mask and HOME belong to the whole process, not to one table, so tests
// that redirect a descriptor put it back before they compare what arrived there.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const fs::path& path, const std::string& content) {
    // Binary mode keeps CR and LF as given. The stream closes on return, so the content is
    // complete when a table opens the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// What standard error received while body ran.
std::string capture_stderr(const std::function<void()>& body) {
    char name[] = "/tmp/units-stderr-XXXXXX";
    // mkstemp writes the real name into the array. The name is then unlinked at once, and the file
    // lives on through the descriptor until that is closed.
    const int capture = ::mkstemp(name);
    ::unlink(name);
    // Has to come before the dup2, which would otherwise close the only way back to the real
    // standard error.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture, STDERR_FILENO);
    // body must not let an exception out, since the lines that put standard error back would be
    // skipped. stopped() therefore catches run_stopped inside the body it passes.
    body();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    char block[4096];
    ::lseek(capture, 0, SEEK_SET);
    // The two descriptors share one file offset, which the writes moved to the end. Without the
    // seek back to 0 this loop would read nothing.
    for (ssize_t n; (n = ::read(capture, block, sizeof block)) > 0;) text.append(block, n);
    ::close(capture);
    return text;
}

// Runs body, which must stop the run; returns the status and the stderr text.
std::pair<int, std::string> stopped(const std::function<void()>& body) {
    // Stays -1 when body returns normally, so a stop that did not happen shows up in the
    // comparison of the status.
    int status = -1;
    std::string text = capture_stderr([&] {
        try {
            body();
        } catch (const run_stopped& stop) {
            status = stop.status;
        }
    });
    return {status, text};
}

int open_descriptors() {
    int count = 0;
    // The iteration may hold a descriptor of its own that is listed too. The count is therefore
    // useful only for comparison with another count taken the same way.
    for (const auto& entry : fs::directory_iterator(descriptor_directory())) {
        (void)entry;
        ++count;
    }
    return count;
}

std::string stream_name(int fd, const char* word) {
    // On a terminal a standard stream goes by the path of the terminal, otherwise by the word
    // given, so the expected name depends on how the tests were started.
    if (::isatty(fd) && ::ttyname(fd) != nullptr) return ::ttyname(fd);
    return word;
}

// Each test runs in a fresh working directory of its own.
class Units : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        char pattern[] = "/tmp/units-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // The table reports resolved names, so directory_ must be canonical in case /tmp is a
        // symbolic link.
        directory_ = fs::canonical(pattern);
        fs::current_path(directory_);
    }
    void TearDown() override {
        // The process leaves the directory before it is removed, as later tests need a working
        // directory that exists.
        fs::current_path(previous_);
        fs::remove_all(directory_);
    }
    std::string path(const std::string& name) const { return (directory_ / name).string(); }

    // Every record of the file, as read_record returns them until the end.
    std::vector<std::string> read_all(const std::string& content, int* status = nullptr) {
        write_file(path("in.dat"), content);
        unit_table units(test_support::switched_options());
        units.open_unit(1, "in.dat", open_status::old);
        std::vector<std::string> records;
        auto [stop, text] = stopped([&] {
            // Has no end condition: read_record throws run_stopped at the end of the file. The
            // records collected until then are kept because the vector lives outside the body.
            for (;;) records.emplace_back(units.read_record(1));
        });
        EXPECT_EQ(text, "depconv: severe (24): end-of-file during read, unit 1, file " + path("in.dat") + "\n");
        if (status) *status = stop;
        return records;
    }

    fs::path previous_;
    fs::path directory_;
};

using records = std::vector<std::string>;

TEST_F(Units, RecordsEndAtLfAndCrLfAlike) {
    // An empty line is a record of its own, here the third of four.
    EXPECT_EQ(read_all("a\nbb\n\nccc\n"), (records{"a", "bb", "", "ccc"}));
    EXPECT_EQ(read_all("a\r\nbb\r\n\r\nccc\r\n"), (records{"a", "bb", "", "ccc"}));
    // Only one CR goes; a CR elsewhere is data.
    EXPECT_EQ(read_all("a\r\r\nb\rc\n\r\n"), (records{"a\r", "b\rc", ""}));
}

TEST_F(Units, LastLineWithoutLfIsARecord) {
    // LF ends a record and does not begin another. "one\nnone" has two, an empty file has none,
    // and a single LF makes one empty record.
    EXPECT_EQ(read_all("one\nnone"), (records{"one", "none"}));
    EXPECT_EQ(read_all(""), records{});
    EXPECT_EQ(read_all("\n"), records{""});
}

TEST_F(Units, SingleByte1AEndsTheFile) {
    int status = 0;
    // The mark ends the reading although more bytes follow, and the stop is the same 24 as at the
    // real end of a file.
    EXPECT_EQ(read_all("a\n\x1a\nnot reached\n", &status), records{"a"});
    EXPECT_EQ(status, 24);
    EXPECT_EQ(read_all("a\n\x1a"), records{"a"});
    // The CR before the LF does not count as part of the record, so the mark is recognised with
    // this line end too.
    EXPECT_EQ(read_all("a\n\x1a\r\nb\n"), records{"a"});
    // 0x1A with anything else in the record is data.
    EXPECT_EQ(read_all("\x1a\x1a\n \x1a\nz\n"), (records{"\x1a\x1a", " \x1a", "z"}));
}

TEST_F(Units, RecordsOfAnyLengthAcrossBlockBoundaries) {
    // Lengths around the read block and its doublings, in random order, with
    // both line ends; each record is compared with what was written.
    std::mt19937 random(12345);
    // 65536 and 131072 are 64 KiB and its double, each with neighbours, while 6 MiB takes a buffer
    // through several more doublings.
    std::vector<std::size_t> lengths{0, 1, 65535, 65536, 65537, 131071, 131072, 6 * 1024 * 1024};
    // The many short records move the long ones to varied offsets, so block boundaries fall at
    // different places within them.
    for (int i = 0; i < 200; ++i) lengths.push_back(random() % 3000);
    std::shuffle(lengths.begin(), lengths.end(), random);
    records expected;
    std::string content;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        std::string record(lengths[i], 'a' + static_cast<char>(i % 26));
        // The rest of a record is one repeated letter. The mark at its start shows a record that
        // begins at the wrong byte even when its length is right.
        if (!record.empty()) record[0] = '#';
        content += record + (i % 3 == 0 ? "\r\n" : "\n");
        // Moved only after its text has gone into content; the string is not used again.
        expected.push_back(std::move(record));
    }
    const records got = read_all(content);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "record " << i;
}

TEST_F(Units, ManyMegabyteLastRecordWithoutLf) {
    // With the six bytes of the first line the file has 5 MiB and 9 bytes, so its end does not
    // fall on a 64 KiB boundary.
    const std::string big(5 * 1024 * 1024 + 3, 'x');
    const records got = read_all("first\n" + big);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], big);
}

TEST_F(Units, ExistingLongerFileHoldsOnlyTheNewRecords) {
    write_file(path("comp.lst"), "an old listing\nof several\nlines\n");
    unit_table units(test_support::switched_options());
    units.open_unit(6, "comp.lst", open_status::unknown);
    // Opening changes nothing yet, so a run that stops before its first record leaves the old
    // listing.
    EXPECT_EQ(read_file(path("comp.lst")), "an old listing\nof several\nlines\n");
    units.write_record(6, "new");
    // Read while the unit is still open: the record is in the file and the old rest is gone
    // without waiting for the close.
    EXPECT_EQ(read_file(path("comp.lst")), "new\n");
    units.write_record(6, "second");
    units.close_unit(6);
    EXPECT_EQ(read_file(path("comp.lst")), "new\nsecond\n");
}

TEST_F(Units, OpenedAndNeverWrittenKeepsItsContentCreatedStaysEmpty) {
    write_file(path("old.dat"), "kept\n");
    ::umask(022);
    {
        unit_table units(test_support::switched_options());
        units.open_unit(12, "old.dat", open_status::unknown);
        units.open_unit(9, "new.dat", open_status::unknown);
        units.close_unit(12);
        units.close_unit(9);
    }
    // Closing does not cut either, so only a record written replaces old content.
    EXPECT_EQ(read_file(path("old.dat")), "kept\n");
    ASSERT_TRUE(fs::exists(path("new.dat")));
    EXPECT_EQ(fs::file_size(path("new.dat")), 0u);
    struct stat st;
    ASSERT_EQ(::stat(path("new.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // 0666 less the mask
}

TEST_F(Units, CreationModeFollowsTheMask) {
    // umask can be read only by setting it, so the old value is kept from this call and put back
    // before the checks.
    const mode_t previous = ::umask(0);
    {
        unit_table units(test_support::switched_options());
        units.open_unit(9, "open.dat", open_status::unknown);
    }
    ::umask(077);
    {
        unit_table units(test_support::switched_options());
        units.open_unit(9, "private.dat", open_status::unknown);
    }
    ::umask(previous);
    struct stat st;
    ASSERT_EQ(::stat(path("open.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    ASSERT_EQ(::stat(path("private.dat").c_str(), &st), 0);
    // The mask 077 takes all the bits of group and others from 0666, which leaves 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Units, StatusOldCreatesNothing) {
    unit_table units(test_support::switched_options());
    auto [status, text] = stopped([&] { units.open_unit(2, "dep.dat", open_status::old); });
    EXPECT_EQ(status, 29);
    EXPECT_EQ(text,
              os_error_line(ENOENT) + "depconv: severe (29): file not found, unit 2, file " + path("dep.dat") + "\n");
    EXPECT_FALSE(fs::exists(path("dep.dat")));
    // A failed open leaves the unit without a connection, and such a unit has an empty name.
    EXPECT_EQ(units.file_name(2), "");
}

TEST_F(Units, NameResolution) {
    fs::create_directory(path("home"));
    fs::create_directory(path("sub dir"));
    const char* saved_home = std::getenv("HOME");
    // setenv may replace the storage that getenv pointed to, so the value is copied first. Later
    // saved_home only tells whether HOME was set at all.
    const std::string home_before = saved_home ? saved_home : "";
    ::setenv("HOME", path("home").c_str(), 1);

    struct name_case {
        std::string given;
        std::string resolved;
    };
    // The length 12 keeps the NULs in the string, where a plain literal would end at the first.
    // Blanks and NULs at the end are dropped, blanks inside stay, a tilde counts only at the
    // front, and "./" is not folded away.
    const std::vector<name_case> cases{
        {"plain.dat", path("plain.dat")},
        {"   lead.dat", path("lead.dat")},
        {"trail.dat      ", path("trail.dat")},
        {std::string("nul.dat \0\0 \0", 12), path("nul.dat")},
        {"  sub dir/in side.dat  ", path("sub dir/in side.dat")},
        {"~/tilde.dat", path("home/tilde.dat")},
        {"a~/b.dat", path("a~/b.dat")},
        {path("absolute.dat"), path("absolute.dat")},
        {"./dot.dat", path("./dot.dat")},
    };
    // The case "a~/b.dat" needs this directory, since an open creates the file but not the
    // directories above it.
    fs::create_directory(path("a~"));
    unit_table units(test_support::switched_options());
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.given);
        // Status unknown creates the file, so its existence under the resolved name proves where
        // the open really went.
        units.open_unit(12, c.given, open_status::unknown);
        EXPECT_EQ(units.file_name(12), c.resolved);
        EXPECT_TRUE(fs::exists(c.resolved));
        units.close_unit(12);
    }
    if (saved_home) ::setenv("HOME", home_before.c_str(), 1);
    else ::unsetenv("HOME");
}

TEST_F(Units, TildeWithoutHomeIsANameError) {
    const char* saved_home = std::getenv("HOME");
    const std::string home_before = saved_home ? saved_home : "";
    ::unsetenv("HOME");
    unit_table units(test_support::switched_options());
    auto [status, text] = stopped([&] { units.open_unit(2, "~/depconv-units-test-no-such-file", open_status::old); });
    // HOME is put back before the checks, so a failing one cannot leave it unset for later tests.
    if (saved_home) ::setenv("HOME", home_before.c_str(), 1);
    EXPECT_EQ(status, 43);
    EXPECT_EQ(text, "depconv: severe (43): file name specification error, unit 2, file \"Unknown\"\n");
}

TEST_F(Units, BlankNameHasNoFilePartAndNoOsLine) {
    // The explicit length 5 keeps the two NULs, which count as blank here like the spaces before
    // them.
    for (std::string_view name : {std::string_view(""), std::string_view("      "), std::string_view("   \0\0", 5)}) {
        unit_table units(test_support::switched_options());
        auto [status, text] = stopped([&] { units.open_unit(2, name, open_status::old); });
        EXPECT_EQ(status, 43);
        EXPECT_EQ(text, "depconv: severe (43): file name specification error, unit 2, file \"Unknown\"\n");
    }
}

TEST_F(Units, NameLengthLimit) {
    // The absolute name may have 4096 bytes; the system itself refuses that
    // length (its limit counts the terminating NUL), one byte more is ours.
    const std::string base = path("");
    // A slash follows every 199 characters, which keeps each component within the usual 255, so
    // only the total length can be refused.
    auto name_of_length = [&](std::size_t length) {
        std::string name;
        while (base.size() + name.size() < length) name += (name.size() % 200 == 199) ? '/' : 'n';
        return name;
    };
    {
        unit_table units(test_support::switched_options());
        // The name passed in is shorter than 4097 by the length of base; the limit applies to the
        // completed name.
        auto [status, text] = stopped([&] { units.open_unit(12, name_of_length(4097), open_status::unknown); });
        EXPECT_EQ(status, 43);
        EXPECT_EQ(text, "depconv: severe (43): file name specification error, unit 12, file \"Unknown\"\n");
    }
    {
        unit_table units(test_support::switched_options());
        const std::string name = name_of_length(4096);
        auto [status, text] = stopped([&] { units.open_unit(12, name, open_status::unknown); });
        EXPECT_EQ(status, 43);
        EXPECT_EQ(text, os_error_line(ENAMETOOLONG) +
                            "depconv: severe (43): file name specification error, unit 12, file " + base + name + "\n");
    }
}

TEST_F(Units, OpenRefusalsMapToTheirNumbers) {
    write_file(path("file"), "x\n");
    fs::create_directory(path("dir"));
    struct refusal {
        std::string name;
        open_status status;
        int number;
        const char* message;
        int error;
    };
    // "file" is not a directory, so nothing can lie below it. The second name is one component of
    // 300 characters, above the usual 255, which brings the same error as a path that is too long.
    const std::vector<refusal> cases{
        {"file/below", open_status::unknown, 43, "file name specification error", ENOTDIR},
        {std::string(300, 'c'), open_status::unknown, 43, "file name specification error", ENAMETOOLONG},
        {"dir", open_status::old, 30, "open failure", EISDIR},
        {"missing/x", open_status::unknown, 29, "file not found", ENOENT},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        unit_table units(test_support::switched_options());
        auto [status, text] = stopped([&] { units.open_unit(12, c.name, c.status); });
        EXPECT_EQ(status, c.number);
        EXPECT_EQ(text, os_error_line(c.error) + "depconv: severe (" + std::to_string(c.number) + "): " + c.message +
                            ", unit 12, file " + path(c.name) + "\n");
    }
}

TEST_F(Units, SocketIsNoSuchDevice) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The path leads to the socket through the process's own descriptor, and a socket cannot be
    // opened by a path.
    const std::string name = descriptor_path(pair[0]);
    unit_table units(test_support::switched_options());
    auto [status, text] = stopped([&] { units.open_unit(9, name, open_status::old); });
    ::close(pair[0]);
    ::close(pair[1]);
    // ENXIO on Linux, EOPNOTSUPP on macOS: both are 42, never 30.
    EXPECT_EQ(status, 42);
    const std::string line = "depconv: severe (42): no such device, unit 9, file " + name + "\n";
    EXPECT_TRUE(text == os_error_line(ENXIO) + line || text == os_error_line(EOPNOTSUPP) + line) << text;
}

TEST_F(Units, ReadFailureIsReported) {
    // Reading the process's own memory at offset 0 fails with EIO.
    if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
    unit_table units(test_support::switched_options());
    // The open succeeds, so the number is that of a failing read and not of a failing open.
    auto [status, text] = stopped([&] {
        units.open_unit(2, "/proc/self/mem", open_status::old);
        units.read_record(2);
    });
    EXPECT_EQ(status, 39);
    EXPECT_EQ(text, os_error_line(EIO) + "depconv: severe (39): error during read, unit 2, file /proc/self/mem\n");
}

TEST_F(Units, WriteFailureIsReported) {
    if (!has_full_device()) GTEST_SKIP() << "no " << full_device << " on this system";
    unit_table units(test_support::switched_options());
    // Opened outside stopped(): the device accepts the open, and only the record may fail.
    units.open_unit(12, full_device, open_status::unknown);
    auto [status, text] = stopped([&] { units.write_record(12, "x"); });
    EXPECT_EQ(status, 38);
    EXPECT_EQ(text,
              os_error_line(ENOSPC) + "depconv: severe (38): error during write, unit 12, file " + full_device + "\n");
}

TEST_F(Units, EveryRecordIsOneWriteOfTextAndLf) {
    // A sequenced-packet socket keeps the boundary of every write, so each
    // message received is exactly what one write call handed over.
    int pair[2];
    if (const std::string missing = test_support::open_sequenced_packet_pair(pair); !missing.empty())
        GTEST_SKIP() << missing;
    // Writer and reader are the same thread, so a record that does not fit the socket's buffers
    // would block for good. 1 MiB is asked for to make room for the longest message of 100001
    // bytes.
    const int size = 1 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(pair[0], STDOUT_FILENO);
    // The empty record must still give a message, made of the LF alone.
    const records sent{"finish", "", std::string(100000, 'w'), " N =  3"};
    std::vector<std::string> received;
    {
        unit_table units(test_support::switched_options());
        for (const std::string& record : sent) {
            units.write_record(recio::default_output_unit, record);
            // Nothing is held back: the record is there before the next one.
            std::string message(200000, '\0');
            // MSG_DONTWAIT turns a record that was held back into an error, recorded as
            // "<nothing>", where a waiting call would hang. The buffer is larger than the longest
            // message, so none is cut.
            const ssize_t n = ::recv(pair[1], message.data(), message.size(), MSG_DONTWAIT);
            received.push_back(n >= 0 ? message.substr(0, n) : "<nothing>");
        }
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(received[i], sent[i] + "\n");
}

TEST_F(Units, ConsoleRedirectedToAFileIsNeverCut) {
    // Standard output is the shell's descriptor: a file opened there for
    // writing (1<>) or appending (>>) keeps every byte the run does not
    // write over, since other processes may share it.
    const std::string old = "output of an earlier run, longer\n";
    struct redirection_case {
        const char* name;
        int flags;
        std::string expected;
    };
    // " finish\n" has 8 bytes. Without O_APPEND they replace the first 8 of the old text and the
    // rest from substr(8) stays; with it they follow the whole old text.
    const redirection_case cases[] = {
        {"opened for writing", O_WRONLY, " finish\n" + old.substr(8)},
        {"opened for appending", O_WRONLY | O_APPEND, old + " finish\n"},
    };
    for (const redirection_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("console.txt"), old);
        const int file = ::open(path("console.txt").c_str(), c.flags);
        ASSERT_GE(file, 0);
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
        {
            unit_table units(test_support::switched_options());
            units.write_record(recio::default_output_unit, " finish");
            // The normal end closes the units as well, and that too must leave the rest of the
            // file.
            units.stop_run();
        }
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        EXPECT_EQ(read_file(path("console.txt")), c.expected);
    }
}

TEST_F(Units, WriteAfterReadGoesAfterTheLastRecordRead) {
    // The read-ahead does not move the place of the next record written.
    write_file(path("both.dat"), "a\nb\nc\n");
    unit_table units(test_support::switched_options());
    units.open_unit(12, "both.dat", open_status::unknown);
    EXPECT_EQ(units.read_record(12), "a");
    // One record of two bytes has been handed out, so X goes to offset 2 even if more was already
    // read. As the first record written it also cuts the file behind it, and "b" and "c" are gone.
    units.write_record(12, "X");
    units.close_unit(12);
    EXPECT_EQ(read_file(path("both.dat")), "a\nX\n");
}

TEST_F(Units, DefaultOutputUnitIsSeparateFromUnitSix) {
    unit_table units(test_support::switched_options());
    // Both this unit and unit 6 begin on standard output, but as separate connections: opening
    // unit 6 on a file below does not move the default output.
    EXPECT_EQ(units.file_name(recio::default_output_unit), stream_name(1, "stdout"));
    EXPECT_EQ(units.file_name(6), stream_name(1, "stdout"));
    EXPECT_EQ(units.file_name(5), stream_name(0, "stdin"));
    EXPECT_EQ(units.file_name(0), stream_name(2, "stderr"));
    EXPECT_EQ(units.file_name(1), "");
    units.open_unit(6, "comp.lst", open_status::unknown);
    EXPECT_EQ(units.file_name(6), path("comp.lst"));
    EXPECT_EQ(units.file_name(recio::default_output_unit), stream_name(1, "stdout"));
    units.close_unit(6);
    EXPECT_EQ(units.file_name(6), stream_name(1, "stdout"));  // back to its preconnection
    EXPECT_EQ(units.line_width(6), 80);
    EXPECT_EQ(units.line_width(recio::default_output_unit), 80);
}

// The very first record of a fresh table may go to any unit, unit 0 (the
// preconnected standard error) included: the table remembers no unit yet.
TEST_F(Units, FirstRecordOfAFreshTableOnUnitZero) {
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    const int file = ::open(path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    {
        unit_table units(test_support::switched_options());
        units.write_record(0, "first");
        units.write_record(0, "second");
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(read_file(path("stderr.txt")), "first\nsecond\n");
}

TEST_F(Units, CloseOfAnUnconnectedUnitDoesNothing) {
    unit_table units(test_support::switched_options());
    const int before = open_descriptors();
    // Unit 2 has no connection, while 5 and -1 have only the preconnected streams. Closing these
    // must not close the descriptors of the process.
    units.close_unit(2);
    units.close_unit(5);
    units.close_unit(-1);
    EXPECT_EQ(open_descriptors(), before);
    // F_GETFD fails on a closed descriptor, so a result of 0 or more shows that it is still open.
    EXPECT_GE(::fcntl(0, F_GETFD), 0);
    EXPECT_GE(::fcntl(1, F_GETFD), 0);
    EXPECT_GE(::fcntl(2, F_GETFD), 0);
}

TEST_F(Units, OpenOfAConnectedUnitClosesTheOldConnection) {
    write_file(path("a.dat"), "from a\n");
    write_file(path("b.dat"), "from b\n");
    unit_table units(test_support::switched_options());
    // Taken after the table exists, so whatever the table itself may hold open is in both counts.
    const int before = open_descriptors();
    units.open_unit(2, "a.dat", open_status::old);
    units.open_unit(2, "b.dat", open_status::old);
    // One more and not two: the second open released a.dat before unit 2 went to b.dat.
    EXPECT_EQ(open_descriptors(), before + 1);
    EXPECT_EQ(units.read_record(2), "from b");
    units.close_unit(2);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Units, ReopenedUnitReadsFromTheStart) {
    write_file(path("dep.dat"), "1\n2\n");
    unit_table units(test_support::switched_options());
    units.open_unit(2, "dep.dat", open_status::old);
    EXPECT_EQ(units.read_record(2), "1");
    units.close_unit(2);
    units.open_unit(2, "dep.dat", open_status::old);
    // Neither the place in the file nor bytes read ahead survive the close; otherwise "2" would
    // come here.
    EXPECT_EQ(units.read_record(2), "1");
    EXPECT_EQ(units.read_record(2), "2");
}

TEST_F(Units, FailureStopClosesEveryUnitAndKeepsTheFiles) {
    unit_table units(test_support::switched_options());
    const int before = open_descriptors();
    units.open_unit(1, "depsiu3ions.inp", open_status::unknown);
    units.open_unit(6, "comp.lst", open_status::unknown);
    units.open_unit(12, "pop.dat", open_status::unknown);
    units.write_record(6, "listed");
    // The failure names unit 12 only, yet units 1 and 6 must be closed by it too.
    auto [status, text] = stopped([&] { units.fail_run(64, 12); });
    EXPECT_EQ(status, 64);
    EXPECT_EQ(text, "depconv: severe (64): input conversion error, unit 12, file " + path("pop.dat") + "\n");
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(units.file_name(12), "");
    // The record was in the file before the stop, so closing the units loses nothing.
    EXPECT_EQ(read_file(path("comp.lst")), "listed\n");
    EXPECT_TRUE(fs::exists(path("pop.dat")));
}

TEST_F(Units, CapacityFailure) {
    unit_table units(test_support::switched_options());
    units.open_unit(1, "depsiu3ions.inp", open_status::unknown);
    // Takes the name, the value found, the limit and the unit. Here 401 is one above the limit of
    // 400.
    auto [status, text] = stopped([&] { units.fail_capacity("NLEV", 401, 400, 1); });
    EXPECT_EQ(status, 67);
    EXPECT_EQ(text, "depconv: severe (67): NLEV of 401 exceeds the capacity of 400, unit 1, file " +
                        path("depsiu3ions.inp") + "\n");
}

TEST_F(Units, NormalEndPrintsNothing) {
    unit_table units(test_support::switched_options());
    const int before = open_descriptors();
    units.open_unit(1, "depsiu3ions.inp", open_status::unknown);
    int status = -1;
    // Unlike fail_run, stop_run returns its status instead of throwing, so capture_stderr is
    // enough without stopped().
    const std::string text = capture_stderr([&] { status = units.stop_run(); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Units, ReportedErrorLetsTheRunGoOn) {
    unit_table units(test_support::switched_options());
    units.open_unit(9, "ion.dat", open_status::unknown);
    // Does not throw and leaves the unit connected, which the record written next confirms.
    const std::string text = capture_stderr([&] { units.report_error(63, 9); });
    EXPECT_EQ(text, "depconv: error (63): output conversion error, unit 9, file " + path("ion.dat") + "\n");
    units.write_record(9, "still open");
    units.close_unit(9);
    EXPECT_EQ(read_file(path("ion.dat")), "still open\n");
}

TEST_F(Units, FailureOnAnUnopenedUnitHasNoFilePart) {
    unit_table units(test_support::switched_options());
    // The number passed in is used as it is, while the file part has no name to show because unit
    // 2 was not opened.
    auto [status, text] = stopped([&] { units.fail_run(59, 2); });
    EXPECT_EQ(status, 59);
    EXPECT_EQ(text, "depconv: severe (59): list-directed I/O syntax error, unit 2, file \"Unknown\"\n");
}

TEST_F(Units, RecordsOnAnUnopenedUnitStopTheRun) {
    unit_table units(test_support::switched_options());
    // A record does not open a file of its own accord: without a connection the run stops with 30.
    auto [status, text] = stopped([&] { units.write_record(3, "x"); });
    EXPECT_EQ(status, 30);
    EXPECT_EQ(text, "depconv: severe (30): open failure, unit 3, file \"Unknown\"\n");
}

TEST_F(Units, EndOfFileOnAFreshlyCreatedControlFile) {
    unit_table units(test_support::switched_options());
    // Status unknown creates the file empty, so the very first read finds its end. The stop does
    // not remove the file again.
    auto [status, text] = stopped([&] {
        units.open_unit(1, "depsiu3ions.inp", open_status::unknown);
        units.read_record(1);
    });
    EXPECT_EQ(status, 24);
    EXPECT_EQ(text, "depconv: severe (24): end-of-file during read, unit 1, file " + path("depsiu3ions.inp") + "\n");
    EXPECT_TRUE(fs::exists(path("depsiu3ions.inp")));
}

TEST_F(Units, RecordsFromTheSharedScratchKeepTheScratchAsItWas) {
    // The formatted and free-form writers build their records in the scratch;
    // its LF is added for the write and taken away again, also when the
    // write fails.
    unit_table units(test_support::switched_options());
    units.open_unit(12, "pop.dat", open_status::unknown);
    // Held by reference, so assigning to it below builds the record in the table's own string, and
    // the view passed to write_record points into that string.
    std::string& scratch = units.record_scratch();
    for (const std::string& record : {std::string("  1.0"), std::string(), std::string(5000, 'x')}) {
        scratch = record;
        units.write_record(12, scratch);
        EXPECT_EQ(scratch, record);
        // A part of the scratch is a record of its own, copied before the LF.
        if (record.size() > 2) units.write_record(12, std::string_view(scratch).substr(0, 2));
        EXPECT_EQ(scratch, record);
    }
    units.close_unit(12);
    // "  1.0" is followed by its first two bytes, both blanks, as a record. The empty record has
    // no such part, and the 5000 letters are followed by "xx".
    std::string expected = "  1.0\n  \n\n";
    expected.append(5000, 'x');
    expected += "\nxx\n";
    EXPECT_EQ(read_file(path("pop.dat")), expected);

    // A failed write leaves it as it was too.
    if (!has_full_device()) GTEST_SKIP() << "no " << full_device << " on this system for the failed write";
    units.open_unit(9, full_device, open_status::unknown);
    scratch = "ion";
    auto [status, text] = stopped([&] { units.write_record(9, scratch); });
    EXPECT_EQ(status, 38);
    // The LF must also be taken away when the exception of the stop leaves write_record.
    EXPECT_EQ(scratch, "ion");
}

TEST_F(Units, UnitNumbersNearAndFarFromTheRunsOwnKeepTheirConnections) {
    // The run's units and numbers beyond them, each opened, closed and
    // opened again on another file, interleaved.
    const int numbers[] = {1, 2, 5, 6, 9, 12, 16, 17, 99, -7, -2, 0, 2147483647, std::numeric_limits<int>::min()};
    // The name holds unit and round and is also the file's only record, so a read shows exactly
    // which connection it came from.
    const auto name_of = [](int unit, int round) {
        std::string name = "u";
        name += std::to_string(unit);
        name += '-';
        name += std::to_string(round);
        return name;
    };
    unit_table units(test_support::switched_options());
    // The second round opens the same numbers on other files, so anything kept from the first
    // would give the wrong name or record.
    for (int round = 0; round < 2; ++round) {
        // All units are open together before the first read, so no connection may replace another.
        for (const int unit : numbers) {
            const std::string name = name_of(unit, round);
            std::string content = name;
            content += '\n';
            write_file(path(name), content);
            units.open_unit(unit, name, open_status::old);
        }
        for (const int unit : numbers) {
            EXPECT_EQ(units.file_name(unit), path(name_of(unit, round)));
            EXPECT_EQ(units.read_record(unit), name_of(unit, round));
        }
        for (const int unit : numbers) units.close_unit(unit);
        // Closed, a unit without a preconnection is no longer there (5 and
        // 6 would be standard input and output again).
        for (const int unit : {2, 16, 17, 99}) {
            auto [status, text] = stopped([&] { units.read_record(unit); });
            EXPECT_EQ(status, 30) << unit;
        }
    }
}

// Records written while a timer's signal keeps interrupting the writes: a
// write cut short after part of a record goes on with the rest, a write
// interrupted before its first byte starts again, and the reader gets every
// record whole and in order. A slow reader in a child process keeps the pipe
// full, so that the writes block and the signals land inside them.
TEST_F(Units, InterruptedAndShortWritesStillGiveWholeRecords) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const std::string received_path = path("received");
    // The child ends through _exit, which keeps it from running the rest of the test, the
    // fixture's TearDown or the flush of copied stream buffers.
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        ::close(pipe_ends[1]);
        ::usleep(20000);
        const int out = ::open(received_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char block[4096];
        // Ends only when no write end of the pipe is open any more. For this the child closes its
        // own copy, and the parent closes its own before waitpid.
        for (ssize_t n; (n = ::read(pipe_ends[0], block, sizeof block)) > 0;) {
            if (::write(out, block, static_cast<std::size_t>(n)) != n) ::_exit(2);
            ::usleep(100);
        }
        ::_exit(0);
    }
    ::close(pipe_ends[0]);

    // A handler may portably change only such a type. Handler and timer are set up after the fork,
    // so the signals interrupt the writing process and not the reader.
    static volatile sig_atomic_t alarms = 0;
    struct sigaction on_alarm {
    }, previous{};
    on_alarm.sa_handler = [](int) { alarms = alarms + 1; };
    sigemptyset(&on_alarm.sa_mask);
    on_alarm.sa_flags = 0;  // not restarted: a blocked write returns early
    ::sigaction(SIGALRM, &on_alarm, &previous);
    const itimerval every_half_millisecond{{0, 500}, {0, 500}};
    ::setitimer(ITIMER_REAL, &every_half_millisecond, nullptr);

    std::string expected;
    {
        unit_table units(test_support::switched_options());
        // Opening by path gives the unit a descriptor of its own on the pipe. close_unit releases
        // that one, and pipe_ends[1] still has to be closed separately.
        units.open_unit(12, descriptor_path(pipe_ends[1]), open_status::unknown);
        // Far more than the 64 KiB a pipe usually holds, so the write has to wait for the reader
        // and can be cut short in the middle.
        const std::string long_record(300000, 'L');
        for (int k = 0; k < 3; ++k) {
            units.write_record(12, long_record);
            expected += long_record + "\n";
        }
        // The short records take the other way, built in the table's buffer, so both ways of
        // writing meet the signals.
        for (int k = 0; k < 3000; ++k) {
            const std::string record = "record " + std::to_string(k);
            std::memcpy(units.record_buffer(record.size()), record.data(), record.size());
            units.write_built_record(12, record.size());
            expected += record + "\n";
        }
        units.close_unit(12);
    }
    // A zero value stops the timer. This comes before the old action is put back, because the
    // default action of SIGALRM would end the process.
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    ::close(pipe_ends[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    // The reader ends with 2 if it could not store a block whole, which would otherwise look like
    // a fault of the writer.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(received_path), expected);
    // Shows that the timer really fired; without a signal the comparison above would say nothing
    // about interrupted writes.
    EXPECT_GT(alarms, 0);
}

// A built record takes the way write_record takes, whatever lies in the way
// of the direct write: the cut of an existing file after its first record,
// bytes read ahead on the same unit, records read and written by turns, a
// second connection of the unit, the default output unit's first record.
TEST_F(Units, BuiltRecordsGoWhereWrittenRecordsGo) {
    struct step {
        char op;  // 'r' read a record, 'w' write one, 'o' open the unit again, 'c' close it
        std::string text;
    };
    struct scenario {
        std::string name;
        std::string content;  // of the file before the open
        std::vector<step> steps;
    };
    // In "reopened", "one" is replaced by "two" because the unit starts again at the front after
    // an open. The read after the next open gives "two", and "3" goes behind it, so the log is
    // "[two]|two\n3\n".
    const std::vector<scenario> scenarios = {
        {"cut", "an old\nlonger file\nof lines\n", {{'w', "new"}, {'w', "second"}}},
        {"after a read", "a\nb\nc\nd\n", {{'r', ""}, {'w', "X"}, {'w', "Y"}}},
        {"by turns", "a\nb\nc\nd\ne\n", {{'r', ""}, {'w', "X"}, {'r', ""}, {'w', "Y"}, {'r', ""}}},
        {"reopened", "old\n", {{'w', "one"}, {'o', ""}, {'w', "two"}, {'c', ""}, {'o', ""}, {'r', ""}, {'w', "3"}}},
        {"empty records", "x\ny\n", {{'w', ""}, {'r', ""}, {'w', ""}}},
    };
    for (const scenario& sc : scenarios) {
        // Index 0 holds the outcome of write_record and serves as the reference for index 1, the
        // same steps with built records.
        std::string outcomes[2];
        for (int built = 0; built < 2; ++built) {
            const std::string name = built ? "built.dat" : "written.dat";
            write_file(path(name), sc.content);
            unit_table units(test_support::switched_options());
            units.open_unit(12, name, open_status::unknown);
            std::string log;
            for (const step& st : sc.steps) {
                switch (st.op) {
                    case 'r': {
                        std::string_view record;
                        // Returns false at the end of the file instead of stopping the run, so a
                        // scenario can go on writing after it.
                        if (units.read_record_or_end(12, record)) {
                            log.push_back('[');
                            log.append(record);
                            log.push_back(']');
                        } else {
                            log.append("[end]");
                        }
                        break;
                    }
                    case 'w':
                        if (built) {
                            std::memcpy(units.record_buffer(st.text.size()), st.text.data(), st.text.size());
                            units.write_built_record(12, st.text.size());
                        } else {
                            units.write_record(12, st.text);
                        }
                        break;
                    case 'o': units.open_unit(12, name, open_status::unknown); break;
                    case 'c': units.close_unit(12); break;
                }
            }
            units.close_unit(12);
            // The log joins what was read with what the file holds at the end, so one comparison
            // covers both.
            log.push_back('|');
            log.append(read_file(path(name)));
            outcomes[built] = log;
        }
        EXPECT_EQ(outcomes[1], outcomes[0]) << sc.name;
    }

    // The console's first record, and records to it and to unit 12 by turns.
    const auto console = [&](bool built) {
        const std::string name = built ? "console-built.txt" : "console-written.txt";
        // The old text has 20 bytes and the three records 6 + 7 + 6 = 19, so exactly its last LF
        // is left behind them.
        write_file(path(name), "old console content\n");
        const int saved = ::dup(STDOUT_FILENO);
        const int fd = ::open(path(name).c_str(), O_WRONLY);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
        {
            unit_table units(test_support::switched_options());
            // A second call finds the pop.dat of the first. Its first record cuts that content, so
            // the calls do not affect each other.
            units.open_unit(12, "pop.dat", open_status::unknown);
            for (const std::string text : {"first", "second", "third"}) {
                // The unit changes with each record, so anything the table remembers of the last
                // unit written must not send a record to the wrong place.
                for (const int unit : {recio::default_output_unit, 12}) {
                    if (built) {
                        std::memcpy(units.record_buffer(text.size()), text.data(), text.size());
                        units.write_built_record(unit, text.size());
                    } else {
                        units.write_record(unit, text);
                    }
                }
            }
            units.close_unit(12);
        }
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        std::string both = read_file(path(name));
        both.push_back('|');
        both.append(read_file(path("pop.dat")));
        return both;
    };
    EXPECT_EQ(console(true), console(false));
    // The console is never cut: the old content's last byte stays after them.
    EXPECT_EQ(console(true), "first\nsecond\nthird\n\n|first\nsecond\nthird\n");
}

// A record built in the record buffer goes out with its LF placed after it,
// whatever the buffer held beyond the record; the buffer keeps room for the
// LF of the longest record asked for, and a length beyond it is refused.
TEST_F(Units, RecordsBuiltInTheRecordBuffer) {
    unit_table units(test_support::switched_options());
    units.open_unit(12, "pop.dat", open_status::unknown);
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{26}, std::size_t{255}, std::size_t{256}, std::size_t{5000}, std::size_t{3}}) {
        // Asked for anew for each length, since a longer record may need a larger buffer and an
        // earlier pointer could then be out of date.
        char* buffer = units.record_buffer(length);
        // Overwrites the place of the LF too, so the LF in the file can only come from
        // write_built_record.
        std::memset(buffer, 'x', length + 1);  // the LF's place is the buffer's too
        units.write_built_record(12, length);
    }
    // 1048576 is far beyond the longest record asked for, 5000. The refusal is a logic_error and
    // not a run_stopped, and the file must not gain anything from it.
    EXPECT_THROW(units.write_built_record(12, 1u << 20), std::logic_error);
    units.close_unit(12);
    std::string expected;
    // The 3 after 5000 shows that the length passed decides what goes out, not what is left in the
    // buffer.
    for (const std::size_t length : {0, 26, 255, 256, 5000, 3}) expected += std::string(length, 'x') + "\n";
    EXPECT_EQ(read_file(path("pop.dat")), expected);
}

}  // namespace
