// The whole conversion, end to end: the built program in a temporary
// directory, every file it leaves, its console, its diagnostics and its exit
// status compared byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/platform.hpp"
#include "support/process_runner.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::lines;
using test_support::os_error_line;
using test_support::process_result;
using test_support::read_source_file;
using test_support::run_in_directory;
using file_map = std::map<std::string, std::string>;

// ---------------------------------------------------------------------------
// Helpers

// The directory as the program sees it (its working directory, links resolved).
std::string directory_of(const process_result& result) { return fs::canonical(result.directory).string(); }

std::string diagnostic(const process_result& result, const std::string& severity, int number, const std::string& text,
                       int unit, const std::string& file) {
    return "depconv: " + severity + " (" + std::to_string(number) + "): " + text + ", unit " + std::to_string(unit) +
           ", file " + directory_of(result) + "/" + file + "\n";
}

// Splits at each newline. The newline that ends the text adds no empty record, while blank records
// inside the text are kept: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no records
// at all. Tests that count records rely on this.
std::vector<std::string> records_of(const std::string& text) {
    std::vector<std::string> records;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Text after the last newline still counts as a record, so a file that is cut short does
        // not lose its tail here.
        if (end == std::string::npos) {
            records.push_back(text.substr(start));
            break;
        }
        records.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return records;
}

// The marker keeps a file that was not left behind apart from one that was opened and left empty,
// which compares equal to "". The tests of failure stops depend on that difference.
std::string file_or_missing(const process_result& result, const std::string& name) {
    const auto found = result.files.find(name);
    return found == result.files.end() ? std::string("<missing>") : found->second;
}

// The format must hold exactly one floating-point conversion, since the value is passed as a
// double: "LEV%3.0f" with level 1 gives "LEV  1". Results longer than 63 characters are cut off.
std::string number(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The inputs of the complete small run, as committed under examples/minimal.
file_map minimal_inputs() {
    file_map files;
    for (const char* name : {"depsiu3ions.inp", "dep.dat", "model.dat"})
        files[name] = read_source_file(std::string("examples/minimal/input/") + name);
    return files;
}

const std::vector<std::string> minimal_atom_and_lines = {
    "   Si    2    2    2",    "1 2", "SI1 3P    0.1970000E+16",
    "SI1 1D    0.1820000E+16", "2 2", "SI2 2P    0.3960000E+16",
    "SI2 4P    0.3000000E+16", "1",   "  SI1 3P  SI1 1D 10991.400"};

// The minimal control file's atom and lines, then the given file-set records.
std::string minimal_control(const std::vector<std::string>& file_sets) {
    // The file-set records follow the line records directly. Each complete set is four names in
    // the order departure, model, population and ion file, and the caller adds the closing "none"
    // itself, so a test can also leave it out.
    std::vector<std::string> records = minimal_atom_and_lines;
    records.insert(records.end(), file_sets.begin(), file_sets.end());
    return lines(records);
}

// These twelve records open each population file, so the ATOM record has index 12, NDEPTH index 13
// and the first LEVEL record index 14. The indexes and record counts in the tests below build on
// that. The blank after "Output Time:" is part of the record.
const std::vector<std::string> population_header = {
    "% -------------------- POPULATION INPUT FOR QUENFARL ----",
    "% Atom Population Numbers",
    "% Calculated by VORDEL",
    "% Output Time: ",
    "%",
    "% Description of Keywords:",
    "%    NDEPTH=<Nr of Atmosphere Depthpoints>",
    "%    LEVEL=<DESIGN.> <Order Nr> <Energie[eV]> <Ionisation>",
    "%    RBB=<Index of Lower Level> <Index of upper Level> <Wavelength[A]> <log gf-Value>",
    "%    DEPARTURES=<Level Index> ",
    "%        .... NDEPTH departures follow",
    "%"};

const std::string ion_table_heading = "  log mass   Si 3 NLTE  Si 2 NLTE  Si 1 NLTE  Si 3 LTE  Si 2 LTE  Si 1 LTE";

// The number before the ionisation is the ground level's frequency less the level's own, times
// 4.13571 for each 1E15. For SI1 1D that is (1.97 - 1.82) x 4.13571 = 0.62036, and for SI2 4P it
// is (3.96 - 3.00) x 4.13571 = 3.97028.
const std::vector<std::string> minimal_level_records = {
    "LEVEL=SI1 3P       1        0.00000   1", "LEVEL=SI1 1D       2        0.62036   1",
    "LEVEL=SI2 2P       3        0.00000   2", "LEVEL=SI2 4P       4        3.97028   2"};

const std::vector<std::string> minimal_listing_echo = {"SI1 3P    0.1970000E+16", "SI1 1D    0.1820000E+16",
                                                       "SI2 2P    0.3960000E+16", "SI2 4P    0.3000000E+16",
                                                       "  SI1 3P  SI1 1D 10991.400"};

// One trace for each control level: its own number, the departure level it matched (i), and the
// control level that serves as ground level of that match's class (next). The second ion starts at
// control level 3, so levels 3 and 4 both show next=3.
const std::vector<std::string> minimal_traces = {
    "           1  i=           1  next=           1", "           2  i=           2  next=           1",
    "           3  i=           3  next=           3", "           4  i=           4  next=           3"};

// The first number is the sum of the ions' level counts plus one, here 2 + 2 + 1 = 5, followed by
// the counts themselves. Then comes one record for each ion header of the control file.
const std::vector<std::string> minimal_console_start = {"           5           2           2", "   Si    1    2",
                                                        "   Si    2    2"};

// A departure file: ND, then per name a name record and ND depth records
// "k AN ALTE" from the callback.
using depth_values = std::function<std::pair<std::string, std::string>(int level, int depth)>;
// The callback gets level and depth counted from 1, and its two strings go into the record
// unchanged. That lets a test put in spellings such as "NaN" or "2.5E7" exactly as the program is
// to read them.
std::string departure_file(int depths, const std::vector<std::string>& names, const depth_values& values) {
    std::vector<std::string> records = {std::to_string(depths)};
    for (std::size_t level = 1; level <= names.size(); ++level) {
        records.push_back(" " + names[level - 1]);
        for (int depth = 1; depth <= depths; ++depth) {
            const auto [population, coefficient] = values(static_cast<int>(level), depth);
            records.push_back(std::to_string(depth) + " " + population + " " + coefficient);
        }
    }
    return lines(records);
}

// A model file with the given column masses.
std::string model_file(const std::vector<std::string>& masses) {
    // Four heading records, one of them blank, come before the depth records. The column mass is
    // the last of the six values in a depth record; the other values are the same at each depth.
    std::vector<std::string> records = {"model", "", "  header three", "header four"};
    for (std::size_t depth = 1; depth <= masses.size(); ++depth)
        records.push_back(std::to_string(depth) + " 5000.0 1.0 1.0E14 1.0E13 " + masses[depth - 1]);
    return lines(records);
}

// Five names to match the total of 5 in the first console record: two for each ion and one more
// above them, which belongs to neither ion's group.
const std::vector<std::string> minimal_names = {"SI1 3P", "SI1 1D", "SI2 2P", "SI2 4P", "SI3 1S"};

// ---------------------------------------------------------------------------
// The complete small run and the silicon example

TEST(RunEndToEnd, CompleteSmallRun) {
    const auto result = run_in_directory(minimal_inputs());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.standard_output, read_source_file("examples/minimal/expected/stdout.txt"));
    for (const char* name : {"pop.dat", "ion.dat", "comp.lst"})
        EXPECT_EQ(file_or_missing(result, name), read_source_file(std::string("examples/minimal/expected/") + name))
            << name;
    // The expected files themselves, record by record as the rules give them.
    const auto population = records_of(result.files.at("pop.dat"));
    // 12 heading records, ATOM and NDEPTH, 4 levels, the RBB heading with 1 line, and 4 blocks of
    // DEPARTURES with 2 depths: 12 + 2 + 4 + 2 + 4 x 3 = 32. The first block therefore starts at
    // index 20.
    ASSERT_EQ(population.size(), 32u);
    EXPECT_EQ(population[3], "% Output Time: ");
    // The longest heading record is 85 characters, so this catches a record that is wrapped or cut
    // at 80 columns.
    EXPECT_EQ(population[8].size(), 85u);
    EXPECT_EQ(population[20], "DEPARTURES= 1");
    EXPECT_EQ(population[21], "  0.95000E+00     -3.00000");  // depth 1 repeats depth 2
}

// Two file sets in one run, with one listing for both and a population and an ion file for each.
TEST(RunEndToEnd, SiliconExample) {
    const char* inputs[] = {"depsiu3ions.inp", "dep_t5780g444.dat", "model_t5780g444.dat", "dep_t4500g150.dat",
                            "model_t4500g150.dat"};
    file_map files;
    for (const char* name : inputs) files[name] = read_source_file(std::string("examples/silicon/input/") + name);
    const auto result = run_in_directory(files);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.standard_output, read_source_file("examples/silicon/expected/stdout.txt"));
    for (const char* name :
         {"comp.lst", "pop_t5780g444.dat", "ion_t5780g444.dat", "pop_t4500g150.dat", "ion_t4500g150.dat"})
        EXPECT_EQ(file_or_missing(result, name), read_source_file(std::string("examples/silicon/expected/") + name))
            << name;
}

// ---------------------------------------------------------------------------
// Matching and classes

TEST(RunEndToEnd, LevelsTakeTheFirstMatchAndLinesTheLast) {
    file_map files = minimal_inputs();
    // The extra level repeats the name "SI2 2P": the level search stops at w = 3.
    files["dep.dat"] = departure_file(2, {"SI1 3P", "SI1 1D", "SI2 2P", "SI2 4P", "SI2 2P"}, [](int, int) {
        return std::pair{std::string("1.0E10"), std::string("1.0")};
    });
    // "SI1 1D" is listed twice, at 2 and 5: the line search ends at 5.
    files["depsiu3ions.inp"] =
        lines({"   Si    2    2    2", "1 2", "SI1 3P    0.1970000E+16", "SI1 1D    0.1820000E+16", "2 3",
               "SI2 2P    0.3960000E+16", "SI2 4P    0.3000000E+16", "SI1 1D    0.1000000E+16", "2",
               "  SI1 3P  SI1 1D  1000.000", "  SI2 2P  SI9 9X  2000.000", "dep.dat", "model.dat", "pop.dat", "ion.dat",
               "none"});
    const auto result = run_in_directory(files);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const auto listing = records_of(result.files.at("comp.lst"));
    ASSERT_EQ(listing.size(), 12u);
    EXPECT_EQ(listing[7], "           1  i=           1  next=           1");
    EXPECT_EQ(listing[9], "           3  i=           3  next=           3");
    EXPECT_EQ(listing[11], "           5  i=           2  next=           1");
    const auto population = records_of(result.files.at("pop.dat"));
    EXPECT_EQ(population[18], "LEVEL=SI1 1D       5        4.01164   1");
    EXPECT_EQ(population[20], "RBB=  1    5   1000.000  1.0");
    EXPECT_EQ(population[21], "RBB=  3    0   2000.000  1.0");
    EXPECT_EQ(result.standard_output,
              lines({"           5           2           2", "   Si    1    2", "   Si    2    3", " finish"}));
}

TEST(RunEndToEnd, ClassBoundariesFollowTheDepartureFileIndex) {
    // ION = 15, 20, 10: departure levels 1-15, 16-35, 36-45 and the extra 46.
    std::vector<std::string> names;
    for (int level = 1; level <= 46; ++level) names.push_back(number("LEV%3.0f", level));
    file_map files;
    files["dep.dat"] = departure_file(2, names, [](int, int) {
        return std::pair{std::string("1.0"), std::string("1.0")};
    });
    files["model.dat"] = model_file({"1.0", "10.0"});
    files["depsiu3ions.inp"] =
        lines({"   Si    3   15   20   10", "1 2", "LEV  1    0.2000000E+16", "LEV 15    0.1000000E+16", "2 3",
               "LEV 16    0.3000000E+16", "LEV 35    0.2000000E+16", "LEV 46    0.1000000E+16", "3 1",
               "LEV 36    0.5000000E+16", "0", "dep.dat", "model.dat", "pop.dat", "ion.dat", "none"});
    const auto result = run_in_directory(files);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, lines({"          46          15          20          10", "   Si    1    2",
                                             "   Si    2    3", "   Si    3    1", " finish"}));
    const auto listing = records_of(result.files.at("comp.lst"));
    ASSERT_EQ(listing.size(), 12u);
    EXPECT_EQ(
        std::vector<std::string>(listing.begin() + 6, listing.end()),
        (std::vector<std::string>{
            "           1  i=           1  next=           1", "           2  i=          15  next=           1",
            "           3  i=          16  next=           3", "           4  i=          35  next=           3",
            "           5  i=          46  next=           6", "           6  i=          36  next=           6"}));
    const auto population = records_of(result.files.at("pop.dat"));
    EXPECT_EQ(std::vector<std::string>(population.begin() + 14, population.begin() + 20),
              (std::vector<std::string>{
                  "LEVEL=LEV  1       1        0.00000   1", "LEVEL=LEV 15       2        4.13571   1",
                  "LEVEL=LEV 16       3        0.00000   2", "LEVEL=LEV 35       4        4.13571   2",
                  "LEVEL=LEV 46       5       16.54284   3", "LEVEL=LEV 36       6        0.00000   3"}));
    // Group 3 is levels 36-45; level 46 is in no group. All populations 1.
    const auto table = records_of(result.files.at("ion.dat"));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1], "    0.0000    1.0000    1.3010    1.1761    1.0000    1.3010    1.1761");
    EXPECT_EQ(table[2], "    1.0000    1.0000    1.3010    1.1761    1.0000    1.3010    1.1761");
}

TEST(RunEndToEnd, GroundLevelBeyondTheTablesReadsAsZero) {
    // Two ions of 200 control levels each: NEXT(2) = 401, past the frequency
    // table; a level in class 3 takes the ground frequency 0.
    std::vector<std::string> control = {"   Si    2    1    1", "1 200"};
    for (int level = 1; level <= 200; ++level) control.push_back("SI1 3P    0.1000000E+16");
    control.push_back("2 200");
    for (int level = 1; level <= 199; ++level) control.push_back("SI1 3P    0.1000000E+16");
    control.push_back("SI3 1S    0.1000000E+16");
    for (const char* record : {"0", "dep.dat", "model.dat", "pop.dat", "ion.dat", "none"}) control.push_back(record);
    file_map files;
    files["depsiu3ions.inp"] = lines(control);
    files["dep.dat"] = departure_file(1, {"SI1 3P", "SI2 2P", "SI3 1S"}, [](int, int) {
        return std::pair{std::string("1.0"), std::string("0.5")};
    });
    files["model.dat"] = model_file({"1.0"});
    const auto result = run_in_directory(files);
    ASSERT_EQ(result.exit_status, 0);
    const auto listing = records_of(result.files.at("comp.lst"));
    EXPECT_EQ(listing.back(), "         400  i=           3  next=         401");
    const auto population = records_of(result.files.at("pop.dat"));
    EXPECT_EQ(population[14 + 399], "LEVEL=SI3 1S     400       -4.13571   0");
    // DEPARTURES= from 100 to 400: "**" and one report per statement.
    EXPECT_EQ(population.back(), "  0.50000E+00      0.00000");
    EXPECT_EQ(population[population.size() - 2], "DEPARTURES=**");
    const auto reports = records_of(result.standard_error);
    EXPECT_EQ(reports.size(), 301u);
    EXPECT_EQ(reports[0] + "\n", diagnostic(result, "error", 63, "output conversion error", 12, "pop.dat"));
}

// ---------------------------------------------------------------------------
// Output fields

TEST(RunEndToEnd, OverflowingCountsAreStarredAndReportedOncePerStatement) {
    // ND = 100 and 100 control levels: "NDEPTH=**" and "DEPARTURES=**".
    std::vector<std::string> control = {"   Si    1    1", "1 100"};
    for (int level = 1; level <= 100; ++level) control.push_back("SI1 3P    0.1970000E+16");
    for (const char* record : {"0", "dep.dat", "model.dat", "pop.dat", "ion.dat", "none"}) control.push_back(record);
    std::vector<std::string> masses(100, "1.0");
    file_map files;
    files["depsiu3ions.inp"] = lines(control);
    files["dep.dat"] = departure_file(100, {"SI1 3P", "SI2 2P"}, [](int, int) {
        return std::pair{std::string("2.0"), std::string("0.5")};
    });
    files["model.dat"] = model_file(masses);
    const auto result = run_in_directory(files);
    EXPECT_EQ(result.exit_status, 0);
    const std::string report = diagnostic(result, "error", 63, "output conversion error", 12, "pop.dat");
    EXPECT_EQ(result.standard_error, report + report);
    const auto population = records_of(result.files.at("pop.dat"));
    ASSERT_EQ(population.size(), 12u + 2 + 100 + 1 + 100 * 101);
    EXPECT_EQ(population[12], "ATOM=Si");
    EXPECT_EQ(population[13], "NDEPTH=**");
    EXPECT_EQ(population[115 + 98 * 101], "DEPARTURES=99");
    EXPECT_EQ(population[115 + 99 * 101], "DEPARTURES=**");
    EXPECT_EQ(records_of(result.files.at("ion.dat")).size(), 101u);
    EXPECT_EQ(records_of(result.standard_output).back(), " finish");
}

TEST(RunEndToEnd, CoefficientsAboveAMillionAreWrittenInFullDigits) {
    file_map files = minimal_inputs();
    // The values lie on both sides of one million. Exactly 1.0E6 keeps the exponent form, while
    // 1000000.1 is just above it and is written as a whole number with a point. The coefficients
    // of depth 1 must not show up in the output, since that record repeats depth 2.
    const char* first[] = {"0.5", "2.5E7", "1.0E6", "NaN"};
    const char* second[] = {"0.7", "1.0E13", "1000000.1", "0.98765"};
    files["dep.dat"] = departure_file(4, minimal_names, [&](int level, int depth) {
        const char* coefficient = level == 1 ? first[depth - 1] : level == 2 ? second[depth - 1] : "1.0";
        return std::pair{std::string("1.0E10"), std::string(coefficient)};
    });
    files["model.dat"] = model_file({"1.0E-3", "1.0E-2", "1.0E-1", "1.0"});
    const auto result = run_in_directory(files);
    EXPECT_EQ(result.exit_status, 0);
    const std::string report = diagnostic(result, "error", 63, "output conversion error", 12, "pop.dat");
    // 1.0E13 needs 14 digits and a point, more than the 13 columns of the field. It is given once,
    // at depth 2, but is written for depths 1 and 2, so two statements overflow and two reports
    // follow.
    EXPECT_EQ(result.standard_error, report + report);
    const auto population = records_of(result.files.at("pop.dat"));
    ASSERT_EQ(population.size(), 12u + 2 + 4 + 2 + 4 * 5);
    // The blocks of the first two levels, five records each. The second column is the logarithm of
    // the column mass, so it runs from -3 to 0 even where the coefficient repeats.
    EXPECT_EQ(std::vector<std::string>(population.begin() + 20, population.begin() + 30),
              (std::vector<std::string>{"DEPARTURES= 1", "    25000000.     -3.00000", "    25000000.     -2.00000",
                                        "  0.10000E+07     -1.00000", "          NaN      0.00000", "DEPARTURES= 2",
                                        "*************     -3.00000", "*************     -2.00000",
                                        "     1000000.     -1.00000", "  0.98765E+00      0.00000"}));
}

// ---------------------------------------------------------------------------
// File sets

TEST(RunEndToEnd, ASecondFileSetRewritesTheSameOutputsWithItsOwnDepths) {
    file_map files = minimal_inputs();
    files["depsiu3ions.inp"] = minimal_control(
        {"dep.dat", "model.dat", "pop.dat", "ion.dat", "dep1.dat", "model1.dat", "pop.dat", "ion.dat", "none"});
    // One depth: its record keeps its own coefficient, not the second depth
    // of the file set before.
    const char* populations[] = {"1.0E10", "3.0E9", "5.0E12", "1.0E8", "7.0E11"};
    const char* coefficients[] = {"0.8", "1.2", "1.0", "0.4", "1.0"};
    files["dep1.dat"] = departure_file(1, minimal_names, [&](int level, int) {
        return std::pair{std::string(populations[level - 1]), std::string(coefficients[level - 1])};
    });
    files["model1.dat"] = model_file({"1.0E-4"});
    const auto result = run_in_directory(files);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    std::vector<std::string> population = population_header;
    population.insert(population.end(), {"ATOM=Si", "NDEPTH= 1"});
    population.insert(population.end(), minimal_level_records.begin(), minimal_level_records.end());
    population.insert(population.end(),
                      {"%RBB=<Lower Lev.> <Upper Lev.> <Wavelength> <gf>", "RBB=  1    2  10991.400  1.0",
                       "DEPARTURES= 1", "  0.80000E+00     -4.00000", "DEPARTURES= 2", "  0.12000E+01     -4.00000",
                       "DEPARTURES= 3", "  0.10000E+01     -4.00000", "DEPARTURES= 4", "  0.40000E+00     -4.00000"});
    EXPECT_EQ(result.files.at("pop.dat"), lines(population));
    EXPECT_EQ(result.files.at("ion.dat"),
              lines({ion_table_heading, "   -4.0000 -Infinity   12.6990   10.1139 -Infinity   12.6990   10.1761"}));
    std::vector<std::string> listing = minimal_listing_echo;
    listing.insert(listing.end(), minimal_traces.begin(), minimal_traces.end());
    listing.insert(listing.end(), minimal_traces.begin(), minimal_traces.end());
    EXPECT_EQ(result.files.at("comp.lst"), lines(listing));
}

TEST(RunEndToEnd, UnmatchedLevelIsWrittenInEquilibriumAndNeverUsesAnEarlierMatch) {
    file_map files = minimal_inputs();
    // dep_a.dat names the fourth level "SI2 4S": the control label "SI2 4P"
    // is unmatched in the first and third file sets and matched in the second.
    std::string renamed = files["dep.dat"];
    renamed.replace(renamed.find("SI2 4P"), 6, "SI2 4S");
    files["dep_a.dat"] = renamed;
    files["depsiu3ions.inp"] =
        minimal_control({"dep_a.dat", "model.dat", "pop_a.dat", "ion_a.dat", "dep.dat", "model.dat", "pop.dat",
                         "ion.dat", "dep_a.dat", "model.dat", "pop_c.dat", "ion_c.dat", "none"});
    const auto result = run_in_directory(files);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    std::vector<std::string> console = minimal_console_start;
    console.insert(console.end(),
                   {"           4  SI2 4P            0", "           4  SI2 4P            4", " finish"});
    EXPECT_EQ(result.standard_output, lines(console));

    const std::string unmatched_trace = "           4  i=           0  next=           3";
    std::vector<std::string> listing = minimal_listing_echo;
    for (int set = 1; set <= 3; ++set) {
        listing.insert(listing.end(), minimal_traces.begin(), minimal_traces.end() - 1);
        listing.push_back(set == 2 ? minimal_traces.back() : unmatched_trace);
    }
    EXPECT_EQ(result.files.at("comp.lst"), lines(listing));

    const auto expected = read_source_file("examples/minimal/expected/pop.dat");
    EXPECT_EQ(result.files.at("pop.dat"), expected);
    std::string unmatched = expected;
    const std::string block = "DEPARTURES= 4\n  0.60000E+00     -3.00000\n  0.60000E+00     -2.00000\n";
    unmatched.replace(unmatched.find(block), block.size(),
                      "DEPARTURES= 4\n  0.10000E+01     -3.00000\n  0.10000E+01     -2.00000\n");
    EXPECT_EQ(result.files.at("pop_a.dat"), unmatched);
    EXPECT_EQ(result.files.at("pop_c.dat"), unmatched);
    EXPECT_EQ(result.files.at("ion_c.dat"), read_source_file("examples/minimal/expected/ion.dat"));
}

TEST(RunEndToEnd, NoneOfTheseEndsTheFileSets) {
    file_map files = minimal_inputs();
    // The first four characters are enough to end the sets. The record after it would otherwise be
    // taken as a further file name of the set.
    files["depsiu3ions.inp"] = minimal_control({"none of these", "dep.dat"});
    const auto result = run_in_directory(files);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_error, "");
    std::vector<std::string> console = minimal_console_start;
    console.push_back(" finish");
    EXPECT_EQ(result.standard_output, lines(console));
    EXPECT_EQ(result.files.at("comp.lst"), lines(minimal_listing_echo));
    EXPECT_EQ(result.files.count("pop.dat"), 0u);
}

TEST(RunEndToEnd, OtherSpellingsOfNoneAreFileNames) {
    const std::pair<const char*, const char*> cases[] = {{"None", "None"}, {"NONE", "NONE"}, {" none", "none"}};
    for (const auto& [record, opened] : cases) {
        file_map files = minimal_inputs();
        files["depsiu3ions.inp"] = minimal_control({record, "model.dat", "pop.dat", "ion.dat", "none"});
        const auto result = run_in_directory(files);
        EXPECT_EQ(result.exit_status, 29) << record;
        EXPECT_EQ(result.standard_error,
                  os_error_line(ENOENT) + diagnostic(result, "severe", 29, "file not found", 2, opened))
            << record;
        EXPECT_EQ(result.files.count("pop.dat"), 0u) << record;
    }
}

TEST(RunEndToEnd, BlankDepartureFileNameStopsTheRun) {
    file_map files = minimal_inputs();
    files["depsiu3ions.inp"] = minimal_control({"", "model.dat", "pop.dat", "ion.dat", "none"});
    const auto result = run_in_directory(files);
    EXPECT_EQ(result.exit_status, 43);
    EXPECT_EQ(result.standard_error, "depconv: severe (43): file name specification error, unit 2, file \"Unknown\"\n");
    EXPECT_EQ(result.files.count("pop.dat"), 0u);
}

TEST(RunEndToEnd, ControlFileWithoutEndRecordStopsAfterTheLastCompleteSet) {
    file_map files = minimal_inputs();
    files["depsiu3ions.inp"] = minimal_control({"dep.dat", "model.dat", "pop.dat", "ion.dat"});
    const auto result = run_in_directory(files);
    EXPECT_EQ(result.exit_status, 24);
    EXPECT_EQ(result.standard_error, diagnostic(result, "severe", 24, "end-of-file during read", 1, "depsiu3ions.inp"));
    EXPECT_EQ(result.standard_output, lines(minimal_console_start));
    EXPECT_EQ(file_or_missing(result, "pop.dat"), read_source_file("examples/minimal/expected/pop.dat"));
    EXPECT_EQ(file_or_missing(result, "ion.dat"), read_source_file("examples/minimal/expected/ion.dat"));
}

TEST(RunEndToEnd, NegativeCountsReadNothing) {
    file_map files;
    // NL = -3 reads no level record and lowers NLTOT to -1: no level is
    // written. NLINES = -2 and ND = -1 read nothing either.
    files["depsiu3ions.inp"] =
        lines({"   Si    2    2    2", "1 -3", "2 2", "SI2 2P    0.3960000E+16", "SI2 4P    0.3000000E+16", "-2",
               "dep.dat", "model.dat", "pop.dat", "ion.dat", "none"});
    // With a depth count of -1 the names follow each other with no depth records between them.
    files["dep.dat"] = lines({"-1", " SI1 3P", " SI1 1D", " SI2 2P", " SI2 4P", " SI3 1S"});
    files["model.dat"] = lines({"a", "b", "c", "d"});
    const auto result = run_in_directory(files);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output,
              lines({"           5           2           2", "   Si    1   -3", "   Si    2    2", " finish"}));
    std::vector<std::string> population = population_header;
    // -1 still fits the two columns of the depth count, so there are no asterisks and no report.
    // No level, line or DEPARTURES record follows.
    population.insert(population.end(), {"ATOM=Si", "NDEPTH=-1", "%RBB=<Lower Lev.> <Upper Lev.> <Wavelength> <gf>"});
    EXPECT_EQ(result.files.at("pop.dat"), lines(population));
    EXPECT_EQ(result.files.at("ion.dat"), lines({ion_table_heading}));
    // The second ion's two records are read and echoed as usual, since its own count is 2. There
    // are no traces, because the total of -3 + 2 = -1 leaves no level to match.
    EXPECT_EQ(result.files.at("comp.lst"), lines({"SI2 2P    0.3960000E+16", "SI2 4P    0.3000000E+16"}));
}

// ---------------------------------------------------------------------------
// Input beyond the run tables: failure 67 before any table is overrun

TEST(RunEndToEnd, CountsBeyondTheTablesStopTheRun) {
    struct capacity_case {
        const char* name;
        std::function<void(file_map&)> change;
        std::string message;  // the text before ", unit"
        int unit;
        const char* file;
        std::vector<std::string> console;
    };
    std::vector<std::string> nltot_control = {"   Si    2    1    1", "1 300"};
    for (int level = 1; level <= 300; ++level) nltot_control.push_back("SI1 3P    0.1970000E+16");
    nltot_control.push_back("2 101");
    for (int level = 1; level <= 101; ++level) nltot_control.push_back("SI2 2P    0.3960000E+16");

    const std::vector<capacity_case> cases = {
        {"NIONS",
         [](file_map& f) {
             f["depsiu3ions.inp"] = lines({"   Si    5    1    1    1    1", "    1", "1 1", "SI1 3P"});
         },
         "NIONS of 5 exceeds the capacity of 4",
         1,
         "depsiu3ions.inp",
         {}},
        {"NLEV",
         [](file_map& f) {
             f["depsiu3ions.inp"] = lines({"   Si    2  300  100", "1 0", "2 0"});
         },
         "NLEV of 401 exceeds the capacity of 400",
         1,
         "depsiu3ions.inp",
         {}},
        {"NLTOT",
         [&](file_map& f) { f["depsiu3ions.inp"] = lines(nltot_control); },
         "NLTOT of 401 exceeds the capacity of 400",
         1,
         "depsiu3ions.inp",
         {"           3           1           1", "   Si    1  300"}},
        {"NLINES",
         [](file_map& f) {
             std::vector<std::string> control(minimal_atom_and_lines.begin(), minimal_atom_and_lines.end() - 2);
             control.push_back("301");
             f["depsiu3ions.inp"] = lines(control);
         },
         "NLINES of 301 exceeds the capacity of 300", 1, "depsiu3ions.inp", minimal_console_start},
        {"ND",
         [](file_map& f) {
             f["dep.dat"] = lines({"121", " SI1 3P"});
         },
         "ND of 121 exceeds the capacity of 120", 2, "dep.dat", minimal_console_start},
    };
    for (const auto& c : cases) {
        file_map files = minimal_inputs();
        c.change(files);
        const auto result = run_in_directory(files);
        EXPECT_EQ(result.exit_status, 67) << c.name;
        EXPECT_EQ(result.standard_error, diagnostic(result, "severe", 67, c.message, c.unit, c.file)) << c.name;
        EXPECT_EQ(result.standard_output, c.console.empty() ? std::string() : lines(c.console)) << c.name;
    }
}

TEST(RunEndToEnd, TooManyLevelRecordsStopBeforeTheFirstIsStored) {
    // The check comes with the ion header: none of the 101 records of the
    // second ion is read or echoed.
    std::vector<std::string> control = {"   Si    2    1    1", "1 300"};
    for (int level = 1; level <= 300; ++level) control.push_back("SI1 3P    0.1970000E+16");
    control.push_back("2 101");
    // The control file is the only input. The run stops before it names a file set, so the other
    // inputs are not needed.
    const auto result = run_in_directory({{"depsiu3ions.inp", lines(control)}});
    EXPECT_EQ(result.exit_status, 67);
    // The 300 records of the first ion are in the listing even though the run failed: what was
    // echoed before the stop must reach the disk.
    EXPECT_EQ(records_of(result.files.at("comp.lst")).size(), 300u);
}

// ---------------------------------------------------------------------------
// Failure stops and what they leave on disk

TEST(RunEndToEnd, MissingModelFileLeavesThePopulationFileAsOpened) {
    // Opening the population file creates it when it is absent but does not empty one that is
    // already there. The older content is therefore still in place when the model file, opened
    // next, turns out to be missing.
    for (const bool existing : {false, true}) {
        file_map files = minimal_inputs();
        files.erase("model.dat");
        if (existing) files["pop.dat"] = "an older population file\n";
        const auto result = run_in_directory(files);
        EXPECT_EQ(result.exit_status, 29);
        EXPECT_EQ(result.standard_error,
                  os_error_line(ENOENT) + diagnostic(result, "severe", 29, "file not found", 5, "model.dat"));
        EXPECT_EQ(file_or_missing(result, "pop.dat"), existing ? "an older population file\n" : "");
        EXPECT_EQ(result.files.count("ion.dat"), 0u);  // opened after the model file
        EXPECT_EQ(result.files.at("comp.lst"), lines(minimal_listing_echo));
        EXPECT_EQ(result.standard_output, lines(minimal_console_start));
    }
}

TEST(RunEndToEnd, UnreadableDepartureFilesStopWithTheirFailure) {
    struct failure_case {
        const char* name;
        std::string departure;
        int status;
        const char* message;
    };
    // The string is copied out before the temporary map goes away. Cutting it at the fourth name
    // leaves three complete levels, so the end of the file is met where a name record is expected.
    const std::string complete = minimal_inputs()["dep.dat"];
    const std::vector<failure_case> cases = {
        {"truncated", complete.substr(0, complete.find(" SI2 4P")), 24, "end-of-file during read"},
        {"letter in a number", "2\n SI1 3P\n1 1.0E10 0.9x\n", 59, "list-directed I/O syntax error"},
        {"not one number", "2\n SI1 3P\n1 1.0E10 1E5+3\n", 64, "input conversion error"},
    };
    for (const auto& c : cases) {
        file_map files = minimal_inputs();
        files["dep.dat"] = c.departure;
        const auto result = run_in_directory(files);
        EXPECT_EQ(result.exit_status, c.status) << c.name;
        // The unit and file are those of the departure file in each case; only the number and the
        // text differ. There is no operating system record ahead of them, unlike for a file that
        // cannot be found.
        EXPECT_EQ(result.standard_error, diagnostic(result, "severe", c.status, c.message, 2, "dep.dat")) << c.name;
        // Both output files were opened before the departure file was read.
        EXPECT_EQ(file_or_missing(result, "pop.dat"), "") << c.name;
        // Empty and not missing: the ion file was created too, and no heading was written to it
        // before the departure file had been read.
        EXPECT_EQ(file_or_missing(result, "ion.dat"), "") << c.name;
        EXPECT_EQ(result.files.at("comp.lst"), lines(minimal_listing_echo)) << c.name;
    }
}

}  // namespace
