// Hostile input: records of many megabytes, huge repeat factors, numbers of
// thousands of digits, control bytes in labels and names, names that resolve
// beyond the path limit, and every count at and just past its table. Each
// run is bounded in time and (outside sanitizer builds) in address space,
// and ends either normally or with one diagnostic of the message table;
// where an equivalent plain input exists, the outputs are compared with it
// byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/generated_inputs.hpp"
#include "support/process_runner.hpp"
#include "support/sanitizer.hpp"

namespace {

using test_support::atom_shape;
using test_support::process_options;
using test_support::read_source_file;
using test_support::run_in_directory;
using file_map = std::map<std::string, std::string>;

// Each test builds a map from file names to contents, mostly the minimal example with one spot
// replaced, and runs the real program on it in a directory of its own. The process options come
// from bounded(), which sets the time limit and, depending on this flag, the memory limit. The
// result's exit status, standard error, standard output and files are then compared with the
// stored example outputs, with a run on plain inputs, or with a line built by diagnostic_line.
// Files are compared as whole strings, so edits to the example inputs affect many tests here.
constexpr bool sanitized = test_support::under_sanitizer;

// A run limited to 20 seconds and, outside sanitizer builds (whose shadow
// memory needs a huge address space), to `megabytes` of address space.
process_options bounded(long megabytes = 1024) {
    process_options options;
    options.timeout_seconds = 20;
    // Under a sanitizer the program is started directly and only the time limit holds.
    if (!sanitized) {
        options.program = "/bin/sh";
        // ulimit -v counts in units of 1024 bytes, hence the factor. The shell then replaces
        // itself with the program by exec, which keeps the limit and makes the exit status the
        // program's own.
        options.arguments = {"-c", "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\""};
        // The words after the script become "$0" and "$@", so the first one has to be the program
        // to execute.
        for (const std::string& word : test_support::shell_program_words(test_support::depconv_program()))
            options.arguments.push_back(word);
    }
    return options;
}

// Reads the files again on each call and returns them by value, so a test can edit its copy
// without touching another's.
file_map minimal_inputs() {
    return {{"depsiu3ions.inp", read_source_file("examples/minimal/input/depsiu3ions.inp")},
            {"dep.dat", read_source_file("examples/minimal/input/dep.dat")},
            {"model.dat", read_source_file("examples/minimal/input/model.dat")}};
}

std::string expected(const std::string& name) { return read_source_file("examples/minimal/expected/" + name); }

// Goes on behind the inserted text, so a replacement that contains the searched text is not
// replaced again. The searched text must not be empty, since an empty string is found at every
// position and the loop would not end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// Builds the full line with its newline. The file part is inserted as given, so a caller that
// expects no name passes "Unknown" with its quotes.
std::string diagnostic_line(int number, const std::string& message, int unit, const std::string& file) {
    return "depconv: severe (" + std::to_string(number) + "): " + message + ", unit " + std::to_string(unit) +
           ", file " + file + "\n";
}

// Diagnostics show the path inside the run's directory, so an expected message can be put together
// only once the result is there.
std::string in_directory(const test_support::process_result& result, const std::string& name) {
    return result.directory.string() + "/" + name;
}

// The minimal run's outputs, as the examples hold them.
void expect_minimal_outputs(const test_support::process_result& result) {
    // Standard error is added to the message because it usually tells why a run ended early.
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.standard_output, expected("stdout.txt"));
    EXPECT_EQ(result.files.at("pop.dat"), expected("pop.dat"));
    EXPECT_EQ(result.files.at("ion.dat"), expected("ion.dat"));
    EXPECT_EQ(result.files.at("comp.lst"), expected("comp.lst"));
}

TEST(HostileInput, ControlFileOfAHundredMegabytesOnOneLine) {
    // The atom record and then 100 MB more of the same record: the buffer
    // grows to hold it, the fields are read, and the next read meets the end.
    file_map files{{"depsiu3ions.inp", "   Si    2    2    2" + std::string(100u << 20, ' ') + "7\n"}};
    // 1024 MB leaves room for a record of about 100 MB and for the growth of the buffer that holds
    // it.
    const auto result = run_in_directory(files, bounded(1024));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 24);
    EXPECT_EQ(result.standard_error,
              diagnostic_line(24, "end-of-file during read", 1, in_directory(result, "depsiu3ions.inp")));
    // This line comes from the first record's fields, so its presence shows that they were read
    // correctly before the next read failed. The 7 behind the blanks has no effect on it.
    EXPECT_EQ(result.standard_output, "           5           2           2\n");
}

TEST(HostileInput, RecordLargerThanTheMemoryLeftStopsWith98) {
    // bounded() sets no memory limit in such a build, so the shortage this test needs would not
    // come about.
    if (sanitized) GTEST_SKIP() << "the address-space limit does not apply under a sanitizer";
    file_map files{{"depsiu3ions.inp", std::string(100u << 20, ' ') + "\n"}};
    // The record of 104,857,600 blanks cannot be buffered within 160 MB, while the test above gets
    // by with 1024 MB for the same length.
    const auto result = run_in_directory(files, bounded(160));
    EXPECT_EQ(result.exit_status, 98);
    EXPECT_EQ(result.standard_error, diagnostic_line(98, "cannot allocate memory for the file buffer - out of memory",
                                                     1, in_directory(result, "depsiu3ions.inp")));
}

TEST(HostileInput, MillionsOfValuesOnOneRecordAreDiscardedAfterTheItems) {
    file_map files = minimal_inputs();
    // A reference into the map, so the insertions below change the file that is passed to the run.
    std::string& departure = files["dep.dat"];
    std::string many;
    // Each value takes 4 bytes, so the text is 12 MB long, and it is inserted twice.
    for (int i = 0; i < 3'000'000; ++i) many += " 7.5";
    departure.replace(departure.find('\n'), 0, many);                        // after ND
    // The tail after the values would fail if it were scanned, because of the x and the quote left
    // open. The unchanged outputs show that reading stops once the items are filled. The 4 is the
    // length of "0.90".
    departure.replace(departure.find("0.90") + 4, 0, many + ",,/ x 'open");  // after a depth record's values
    expect_minimal_outputs(run_in_directory(files, bounded()));
}

// Runs the minimal inputs once with each hostile spelling and once with its
// plain equivalent; both must write the same bytes everywhere.
struct spelling {
    const char* name;
    // Key of the input to change, as minimal_inputs() names it.
    const char* file;
    // Must occur in that file. Only its first occurrence is replaced, so the text has to be long
    // enough to hit the intended place.
    std::string plain;
    std::string hostile;
};

void expect_same_as_plain(const spelling& s) {
    SCOPED_TRACE(s.name);
    file_map plain = minimal_inputs(), hostile = minimal_inputs();
    // Without a match the replace below would throw. ASSERT leaves only this helper, so the
    // caller's remaining cases still run.
    ASSERT_NE(plain[s.file].find(s.plain), std::string::npos);
    hostile[s.file].replace(hostile[s.file].find(s.plain), s.plain.size(), s.hostile);
    // The plain map is not edited: the reference is the minimal example itself, run without the
    // limits of bounded().
    const auto reference = run_in_directory(plain);
    const auto result = run_in_directory(hostile, bounded());
    // If the reference failed there would be nothing meaningful to compare with, so the check
    // stops here.
    ASSERT_EQ(reference.exit_status, 0);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.standard_output, reference.standard_output);
    for (const char* name : {"pop.dat", "ion.dat", "comp.lst"})
        EXPECT_EQ(result.files.at(name), reference.files.at(name)) << name;
}

TEST(HostileInput, RepeatFactorsOfAnyCount) {
    // Counts of 0 and -3 give a single copy, so those rows must act like the plain value. In the
    // ion header "2*2" supplies both integers of "2 2". The row with "2\n" hits the first record
    // of dep.dat, which is exactly that text.
    const spelling cases[] = {
        // The third item takes one copy of 2147483647; the rest is dropped
        // with the record, never expanded.
        {"2147483647*", "dep.dat", "1 5.0E12 1.00", "1*1 5.0E12 2147483647*1.00"},
        {"2147483647* on an integer", "dep.dat", "2\n", "2147483647*2\n"},
        {"0*", "dep.dat", "1 5.0E12 1.00", "0*1 5.0E12 1.00"},
        {"-3*", "dep.dat", "1 5.0E12 1.00", "-3*1 5.0E12 1.00"},
        {"repeat in the ion header", "depsiu3ions.inp", "2 2\n", "2*2\n"},
    };
    for (const spelling& c : cases) expect_same_as_plain(c);
}

TEST(HostileInput, NumbersOfTenThousandDigits) {
    const std::string zeros(10'000, '0');
    // The exponents cancel the added digits. A 5 followed by 10,000 zeros is 5E10000, and E-9988
    // brings it to 5E12. In the second row the 5 is the 10,000th decimal, 5E-10000, and E10012
    // gives 5E12 again.
    const spelling cases[] = {
        {"long mantissa, negative exponent", "dep.dat", "5.0E12", "5" + zeros + "E-9988"},
        {"long fraction, large exponent", "dep.dat", "5.0E12", "0." + zeros.substr(1) + "5E10012"},
        {"leading zeros", "dep.dat", "5.0E12", zeros + "5.0E12"},
        {"leading zeros in an integer", "dep.dat", "2\n", zeros + "2\n"},
    };
    for (const spelling& c : cases) expect_same_as_plain(c);

    struct failing {
        const char* name;
        std::string departure_start;  // replaces "2\n SI1 3P\n1 1.0E10 0.90"
    };
    // Here nothing cancels the zeros: an integer of 10,001 digits and a real of 1E10000 are both
    // outside their ranges.
    const failing failures[] = {
        {"integer of 10,001 digits", "1" + zeros + "\n SI1 3P\n1 1.0E10 0.90"},
        {"real beyond the range", "2\n SI1 3P\n1 1" + zeros + " 0.90"},
    };
    for (const failing& f : failures) {
        SCOPED_TRACE(f.name);
        file_map files = minimal_inputs();
        // Replaces by length from the start of the file, so dep.dat has to begin with exactly this
        // text.
        files["dep.dat"].replace(0, std::string("2\n SI1 3P\n1 1.0E10 0.90").size(), f.departure_start);
        const auto result = run_in_directory(files, bounded());
        EXPECT_EQ(result.exit_status, 64);
        EXPECT_EQ(result.standard_error,
                  diagnostic_line(64, "input conversion error", 2, in_directory(result, "dep.dat")));
    }
}

TEST(HostileInput, ControlBytesAndHighBytesInLabelsAreCopiedAndMatched) {
    // Each label is 6 bytes long like "SI1 3P", so the columns of the files stay in place. The
    // explicit length keeps the NUL in the string. The literals are split because "\0" or "\xff"
    // followed directly by the 3 would be read as one longer escape.
    for (const std::string& label : {std::string("SI1\0"
                                                 "3P",
                                                 6),
                                     std::string("SI1\t3P"),
                                     std::string("S\xc3\xa9\xff"
                                                 "3P")}) {
        SCOPED_TRACE(label);
        file_map files = minimal_inputs();
        // The label is changed in both inputs, so the run succeeds only if the two still match
        // byte for byte.
        replace_all(files["depsiu3ions.inp"], "SI1 3P", label);
        replace_all(files["dep.dat"], "SI1 3P", label);
        const auto result = run_in_directory(files, bounded());
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        EXPECT_EQ(result.standard_output, expected("stdout.txt"));
        // The wanted files are made from the stored ones by the same replacement, so the label
        // must come through unaltered and nothing else may differ.
        std::string population = expected("pop.dat"), listing = expected("comp.lst");
        replace_all(population, "SI1 3P", label);
        replace_all(listing, "SI1 3P", label);
        EXPECT_EQ(result.files.at("pop.dat"), population);
        EXPECT_EQ(result.files.at("comp.lst"), listing);
    }
}

TEST(HostileInput, ControlBytesInNumbersAndNamesStopWithTheirFailure) {
    struct failure_case {
        const char* name;
        const char* file;
        // Strings with an embedded NUL are given with their length, as a plain literal would end
        // at the NUL.
        std::string from, to;
        int status;
        std::string message;
        int unit;
        std::string file_part;  // relative to the run directory, or "\"Unknown\""
    };
    // The kind of read decides the number: a bad byte in a fixed-width field gives 64, one in a
    // free-form value gives 59. The NUL inside the file name fails with 43 on unit 2, and the
    // message then shows no name.
    const failure_case cases[] = {
        {"NUL in an I5 field", "depsiu3ions.inp", "   Si    2    2", std::string("   Si    2 \0  2", 15), 64,
         "input conversion error", 1, "depsiu3ions.inp"},
        {"high byte in an E17.7 field", "depsiu3ions.inp", "0.1970000E+16",
         "0.19\xb5"
         "0000E+16",
         64, "input conversion error", 1, "depsiu3ions.inp"},
        {"NUL in a free-form value", "depsiu3ions.inp", "1 2\n", std::string("1\0 2\n", 5), 59,
         "list-directed I/O syntax error", 1, "depsiu3ions.inp"},
        {"tab in a departure depth value", "dep.dat", "1.0E10", "1.0\tE10", 59, "list-directed I/O syntax error", 2,
         "dep.dat"},
        {"NUL inside a file name", "depsiu3ions.inp", "dep.dat", std::string("dep\0.dat", 8), 43,
         "file name specification error", 2, "\"Unknown\""},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        file_map files = minimal_inputs();
        files[c.file].replace(files[c.file].find(c.from), c.from.size(), c.to);
        const auto result = run_in_directory(files, bounded());
        EXPECT_EQ(result.exit_status, c.status);
        // A part that begins with a quote is used as it stands; the others are file names to be
        // completed with the run's directory.
        const std::string file_part = c.file_part[0] == '"' ? c.file_part : in_directory(result, c.file_part);
        EXPECT_EQ(result.standard_error, diagnostic_line(c.status, c.message, c.unit, file_part));
    }
}

TEST(HostileInput, TrailingNulsAndBlanksOfANameAreNotPartOfIt) {
    // The length of 10 covers the 7 characters of the name and the three NULs behind it.
    for (const std::string& name : {std::string("dep.dat\0\0\0", 10), std::string("   dep.dat   ")}) {
        file_map files = minimal_inputs();
        files["depsiu3ions.inp"].replace(files["depsiu3ions.inp"].find("dep.dat"), 7, name);
        expect_minimal_outputs(run_in_directory(files, bounded()));
    }
}

TEST(HostileInput, NamesWithDotDotBlanksAndHome) {
    // Kept as a string because mkdtemp writes the final name into its buffer; the path below is
    // made afterwards.
    std::string home_pattern = (std::filesystem::temp_directory_path() / "depconv-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(home_pattern.data()), nullptr);
    const std::filesystem::path home = home_pattern;
    const std::string departure = read_source_file("examples/minimal/input/dep.dat");
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // run reads it.
    std::ofstream(home / "dep.dat", std::ios::binary) << departure;

    struct name_case {
        std::string name;     // as the control file gives it
        std::string located;  // where the departure file is put in the run directory ("": in HOME)
    };
    for (const name_case& c :
         {name_case{"sub/../dep.dat", "dep.dat"}, name_case{"my dep.dat", "my dep.dat"}, name_case{"~/dep.dat", ""}}) {
        SCOPED_TRACE(c.name);
        file_map files = minimal_inputs();
        files["depsiu3ions.inp"].replace(files["depsiu3ions.inp"].find("dep.dat"), 7, c.name);
        // Removes the file from its usual place, so the run succeeds only if the name leads to the
        // spot chosen for the case.
        files.erase("dep.dat");
        if (!c.located.empty()) files[c.located] = departure;
        process_options options = bounded();
        options.environment_overrides["HOME"] = home.string();
        // The system resolves "sub/../dep.dat" only if the directory sub exists, so it is made
        // before the program starts.
        options.prepare = [](const std::filesystem::path& directory) {
            std::filesystem::create_directory(directory / "sub");
        };
        expect_minimal_outputs(run_in_directory(files, options));
    }
    std::filesystem::remove_all(home);

    // An empty or missing HOME: no name, rather than "/dep.dat" or a
    // population file in the root directory.
    for (const char* value : {"", "\x01unset"}) {
        // Unit 2 is a file to be read and unit 12 one to be written, so both ways of opening are
        // covered.
        for (const auto& [unit, name] : {std::pair{2, "dep.dat"}, std::pair{12, "pop.dat"}}) {
            file_map files = minimal_inputs();
            std::string& control = files["depsiu3ions.inp"];
            // The search includes the newline so that it meets the name at the end of its line;
            // only the name's own length is replaced, which keeps the newline.
            control.replace(control.find(std::string(name) + "\n"), std::strlen(name), std::string("~/") + name);
            process_options options = bounded();
            options.environment_overrides["HOME"] = value;
            const auto result = run_in_directory(files, options);
            EXPECT_EQ(result.exit_status, 43);
            EXPECT_EQ(result.standard_error, diagnostic_line(43, "file name specification error", unit, "\"Unknown\""));
            // The inputs as they were, the listing so far, nothing else.
            for (const auto& [input, content] : files) EXPECT_EQ(result.files.at(input), content) << input;
            // The one extra file is the listing; neither pop.dat nor ion.dat may have been
            // created.
            EXPECT_EQ(result.files.size(), files.size() + 1);
            const std::string& listing = result.files.at("comp.lst");
            // The run stops partway, so the listing must be a leading part of the complete one.
            EXPECT_EQ(expected("comp.lst").compare(0, listing.size(), listing), 0);
            EXPECT_FALSE(std::filesystem::exists("/pop.dat"));
        }
    }
}

TEST(HostileInput, NamesBeyondThePathLimitAfterResolution) {
    // HOME makes "~/dep.dat" 4096 bytes long (the system refuses it) or 4097
    // (refused before any open, with no name to show).
    for (const std::size_t full_length : {std::size_t{4096}, std::size_t{4097}}) {
        SCOPED_TRACE(full_length);
        // One slash, the letters and the 8 characters of "/dep.dat" add up to the wanted length:
        // for 4096 that is 1 + 4087 + 8.
        const std::string home = "/" + std::string(full_length - 1 - 8, 'h');
        file_map files = minimal_inputs();
        files["depsiu3ions.inp"].replace(files["depsiu3ions.inp"].find("dep.dat"), 7, "~/dep.dat");
        process_options options = bounded();
        options.environment_overrides["HOME"] = home;
        const auto result = run_in_directory(files, options);
        EXPECT_EQ(result.exit_status, 43);
        const std::string message = "file name specification error";
        // At 4096 the open is tried, so the system's own text comes on a line before the
        // diagnostic, which shows the full name. At 4097 there is only the diagnostic.
        if (full_length == 4096)
            EXPECT_EQ(result.standard_error, std::string("depconv: ") + std::strerror(ENAMETOOLONG) + "\n" +
                                                 diagnostic_line(43, message, 2, home + "/dep.dat"));
        else EXPECT_EQ(result.standard_error, diagnostic_line(43, message, 2, "\"Unknown\""));
    }
}

TEST(HostileInput, CountsAtAndJustPastEveryCapacity) {
    struct capacity_case {
        const char* name;
        atom_shape shape;
        // Number of depths generated for the departure file; it is the ND named in the message for
        // 121.
        int depths;
        std::string message;  // empty: the run ends normally
        int unit;
        const char* file;
    };
    // Sets only the three members the cases vary; the rest of atom_shape keeps its defaults.
    auto shape = [](std::vector<int> ions, std::vector<int> listed, int lines) {
        atom_shape s;
        s.ion_levels = std::move(ions);
        s.listed_levels = std::move(listed);
        s.lines = lines;
        return s;
    };
    // NLEV is one more than the sum of the ion levels: {399} gives 400, {200, 200} gives 401.
    // NLTOT is the plain sum of the listed levels: 300 + 100 is 400 and 300 + 101 is 401. The last
    // row puts levels, lines and depths at their limits together, in case they fit only one at a
    // time.
    const capacity_case cases[] = {
        {"4 ions", shape({1, 1, 1, 1}, {}, 1), 2, "", 0, ""},
        {"5 ions", shape({1, 1, 1, 1, 1}, {}, 1), 2, "NIONS of 5 exceeds the capacity of 4", 1, "depsiu3ions.inp"},
        {"NLEV 400", shape({399}, {}, 1), 2, "", 0, ""},
        {"NLEV 401", shape({200, 200}, {}, 1), 2, "NLEV of 401 exceeds the capacity of 400", 1, "depsiu3ions.inp"},
        {"NLTOT 400", shape({300, 99}, {300, 100}, 1), 2, "", 0, ""},
        {"NLTOT 401", shape({300, 99}, {300, 101}, 1), 2, "NLTOT of 401 exceeds the capacity of 400", 1,
         "depsiu3ions.inp"},
        {"300 lines", shape({2, 2}, {}, 300), 2, "", 0, ""},
        {"301 lines", shape({2, 2}, {}, 301), 2, "NLINES of 301 exceeds the capacity of 300", 1, "depsiu3ions.inp"},
        {"120 depths", shape({2, 2}, {}, 1), 120, "", 0, ""},
        {"121 depths", shape({2, 2}, {}, 1), 121, "ND of 121 exceeds the capacity of 120", 2, "dep.dat"},
        {"everything at its capacity", shape({399}, {400}, 300), 120, "", 0, ""},
    };
    for (const capacity_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run_in_directory(test_support::generated_run(c.shape, c.depths), bounded());
        if (c.message.empty()) {
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_GE(result.standard_output.size(), 8u);
            // " finish" and its newline are 8 characters, the last record of a run that reached
            // its end.
            EXPECT_EQ(result.standard_output.substr(result.standard_output.size() - 8), " finish\n");
            // Only the non-fatal 63 of the I2 fields (ND or level numbers from 100 on).
            const std::string nonfatal = "depconv: error (63): output conversion error, unit 12, file ";
            // Walks through standard error line by line; each line must start with the non-fatal
            // text, and an empty standard error passes as well.
            for (std::size_t at = 0; at < result.standard_error.size();) {
                EXPECT_EQ(result.standard_error.compare(at, nonfatal.size(), nonfatal), 0);
                // Without a further newline find gives npos, and adding 1 wraps to 0. The check
                // below then leaves the loop, which would otherwise start again at the first line.
                at = result.standard_error.find('\n', at) + 1;
                if (at == 0) break;
            }
        } else {
            EXPECT_EQ(result.exit_status, 67);
            // Compares all of standard error, so a count that is too large must stop the run with
            // this single line.
            EXPECT_EQ(result.standard_error, diagnostic_line(67, c.message, c.unit, in_directory(result, c.file)));
        }
    }
}

}  // namespace
