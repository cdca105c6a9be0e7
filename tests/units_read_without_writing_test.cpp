// The inspecting unit table: it meets the failures the run's table would
// meet, collects their diagnostics instead of printing them, and leaves every
// file as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "recio/units/diagnostics.hpp"
#include "recio/units/units.hpp"

namespace {

namespace fs = std::filesystem;

// Runs a recio::unit_table with inspect_only set and checks that it reports what a run would meet
// while the disk stays unchanged. A test opens, reads or writes units, turns an expected
// run_stopped into its number with stop_of, and then compares captured_diagnostics() and the
// files. Files that a run would have created are known only to the table that opened them, so a
// second table does not find them. The fixture gives each test a temporary directory, and file
// names are built from it because the working directory is not changed.
recio::unit_table_options inspecting() {
    recio::unit_table_options options;
    options.inspect_only = true;
    return options;
}

class UnitsInspection : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "units-inspection-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real name only after
        // this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    void TearDown() override { fs::remove_all(directory_); }

    std::string path(const std::string& name) const { return (directory_ / name).string(); }
    void write(const std::string& name, const std::string& content) const {
        // The unnamed stream is closed at the end of the statement, so the content is in the file
        // before a table opens it.
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string content(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream out;
        // An empty file and a missing one both give an empty string, so tests that care about
        // existence ask for it separately.
        out << in.rdbuf();
        return out.str();
    }

    fs::path directory_;
};

// Runs the statement and returns the failure number it stopped with (0: none).
template <class F>
int stop_of(F statement) {
    // Only run_stopped is turned into a number; another exception leaves the function and fails
    // the test.
    try {
        statement();
    } catch (const recio::run_stopped& stop) {
        return stop.status;
    }
    return 0;
}

TEST_F(UnitsInspection, MissingFileOfStatusUnknownReadsAsEmptyAndIsNotCreated) {
    recio::unit_table units(inspecting());
    units.open_unit(1, path("control.inp"), recio::open_status::unknown);
    // A run would have created the file empty, so its first read would meet the end at once.
    EXPECT_EQ(stop_of([&] { units.read_record(1); }), recio::failure::end_of_file);
    EXPECT_FALSE(fs::exists(path("control.inp")));
    EXPECT_EQ(units.captured_diagnostics(),
              "depconv: severe (24): end-of-file during read, unit 1, file " + path("control.inp") + "\n");
}

// A written file's lock (here the listing's): an inspecting table meets
// failure 69 where another run holds it, as the run would, and holds no lock
// itself, so that a run started while it looks is not refused.
TEST_F(UnitsInspection, ALockHeldByAnotherRunIsMetAndNoneIsKept) {
    write("comp.lst", "old listing\n");
    const auto inspect_listing = [&](recio::unit_table& units) {
        return stop_of([&] {
            units.open_unit(6, path("comp.lst"), recio::open_status::unknown, recio::unit_direction::write);
            units.lock_unit(6);
        });
    };
    // A flock lock belongs to the open file description. This separate open therefore conflicts
    // with the table's even though both are in one process.
    const int other_run = ::open(path("comp.lst").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other_run, 0);
    ASSERT_EQ(::flock(other_run, LOCK_EX | LOCK_NB), 0);
    {
        // This table is gone before the lock is released, so the second part begins with a fresh
        // one and no earlier diagnostics.
        recio::unit_table units(inspecting());
        EXPECT_EQ(inspect_listing(units), 69);
        EXPECT_EQ(units.captured_diagnostics(),
                  "depconv: severe (69): file in use by another run, unit 6, file " + path("comp.lst") + "\n");
    }
    ASSERT_EQ(::flock(other_run, LOCK_UN), 0);

    recio::unit_table units(inspecting());
    EXPECT_EQ(inspect_listing(units), 0);
    // The table still has the listing open: a run may lock it all the same.
    EXPECT_EQ(::flock(other_run, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    ::close(other_run);
    EXPECT_EQ(units.captured_diagnostics(), "");
    EXPECT_EQ(content("comp.lst"), "old listing\n");
}

TEST_F(UnitsInspection, AFileTheRunWouldCreateIsFoundByALaterOpen) {
    // The population file named again as the model file: the run creates it
    // empty with the first open, the second finds it and reads its end.
    recio::unit_table units(inspecting());
    units.open_unit(12, path("pop.dat"), recio::open_status::unknown);
    // The extra "/./" makes the two names differ as text, so they match only if the table compares
    // what they refer to.
    units.open_unit(5, directory_.string() + "/./pop.dat", recio::open_status::old);
    EXPECT_EQ(stop_of([&] { units.read_record(5); }), recio::failure::end_of_file);
    EXPECT_FALSE(fs::exists(path("pop.dat")));
    // A new table knows nothing of the open above, so status old fails as it would with no run
    // before it.
    recio::unit_table other(inspecting());
    EXPECT_EQ(stop_of([&] { other.open_unit(5, path("pop.dat"), recio::open_status::old); }),
              recio::failure::file_not_found);
}

TEST_F(UnitsInspection, WritesAreHandedOverAndNothingIsCut) {
    write("pop.dat", "old content\nline 2\n");
    std::vector<std::string> discarded;
    recio::unit_table_options options = inspecting();
    // The record arrives as a view, so it is copied into a string of its own before the callback
    // returns.
    options.discarded_record = [&](int unit, std::string_view record) {
        discarded.push_back(std::to_string(unit) + ":" + std::string(record));
    };
    recio::unit_table units(std::move(options));
    units.open_unit(12, path("pop.dat"), recio::open_status::unknown);
    units.open_unit(9, path("new.dat"), recio::open_status::unknown);
    units.write_record(12, "new record");
    units.write_record(9, "ion");
    units.write_record(recio::default_output_unit, "console");
    units.close_unit(12);
    units.close_unit(9);
    EXPECT_EQ(content("pop.dat"), "old content\nline 2\n");
    EXPECT_FALSE(fs::exists(path("new.dat")));
    // Records arrive in the order of the writes, and the console's is among them under unit -1.
    EXPECT_EQ(discarded, (std::vector<std::string>{"12:new record", "9:ion", "-1:console"}));
    EXPECT_EQ(units.captured_diagnostics(), "");
}

TEST_F(UnitsInspection, RecordsAreReadAsTheRunReadsThemAndCounted) {
    write("dep.dat", "2\r\n SI1 3P\nlast");
    recio::unit_table units(inspecting());
    units.open_unit(2, path("dep.dat"), recio::open_status::old);
    EXPECT_EQ(units.records_read(2), 0u);
    EXPECT_EQ(units.read_record(2), "2");
    EXPECT_EQ(units.read_record(2), " SI1 3P");
    EXPECT_EQ(units.read_record(2), "last");
    // The count is of records handed out: three after three reads, and still three after the read
    // that only finds the end.
    EXPECT_EQ(units.records_read(2), 3u);
    EXPECT_EQ(stop_of([&] { units.read_record(2); }), recio::failure::end_of_file);
    // The failure stop closed every unit; the count of the closed connection
    // stays for a report of where it stopped, until the next open.
    EXPECT_EQ(units.records_read(2), 3u);
    // Opening the unit again begins a new count.
    units.open_unit(2, path("dep.dat"), recio::open_status::old);
    EXPECT_EQ(units.records_read(2), 0u);
}

TEST_F(UnitsInspection, OpenFailuresAreTheRunsOwn) {
    fs::create_directory(path("a_directory"));
    struct open_case {
        std::string name;
        recio::open_status status;
        int number;
        std::string os_error;
    };
    // Status unknown helps neither with a missing parent directory nor with a name that is a
    // directory: the numbers are the same as for status old.
    const std::vector<open_case> cases = {
        {path("missing.dat"), recio::open_status::old, recio::failure::file_not_found, std::strerror(ENOENT)},
        {path("no_such_dir/pop.dat"), recio::open_status::unknown, recio::failure::file_not_found,
         std::strerror(ENOENT)},
        {path("a_directory"), recio::open_status::unknown, recio::failure::open_failure, std::strerror(EISDIR)},
        {path("a_directory"), recio::open_status::old, recio::failure::open_failure, std::strerror(EISDIR)},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Diagnostics add up over the life of a table, so each case needs its own for an exact
        // comparison.
        recio::unit_table units(inspecting());
        EXPECT_EQ(stop_of([&] { units.open_unit(2, c.name, c.status); }), c.number);
        EXPECT_EQ(units.captured_diagnostics(),
                  "depconv: " + c.os_error + "\n" + recio::diagnostic_text({c.number, 2, c.name, 0}));
    }
    EXPECT_FALSE(fs::exists(path("no_such_dir")));
    recio::unit_table units(inspecting());
    EXPECT_EQ(stop_of([&] { units.open_unit(2, "   ", recio::open_status::old); }), recio::failure::file_name_error);
}

TEST_F(UnitsInspection, ReadOnlyFileFailsAtItsFirstWrite) {
    // The permission bits do not hold root back, so the write would not be refused.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    write("pop.dat", "kept\n");
    fs::permissions(path("pop.dat"), fs::perms::owner_read);
    recio::unit_table units(inspecting());
    // The open has to succeed; the failure belongs to the first record, as in a run.
    units.open_unit(12, path("pop.dat"), recio::open_status::unknown);
    EXPECT_EQ(stop_of([&] { units.write_record(12, "x"); }), recio::failure::write_to_read_only);
    EXPECT_EQ(units.captured_diagnostics(),
              "depconv: severe (47): write to READONLY file, unit 12, file " + path("pop.dat") + "\n");
    fs::permissions(path("pop.dat"), fs::perms::owner_all);
    EXPECT_EQ(content("pop.dat"), "kept\n");
}

TEST_F(UnitsInspection, CapacityAndNonFatalDiagnosticsAreCollected) {
    write("control.inp", "x\n");
    recio::unit_table units(inspecting());
    units.open_unit(1, path("control.inp"), recio::open_status::unknown);
    // A reported error does not throw, so the table can go on to the stop in the next step.
    units.report_error(recio::failure::output_conversion, 1);
    EXPECT_EQ(stop_of([&] { units.fail_capacity("NLEV", 401, 400, 1); }), recio::failure::capacity_exceeded);
    // Both texts are kept in the order they arose, "error" for the one that let the run go on and
    // "severe" for the stop.
    EXPECT_EQ(units.captured_diagnostics(),
              "depconv: error (63): output conversion error, unit 1, file " + path("control.inp") + "\n" +
                  "depconv: severe (67): NLEV of 401 exceeds the capacity of 400, unit 1, file " + path("control.inp") +
                  "\n");
}

}  // namespace
