// depconv-check run as a process on small working directories: one case per
// kind of finding, the failures depconv would stop on with the diagnostics it
// prints itself, the bundled examples with no findings, and input that must
// not crash it. Every case checks that the directory is left byte for byte
// as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/example_files.hpp"
#include "support/process_runner.hpp"

namespace {

using test_support::files_map;
using test_support::lines;
using test_support::minimal_example;
using test_support::process_options;
using test_support::process_result;
using test_support::read_source_file;
using test_support::replaced;
using test_support::report_lines;
using test_support::run_in_directory;

// Runs depconv-check on edited copies of a small example and, where depconv would fail, runs
// depconv on the same files to learn what it really prints. The tables pair an edit with report
// lines that must appear whole: warning cases need status 1 and no stop, stop cases status 2 and
// depconv's diagnostic quoted in the report. The path of a run's directory is known only
// afterwards, so expected lines that hold it are completed after the run. The common helper also
// demands unchanged files and an empty standard error, so the refused command lines bypass it.
const std::string check_program = DEPCONV_BINARY_DIR "/depconv-check";

// The files are keyed by their bare names, without the source path, so that they lie side by side
// in the run's directory, where the control file's names have to find them.
files_map silicon_example() {
    files_map files;
    for (const char* name :
         {"depsiu3ions.inp", "dep_t4500g150.dat", "dep_t5780g444.dat", "model_t4500g150.dat", "model_t5780g444.dat"})
        files[name] = read_source_file(std::string("examples/silicon/input/") + name);
    return files;
}

// Runs depconv-check in a directory holding `files` and checks that it left
// every file as it found them and created none.
process_result run_check(const files_map& files, process_options options = {}) {
    options.program = check_program;
    process_result result = run_in_directory(files, options);
    EXPECT_EQ(result.files, files) << "depconv-check changed the directory";
    // Findings go to standard output, stops included. A command line that is refused writes to
    // standard error, so it cannot be tested through this helper.
    EXPECT_EQ(result.standard_error, "");
    return result;
}

// The report shows paths with symbolic links resolved, so expected paths need the same treatment.
// canonical throws if the path does not exist, so the directory of the run must still be there.
std::string canonical_name(const std::filesystem::path& directory) {
    return std::filesystem::canonical(directory).string();
}

// The report holds every expected line, whole.
void expect_report_lines(const process_result& result, const std::vector<std::string>& expected) {
    // Neither the order of the lines nor further lines in the report are checked. Each missing
    // line is reported on its own, because EXPECT goes on after a failure.
    const std::vector<std::string> got = report_lines(result.standard_output);
    for (const std::string& line : expected)
        EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << "missing report line:\n"
                                                                      << line << "\nin report:\n"
                                                                      << result.standard_output;
}

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". The patterns used here, "warning:" and "stop:", cannot overlap themselves.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(DepconvCheck, BundledExamplesHaveNoFindings) {
    for (const files_map& files : {minimal_example(), silicon_example()}) {
        const process_result result = run_check(files);
        EXPECT_EQ(result.exit_status, 0) << result.standard_output;
        EXPECT_EQ(count_of(result.standard_output, "warning:"), 0) << result.standard_output;
        EXPECT_EQ(count_of(result.standard_output, "stop:"), 0) << result.standard_output;
        expect_report_lines(result, {"summary: no findings; depconv would run to its end"});
    }
}

TEST(DepconvCheck, GivenDirectoryArgument) {
    // Run elsewhere, pointed at a subdirectory that holds the example.
    process_options options;
    options.program = check_program;
    options.arguments = {"work"};
    files_map files;
    for (const auto& [name, content] : minimal_example()) files["work/" + name] = content;
    const process_result result = run_in_directory(files, options);
    EXPECT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_EQ(result.files, files);
    expect_report_lines(result, {"depconv-check of " + canonical_name(result.directory) + "/work"});
}

// One finding per case: the edit of the minimal example, and the lines the
// report must hold.
struct warning_case {
    const char* name;
    std::function<void(files_map&)> edit;
    // "<dir>" in a line stands for the directory of the run, which is not known when the table is
    // built.
    std::vector<std::string> expected;
};

TEST(DepconvCheck, SilentMismatchesAreWarnings) {
    // A departure-file name is the six characters from column 2 on; column 1 is skipped. The
    // near-match cases follow from that: "  SI2 4P" is read as " SI2 4" and loses its last
    // character, while "SI2 4P" is read as "I2 4P " and loses its first.
    const std::vector<warning_case> cases = {
        {"case-shifted name",
         [](files_map& f) { f["dep.dat"] = replaced(f["dep.dat"], " SI1 1D", " Si1 1D"); },
         {"  warning: level 2 \"SI1 1D\" has no exact match among the departure file's 5 names",
          "      near match: block 2 \"Si1 1D\" differs only in letter case"}},
        {"blanks moved inside the name",
         [](files_map& f) { f["dep.dat"] = replaced(f["dep.dat"], " SI2 4P", " SI24P "); },
         {"  warning: level 4 \"SI2 4P\" has no exact match among the departure file's 5 names",
          "      near match: block 4 \"SI24P \" differs only in where its blanks stand"}},
        {"name begun one column late",
         [](files_map& f) { f["dep.dat"] = replaced(f["dep.dat"], " SI2 4P", "  SI2 4P"); },
         {"      near match: block 4 \" SI2 4\" is the label begun one column late, its last character cut "
          "off"}},
        {"name begun in column 1",
         [](files_map& f) { f["dep.dat"] = replaced(f["dep.dat"], " SI2 4P", "SI2 4P"); },
         {"      near match: block 4 \"I2 4P \" is the label begun in column 1, which is skipped: its first "
          "character is lost"}},
        {"label listed twice in the control file",
         [](files_map& f) {
             // Level 4 now has the label of level 2. The two lookups resolve this differently: a
             // line that names the label gets the last level, 4, while both levels are matched to
             // the first departure block of that name.
             f["depsiu3ions.inp"] =
                 replaced(f["depsiu3ions.inp"], "SI2 4P    0.3000000E+16", "SI1 1D    0.3000000E+16");
         },
         {"  warning: the label \"SI1 1D\" occurs at control-file levels 2 and 4: lines naming it use level "
          "4 "
          "(the last); every one of them is matched to the same departure-file block (the first of that "
          "name)"}},
        {"name in two departure-file blocks",
         [](files_map& f) { f["dep.dat"] = replaced(f["dep.dat"], " SI3 1S", " SI1 3P"); },
         {"  warning: the name \"SI1 3P\" occurs in blocks 1 and 5: levels match the first, block 1 "
          "(control-file level 1); block 5 is never used"}},
        {"line label that names no level",
         [](files_map& f) {
             f["depsiu3ions.inp"] = replaced(f["depsiu3ions.inp"], "  SI1 3P  SI1 1D", "  SI1 3p  SI1 1D");
         },
         {"  warning: line 1: the lower label \"SI1 3p\" names no control-file level; the population file "
          "shows index 0 for it",
          "      near match: level 1 \"SI1 3P\" differs only in letter case"}},
        {"more level blocks than NLEV",
         [](files_map& f) {
             // The example has 1 + 5 * 3 = 16 records and NLEV = 2 + 2 + 1 = 5, so the added block
             // is block 6 and its name is record 17. depconv does not read that far and runs to
             // its end.
             f["dep.dat"] += lines({" SI3 3P", "1 1.0E8 1.0", "2 1.0E8 1.0"});
         },
         {"  warning: 1 more level block than NLEV = 5: depconv reads only the first 5; the first not read "
          "is "
          "block 6 \"SI3 3P\" at record 17",
          "      NLEV 5 = 2 and 2 levels of the ions + 1"}},
        {"ion counts that disagree with the names",
         [](files_map& f) {
             // The second ion's first level is really the first ion's.
             f["dep.dat"] = replaced(f["dep.dat"], " SI2 2P", " SI1 1S");
             // The name changes in both files, so that the levels still match exactly and only the
             // order is wrong: the names now give SI1 three levels and SI2 one, against counts of
             // 2 and 2.
             f["depsiu3ions.inp"] = replaced(f["depsiu3ions.inp"], "SI2 2P    0.39", "SI1 1S    0.39");
         },
         {"  warning: the departure file's level order disagrees with the ions' counts 2 and 2 of the atom "
          "record",
          "      the ion changes inside ion 2 (blocks 3-4): block 3 \"SI1 1S\" is SI1, block 4 \"SI2 4P\" is "
          "SI2",
          "      no ion change where ion 1 (blocks 1-2) ends: block 2 \"SI1 1D\" and block 3 \"SI1 1S\" are "
          "both SI1",
          "      the names give 3 and 1 levels per ion"}},
        {"levels matched in another ion's blocks",
         [](files_map& f) {
             // Exchanges the names of blocks 2 and 3 by way of a third name. Renaming block 2
             // directly to " SI2 2P" would give two blocks the same name, and the second step
             // could not tell them apart. The third name is padded to the same seven characters.
             f["dep.dat"] = replaced(f["dep.dat"], " SI1 1D", " SWAP  ");
             f["dep.dat"] = replaced(f["dep.dat"], " SI2 2P", " SI1 1D");
             f["dep.dat"] = replaced(f["dep.dat"], " SWAP  ", " SI2 2P");
         },
         {"  warning: level 2 \"SI1 1D\", listed with ion 1 in the control file, matches block 3, which the "
          "ions' counts put in ion 2: depconv writes it with stage 2 and its energy above level 3",
          "  warning: level 3 \"SI2 2P\", listed with ion 2 in the control file, matches block 2, which the "
          "ions' counts put in ion 1: depconv writes it with stage 1 and its energy above level 1",
          "      the ion changes inside ion 1 (blocks 1-2): block 1 \"SI1 3P\" is SI1, block 2 \"SI2 2P\" is "
          "SI2"}},
        {"a depth count too wide for the population file's field",
         [](files_map& f) {
             // A count of 100 does not fit the population file's field. depconv prints the
             // conversion error and goes on, so this is a warning that quotes a diagnostic. The
             // blocks and the model have 100 depths as well, so that the files agree with the
             // count.
             std::vector<std::string> departures{"100"}, model{"h", "h", "h", "h"};
             for (const char* name : {" SI1 3P", " SI1 1D", " SI2 2P", " SI2 4P", " SI3 1S"}) {
                 departures.push_back(name);
                 for (int k = 1; k <= 100; ++k) departures.push_back(std::to_string(k) + " 1.0E10 0.9");
             }
             for (int k = 1; k <= 100; ++k) model.push_back(std::to_string(k) + " 1 1 1 1 " + std::to_string(k));
             f["dep.dat"] = lines(departures);
             f["model.dat"] = lines(model);
         },
         {"  warning: depconv would print on standard error:",
          "      depconv: error (63): output conversion error, unit 12, file <dir>/pop.dat"}},
        {"model file longer than ND",
         [](files_map& f) { f["model.dat"] += "3 7000.0 3.0 3.0E14 3.0E13 1.0E-1\n"; },
         {"  warning: more depth records than ND: the model file holds 3, the departure file gives ND = 2; "
          "the last 1 are not read"}},
        {"zero and negative column masses",
         [](files_map& f) {
             // Both kinds of bad mass are set in one file: the logarithm of 0 is -Infinity and
             // that of a negative number NaN, and each depth gets its own line.
             f["model.dat"] = replaced(f["model.dat"], "1.0E13 1.0E-3", "1.0E13 0.0");
             f["model.dat"] = replaced(f["model.dat"], "2.0E13 1.0E-2", "2.0E13 -1.0E-2");
         },
         {"  warning: column masses that are not positive: depconv writes their logarithm as -Infinity or "
          "NaN",
          "      depth 1: 0, logarithm -Infinity", "      depth 2: -0.01, logarithm NaN"}},
        {"column masses that fall with depth",
         [](files_map& f) { f["model.dat"] = replaced(f["model.dat"], "2.0E13 1.0E-2", "2.0E13 1.0E-4"); },
         {"  warning: column masses that do not rise with depth", "      depth 1: 0.001, depth 2: 1e-04"}},
    };
    for (const warning_case& c : cases) {
        SCOPED_TRACE(c.name);
        files_map files = minimal_example();
        c.edit(files);
        const process_result result = run_check(files);
        std::vector<std::string> expected = c.expected;
        // The lines are a copy, because the table is const. The 5 is the length of "<dir>", and
        // only the first one in a line is replaced, so a line may hold at most one.
        for (std::string& line : expected)
            if (const std::size_t at = line.find("<dir>"); at != std::string::npos)
                line.replace(at, 5, canonical_name(result.directory));
        expect_report_lines(result, expected);
        // Exactly 1: the edit has to be noticed, yet depconv would still run to its end.
        EXPECT_EQ(result.exit_status, 1) << result.standard_output;
        EXPECT_EQ(count_of(result.standard_output, "stop:"), 0) << result.standard_output;
    }
}

TEST(DepconvCheck, OldOutputsAndListingStayUntouched) {
    // The names are those of depconv's own outputs: the listing, the population file and the ion
    // table. run_check compares their bytes afterwards, so a check that opened one of them for
    // writing would fail here.
    files_map files = minimal_example();
    files["comp.lst"] = "listing of an earlier run\n";
    files["pop.dat"] = "an earlier population file\n";
    files["ion.dat"] = "";
    const process_result result = run_check(files);
    // The empty ion table is what a run that stopped before its first
    // record leaves, and is reported; the population file is of another
    // kind and is not judged.
    EXPECT_EQ(result.exit_status, 1) << result.standard_output;
    expect_report_lines(result, {"  warning: the ion table \"ion.dat\" is empty: the run that created it stopped "
                                 "before its first record"});
    EXPECT_EQ(count_of(result.standard_output, "warning:"), 1) << result.standard_output;
}

// The stop cases: the check runs depconv itself on the same files to get the
// diagnostic it prints, and finds it quoted in the report.
struct stop_case {
    const char* name;
    std::function<void(files_map&)> edit;
    std::vector<std::string> expected;  // report lines besides the diagnostic
};

// Takes depconv's standard error from a real run as the expectation, so the diagnostics need not
// be repeated in the table. The files must make depconv fail once, in file set 1, as the summary
// line is built for just that. A failed ASSERT leaves only this function, and the caller goes on
// with its next case.
void expect_stop_quoted_as_depconv_prints_it(const files_map& files, const std::vector<std::string>& expected) {
    const process_result depconv = run_in_directory(files);
    ASSERT_NE(depconv.exit_status, 0) << "depconv ran to its end";
    const process_result result = run_check(files);
    EXPECT_EQ(result.exit_status, 2) << result.standard_output;

    // depconv's diagnostic, with its directory replaced by the check's.
    std::string diagnostic = depconv.standard_error;
    const std::string from = canonical_name(depconv.directory), to = canonical_name(result.directory);
    // The search resumes behind the inserted path, not at its start. If the new path contained the
    // old one, starting again at the same place would find it each time and the loop would not
    // end.
    for (std::size_t at = diagnostic.find(from); at != std::string::npos; at = diagnostic.find(from, at + to.size()))
        diagnostic.replace(at, from.size(), to);
    std::vector<std::string> quoted;
    for (const std::string& line : report_lines(diagnostic)) quoted.push_back("      " + line);
    expect_report_lines(result, quoted);
    expect_report_lines(result, expected);
    // The number of warnings is taken from the report, so this checks that the summary agrees with
    // the findings listed, and that the plural is right: "1 warning", but "0 warnings". The exit
    // status comes from the real run of depconv.
    expect_report_lines(
        result, {"summary: " + std::string("1 stop, ") + std::to_string(count_of(result.standard_output, "warning:")) +
                 " warning" + (count_of(result.standard_output, "warning:") == 1 ? "" : "s") +
                 "; depconv would end with exit status " + std::to_string(depconv.exit_status) + " (file set 1)"});
}

TEST(DepconvCheck, FailuresDepconvWouldStopOn) {
    const std::vector<stop_case> cases = {
        {"missing model file",
         [](files_map& f) { f.erase("model.dat"); },
         {"  stop: depconv would stop with failure 29 opening the model file, printing on standard error:"}},
        {"too few level blocks",
         [](files_map& f) { f["dep.dat"] = replaced(f["dep.dat"], " SI3 1S\n1 7.0E11 1.00\n2 8.0E11 1.00\n", ""); },
         {"  stop: depconv would stop with failure 24 reading the departure file, printing on standard "
          "error:",
          "  warning: too few level blocks: the departure file holds 4 complete blocks where NLEV 5 = 2 and "
          "2 "
          "levels of the ions + 1"}},
        {"a block with a depth record too many",
         [](files_map& f) {
             // The extra record becomes record 5, where the name of block 2 is due. Columns 2 to 7
             // of "3 2.5E10 0.97" give the name " 2.5E1". The real name " SI1 1D" in record 6 is
             // then read as a depth record and is not three numbers.
             f["dep.dat"] = replaced(f["dep.dat"], "2 2.0E10 0.95\n", "2 2.0E10 0.95\n3 2.5E10 0.97\n");
         },
         {"  warning: name records that look like depth records: the block before each holds more depth "
          "records than ND = 2, or ND is too small",
          "      block 2, record 5: name \" 2.5E1\"",
          "  warning: depth record 1 of block 2 \" 2.5E1\" (record 6 \" SI1 1D\") is not three numbers: it "
          "looks "
          "like a name record, so the depth records of the blocks do not fit ND = 2"}},
        {"model file shorter than ND",
         [](files_map& f) { f["model.dat"] = replaced(f["model.dat"], "2 6000.0 2.0 2.0E14 2.0E13 1.0E-2\n", ""); },
         {"  stop: depconv would stop with failure 24 reading the model file, printing on standard error:",
          "  warning: too few depth records: the model file holds 1, the departure file gives ND = 2; "
          "depconv "
          "stops at the end of the file"}},
        {"model file named as the new population file",
         [](files_map& f) { f["depsiu3ions.inp"] = replaced(f["depsiu3ions.inp"], "model.dat", "pop.dat"); },
         {"  stop: depconv would stop with failure 68 opening the model file, printing on standard error:",
          "  warning: the population file \"pop.dat\" is the same file as the model file: depconv overwrites "
          "it"}},
        {"population file named as the departure file",
         [](files_map& f) { f["depsiu3ions.inp"] = replaced(f["depsiu3ions.inp"], "pop.dat", "./dep.dat"); },
         {"  stop: depconv would stop with failure 68 opening the population file, printing on standard error:",
          "  warning: the population file \"./dep.dat\" is the same file as the departure file: depconv "
          "overwrites it"}},
        {"population file in a missing directory",
         [](files_map& f) { f["depsiu3ions.inp"] = replaced(f["depsiu3ions.inp"], "pop.dat", "out/pop.dat"); },
         {"  stop: depconv would stop with failure 29 opening the population file, printing on standard "
          "error:"}},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.name);
        files_map files = minimal_example();
        c.edit(files);
        expect_stop_quoted_as_depconv_prints_it(files, c.expected);
    }
}

TEST(DepconvCheck, MissingControlFileIsNotCreated) {
    // depconv would create the missing control file, empty, and then fail at its first record with
    // status 24. The check has to report that without creating the file, which run_check sees from
    // the unchanged set of files.
    const process_result result = run_check({{"comp.lst", "old listing\n"}});
    EXPECT_EQ(result.exit_status, 2);
    const std::string directory = canonical_name(result.directory);
    expect_report_lines(
        result, {"  stop: depconv would stop with failure 24 reading the atom description, printing on "
                 "standard error:",
                 "      there is no control file: depconv would create it empty and stop at its first record",
                 "      depconv: severe (24): end-of-file during read, unit 1, file " + directory + "/depsiu3ions.inp",
                 "summary: 1 stop, 0 warnings; depconv would end with exit status 24 (control file "
                 "\"depsiu3ions.inp\")"});
}

TEST(DepconvCheck, GoesOnWithTheNextFileSetAfterAFailure) {
    files_map files = minimal_example();
    // File set 1 names a departure file that is missing; file set 2 is the
    // example with a case-shifted name; then the control file ends without
    // its end record.
    files["depsiu3ions.inp"] = replaced(files["depsiu3ions.inp"], "dep.dat\nmodel.dat\npop.dat\nion.dat\nnone\n",
                                        "gone.dat\nmodel.dat\npop.dat\nion.dat\n"
                                        "dep2.dat\nmodel.dat\npop2.dat\nion2.dat\n");
    // The copy is made before dep.dat is erased. In the other order files["dep.dat"] would add an
    // empty entry again, and dep2.dat would be made from nothing.
    files["dep2.dat"] = replaced(files["dep.dat"], " SI2 4P", " SI2 4p");
    files.erase("dep.dat");
    const process_result result = run_check(files);
    // The check reports both stops, but the depconv status in its summary belongs to the first: 29
    // for the missing file in set 1, not 24 for the end of the control file, which depconv itself
    // would not reach.
    EXPECT_EQ(result.exit_status, 2);
    const std::string directory = canonical_name(result.directory);
    expect_report_lines(
        result, {"file set 1: departure file \"gone.dat\", model file \"model.dat\", population file \"pop.dat\", "
                 "ion "
                 "table \"ion.dat\"",
                 "  stop: depconv would stop with failure 29 opening the departure file, printing on standard error:",
                 std::string("      depconv: ") + std::strerror(ENOENT),
                 "      depconv: severe (29): file not found, unit 2, file " + directory + "/gone.dat",
                 "file set 2: departure file \"dep2.dat\", model file \"model.dat\", population file \"pop2.dat\", "
                 "ion "
                 "table \"ion2.dat\"",
                 "      near match: block 4 \"SI2 4p\" differs only in letter case", "after file set 2",
                 "  stop: depconv would stop with failure 24 reading the next file set from the control file, "
                 "printing "
                 "on standard error:",
                 "      depconv: severe (24): end-of-file during read, unit 1, file " + directory + "/depsiu3ions.inp",
                 "summary: 2 stops, 1 warning; depconv would end with exit status 29 (file set 1)"});
}

// Input a fuzzer could make: the check must end with one of its statuses,
// quote what depconv would stop on, and leave everything as it was.
TEST(DepconvCheck, SurvivesHostileInput) {
    const files_map base = minimal_example();
    std::vector<files_map> inputs;
    // Adds an input in which one whole file of the example is replaced and the others stay valid,
    // so that the damage is met in one file at a time.
    auto with = [&](const std::string& name, const std::string& content) {
        files_map f = base;
        f[name] = content;
        inputs.push_back(f);
    };
    // The length is given because the content begins with a NUL byte, and a plain C string would
    // be empty. The 13 bytes are five single ones, the seven letters and the line break.
    with("depsiu3ions.inp", std::string("\0\xff\x1a\n\x01garbage\n", 13));
    with("depsiu3ions.inp", "   Si    5    1    1    1    1\n");
    with("depsiu3ions.inp", "   Si    1  400\n1 -7\n0\ndep.dat\nmodel.dat\npop.dat\nion.dat\nnone\n");
    with("depsiu3ions.inp", "   Si    1    2\n1 1\nSI1 3P    0.1\n301\n");
    with("depsiu3ions.inp", "   Si    1    2\n1 2\nSI1 3P 1.0\nSI1 3P 2.0\n1\n  SI1 3P  XX\n   \nx\ny\nz\nnone\n");
    with("dep.dat", "121\n");
    with("dep.dat", "-3\n SI1 3P\n SI1 1D\n");
    with("dep.dat", "");
    with("dep.dat", "\x1a\n");
    with("dep.dat", "2\n\n\n\n");
    with("dep.dat", "2 ,, 3*\n SI1 3P\n1 2 3 4 5 6\n/\n");
    // Masses this small fit a single precision number only as subnormals, the smallest of which is
    // about 1.4e-45. They are positive and rise with depth all the same.
    with("model.dat", "\n\n\n\n1 2 3 4 5 1e-45\n2 2 3 4 5 1e-44\n");
    with("model.dat", "a\nb\nc\nd\n1 2 3 4 5 x\n");
    with("model.dat", "");
    for (const files_map& files : inputs) {
        const process_result result = run_check(files);
        // Status 3 is left out on purpose: it means that no check was made, and bad file contents
        // must not lead to that.
        EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 1 || result.exit_status == 2)
            << result.exit_status << "\n"
            << result.standard_output;
        EXPECT_NE(result.standard_output.find("\nsummary: "), std::string::npos) << result.standard_output;
        // Exit status 2 exactly when depconv itself fails.
        const process_result depconv = run_in_directory(files);
        // Compares two truth values, so it fails both when the check misses a failure and when it
        // predicts one that does not happen. depconv's own run on the same input decides, and no
        // expected result is written down for these inputs.
        EXPECT_EQ(result.exit_status == 2, depconv.exit_status != 0) << result.standard_output;
        if (depconv.exit_status != 0) {
            // The blank after the number keeps a status of 2 from being found in one of 24.
            EXPECT_NE(result.standard_output.find("depconv would end with exit status " +
                                                  std::to_string(depconv.exit_status) + " "),
                      std::string::npos)
                << result.standard_output;
        }
    }
}

TEST(DepconvCheck, EndRecordInCapitalsIsAFileName) {
    files_map files = minimal_example();
    // The comparison with "none" heeds letter case, so depconv takes "None" as the departure file
    // of a second set. The control file has no further records for that set, so depconv stops,
    // hence status 2.
    files["depsiu3ions.inp"] = replaced(files["depsiu3ions.inp"], "ion.dat\nnone\n", "ion.dat\nNone\n");
    const process_result result = run_check(files);
    EXPECT_EQ(result.exit_status, 2);
    expect_report_lines(result, {"after file set 1",
                                 "  warning: the departure file name \"None\" is not the end record: only \"none\" in "
                                 "columns 1-4 ends the file sets"});
}

TEST(DepconvCheck, InputThatDepconvWritesFirst) {
    // The listing named as the departure file: depconv rewrites it with the
    // echo of the control file before it reads it.
    files_map files = minimal_example();
    // The listing starts out as a good departure file, so nothing in its present contents is
    // wrong. The warning can come only from the order in which depconv writes and reads it.
    files["comp.lst"] = files["dep.dat"];
    files["depsiu3ions.inp"] = replaced(files["depsiu3ions.inp"], "dep.dat", "comp.lst");
    const process_result result = run_check(files);
    expect_report_lines(result, {"  warning: the departure file \"comp.lst\" is the listing, which depconv writes "
                                 "before it reads this: it reads that output, not the file as it is now"});
}

TEST(DepconvCheck, FileNameTakenForTheEndRecord) {
    files_map files = minimal_example();
    // Only the first four characters decide, so "none.dat" ends the list and the set it was to
    // begin is not read. depconv then finishes without an error, which is why this gives a warning
    // and not a stop.
    files["depsiu3ions.inp"] =
        replaced(files["depsiu3ions.inp"], "ion.dat\nnone\n", "ion.dat\nnone.dat\nmodel.dat\npop2.dat\nion2.dat\n");
    const process_result result = run_check(files);
    EXPECT_EQ(result.exit_status, 1);
    expect_report_lines(result, {"after file set 1",
                                 "  warning: the record \"none.dat\" ends the file sets: only its first four "
                                 "characters, \"none\", are compared"});
    // "none of these" is an end record as it is meant.
    files = minimal_example();
    // Here a blank follows the four letters, not the rest of a file name, and no warning is given.
    files["depsiu3ions.inp"] = replaced(files["depsiu3ions.inp"], "ion.dat\nnone\n", "ion.dat\nnone of these\n");
    EXPECT_EQ(run_check(files).exit_status, 0);
}

TEST(DepconvCheck, UsageErrors) {
    // run_in_directory is called directly, because run_check expects an empty standard error. The
    // same options serve both runs, with only the arguments replaced.
    process_options options;
    options.program = check_program;
    options.arguments = {"a", "b"};
    const process_result two = run_in_directory({}, options);
    EXPECT_EQ(two.exit_status, 3);
    EXPECT_TRUE(two.files.empty());
    options.arguments = {"missing-directory"};
    const process_result missing = run_in_directory({}, options);
    EXPECT_EQ(missing.exit_status, 3);
    EXPECT_NE(missing.standard_error.find("missing-directory"), std::string::npos);
}

}  // namespace
