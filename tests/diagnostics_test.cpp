// The exact text of every diagnostic: the message table, the severity words,
// the file part, the OS error line and the capacity message.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "recio/units/diagnostics.hpp"
#include "support/stderr_capture.hpp"

namespace {

using recio::diagnostic;
using recio::diagnostic_text;

// One row of the table test: the number given to diagnostic_text and the whole text it must
// return, final newline included. The unit and file are written into the text, so they must match
// the ones the test passes.
struct table_case {
    int number;
    const char* line;  // for unit 7 and the file /w/f.dat
};

// 67 has no row because its text needs a count, a value and a limit; the capacity test covers it.
// 63 is the one row with the severity word "error", and 121 runs its text into "for unit 7" where
// the others put a comma before the unit.
const table_case every_message[] = {
    {9, "depconv: severe (9): permission to access file denied, unit 7, file /w/f.dat\n"},
    {24, "depconv: severe (24): end-of-file during read, unit 7, file /w/f.dat\n"},
    {28, "depconv: severe (28): CLOSE error, unit 7, file /w/f.dat\n"},
    {29, "depconv: severe (29): file not found, unit 7, file /w/f.dat\n"},
    {30, "depconv: severe (30): open failure, unit 7, file /w/f.dat\n"},
    {38, "depconv: severe (38): error during write, unit 7, file /w/f.dat\n"},
    {39, "depconv: severe (39): error during read, unit 7, file /w/f.dat\n"},
    {42, "depconv: severe (42): no such device, unit 7, file /w/f.dat\n"},
    {43, "depconv: severe (43): file name specification error, unit 7, file /w/f.dat\n"},
    {47, "depconv: severe (47): write to READONLY file, unit 7, file /w/f.dat\n"},
    {59, "depconv: severe (59): list-directed I/O syntax error, unit 7, file /w/f.dat\n"},
    {61, "depconv: severe (61): format/variable-type mismatch, unit 7, file /w/f.dat\n"},
    {63, "depconv: error (63): output conversion error, unit 7, file /w/f.dat\n"},
    {64, "depconv: severe (64): input conversion error, unit 7, file /w/f.dat\n"},
    {98,
     "depconv: severe (98): cannot allocate memory for the file buffer - out of memory, "
     "unit 7, file /w/f.dat\n"},
    {69, "depconv: severe (69): file in use by another run, unit 7, file /w/f.dat\n"},
    {108, "depconv: severe (108): cannot stat file, unit 7, file /w/f.dat\n"},
    {121,
     "depconv: severe (121): Cannot access current working directory for unit 7, "
     "file /w/f.dat\n"},
};

TEST(Diagnostics, EveryMessageOfTheTable) {
    for (const table_case& c : every_message) {
        SCOPED_TRACE(c.number);
        EXPECT_TRUE(recio::is_known_failure(c.number));
        // No error number is given here, so the text must start with the severity line itself,
        // with no OS line before it.
        EXPECT_EQ(diagnostic_text({c.number, 7, "/w/f.dat"}), c.line);
    }
}

TEST(Diagnostics, NumbersOutsideTheTableAreUnknown) {
    // Mostly neighbours of known numbers, such as 10 after 9, 62 between 61 and 63, and 120 before
    // 121, so a lookup that accepts a range or the nearest entry fails.
    for (int number : {0, 1, 10, 25, 62, 65, 66, 99, 120, 255}) EXPECT_FALSE(recio::is_known_failure(number)) << number;
    EXPECT_TRUE(recio::is_known_failure(67));
}

TEST(Diagnostics, CapacityMessageNamesTheCountItsValueAndLimit) {
    diagnostic d{67, 1, "/x/depsiu3ions.inp"};
    d.count_name = "NLEV";
    // One above the limit, the smallest value that exceeds it.
    d.count_value = 401;
    d.count_limit = 400;
    EXPECT_EQ(diagnostic_text(d),
              "depconv: severe (67): NLEV of 401 exceeds the capacity of 400, unit 1, file "
              "/x/depsiu3ions.inp\n");
}

TEST(Diagnostics, NoFileNameYetPrintsUnknownInQuotes) {
    // The quotes set the placeholder apart from a real file name, which is printed without them.
    // The two numbers cover both ways the unit is joined to the message.
    EXPECT_EQ(diagnostic_text({43, 2, ""}),
              "depconv: severe (43): file name specification error, unit 2, file \"Unknown\"\n");
    EXPECT_EQ(diagnostic_text({121, 12, ""}),
              "depconv: severe (121): Cannot access current working directory for unit 12, file "
              "\"Unknown\"\n");
}

TEST(Diagnostics, OsErrorLineComesFirstWithThePlatformText) {
    // The expected text comes from strerror because its wording belongs to the C library, not to
    // depconv.
    EXPECT_EQ(diagnostic_text({29, 2, "/abs/path", ENOENT}),
              std::string("depconv: ") + std::strerror(ENOENT) + "\n" +
                  "depconv: severe (29): file not found, unit 2, file /abs/path\n");
    for (int error : {EACCES, ENOSPC, EIO, ENAMETOOLONG, EFBIG}) {
        const std::string text = diagnostic_text({38, 9, "/a", error});
        // Only the first line is compared, with its newline. Were there no newline, npos + 1 would
        // wrap to 0 and the empty text would fail the comparison.
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), std::string("depconv: ") + std::strerror(error) + "\n");
    }
}

TEST(Diagnostics, NegativeUnitOfTheConsole) {
    EXPECT_EQ(diagnostic_text({63, -1, "stdout"}),
              "depconv: error (63): output conversion error, unit -1, file stdout\n");
}

TEST(Diagnostics, FilePartIsCopiedVerbatim) {
    // A name holding a percent sign or blanks is text, not a placeholder.
    EXPECT_EQ(diagnostic_text({29, 2, "/d/100% done %s.dat"}),
              "depconv: severe (29): file not found, unit 2, file /d/100% done %s.dat\n");
}

TEST(Diagnostics, ControlBytesOfTheFilePartAreEscapedEveryOtherByteStays) {
    // Every byte in the middle of a name, against its expected form: bytes
    // below 0x20 and 0x7F as \xNN (upper-case hex digits), all others as
    // they are, so that the diagnostic stays one line.
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        // Where char is signed, bytes from 0x80 up turn negative here, so the range test below
        // uses the int instead.
        const char c = static_cast<char>(byte);
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        const std::string shown = byte < 0x20 || byte == 0x7F ? std::string(escaped) : std::string(1, c);
        // Appending a char keeps a zero byte inside the name, and the "b" after it shows that the
        // text does not end there.
        EXPECT_EQ(diagnostic_text({29, 2, std::string("/d/a") + c + "b"}),
                  "depconv: severe (29): file not found, unit 2, file /d/a" + shown + "b\n");
    }
}

TEST(Diagnostics, ALongestNameOfControlBytesIsPrintedWhole) {
    // 4096 line feeds: four times as long once escaped, and still printed
    // whole by the allocation-free print.
    const std::string name(4096, '\n');
    // The escaped name alone is 4 x 4096 = 16384 characters.
    std::string expected = "depconv: severe (29): file not found, unit 2, file ";
    for (int i = 0; i < 4096; ++i) expected += "\\x0A";
    expected += "\n";
    EXPECT_EQ(diagnostic_text({29, 2, name}), expected);
    // The capture has to exist before the print, whose output must equal the text that
    // diagnostic_text builds.
    test_support::stderr_capture capture;
    recio::print_diagnostic({29, 2, name});
    EXPECT_EQ(capture.text(), expected);
}

}  // namespace
