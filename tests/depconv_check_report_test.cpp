// depconv-check's report as a process: the place every finding names (file,
// record number, the record's text, escaped and cut short), for the control
// file as for the others; files that are not text, in one line; the JSON
// report against the text report, read back by Python's json module; and
// every option and combination of them, the directory left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/example_files.hpp"
#include "support/process_runner.hpp"
#include "support/version_text.hpp"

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

// Runs the built depconv-check as a separate process on edited copies of a small example and
// compares its reports, messages and exit status with exact expectations. The file tables pair an
// edit with the lines it must cause: a case takes a fresh copy of the example, applies the edit,
// runs the check and searches the report. One helper does the run and compares the directory
// before and after. The JSON report goes on to Python, so that a second parser judges it. The
// statuses met are 0 without findings, 1 with warnings, 2 with a stop and 3 for a refused call or
// failed output.
const std::string check_program = DEPCONV_BINARY_DIR "/depconv-check";
const std::string python = "/usr/bin/python3";

// Comparing result.files with `files` catches a changed, removed or added file in one step, so
// callers need no check of their own for that. Standard error is left to the caller, because the
// refused command lines below must write there.
process_result run_check(const files_map& files, std::vector<std::string> arguments = {}) {
    process_options options;
    options.program = check_program;
    options.arguments = std::move(arguments);
    process_result result = run_in_directory(files, options);
    EXPECT_EQ(result.files, files) << "depconv-check changed the directory";
    return result;
}

// The match is exact, indentation included, so a finding that gains or loses a word fails. Where
// the line stands in the report is not checked.
void expect_line(const process_result& result, const std::string& line) {
    const std::vector<std::string> got = report_lines(result.standard_output);
    EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << "missing report line:\n"
                                                                  << line << "\nin report:\n"
                                                                  << result.standard_output;
}

// A gzip file of one member (the bytes gzip writes for a short text).
const std::string gzip_bytes("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\x33\xE2\x02\x00\x90\x3A\xF6\x40\x02\x00\x00\x00",
                             22);

// The edit works on the map of names to contents, so it can change, replace or erase a file before
// the run. The exit status is 2 where depconv would stop and 1 for warnings only.
struct place_case {
    const char* name;
    std::function<void(files_map&)> edit;
    int exit_status;
    std::vector<std::string> expected;  // the finding's line and the line of its place
};

// Records count from 1 over the whole file. In the example dep.dat has the depth count in record
// 1, then five blocks of a name and two depth records: block 2 covers records 5 to 7, and block 5
// begins at 1 + 4 * 3 + 1 = 14. When the input runs out there is no record to quote, so the place
// is the end of the file after its last record.
TEST(DepconvCheckReport, EveryFindingNamesItsFileAndRecord) {
    const std::vector<place_case> cases = {
        {"atom record that is not numbers",
         [](files_map& f) { f["depsiu3ions.inp"] = replaced(f["depsiu3ions.inp"], "   Si    2", "   Si    x"); },
         2,
         {"  stop: depconv would stop with failure 64 reading the atom description, printing on standard error:",
          "      at record 1 of \"depsiu3ions.inp\": \"   Si    x    2    2\""}},
        {"line record with a bad wavelength",
         [](files_map& f) { f["depsiu3ions.inp"] = replaced(f["depsiu3ions.inp"], "10991.400", "10991.4x0"); },
         2,
         {"  stop: depconv would stop with failure 64 reading the line list, printing on standard error:",
          "      at record 9 of \"depsiu3ions.inp\": \"  SI1 3P  SI1 1D 10991.4x0\""}},
        {"control file without its end record",
         [](files_map& f) { f["depsiu3ions.inp"] = replaced(f["depsiu3ions.inp"], "none\n", ""); },
         2,
         {"  stop: depconv would stop with failure 24 reading the next file set from the control file, printing "
          "on standard error:",
          "      at the end of \"depsiu3ions.inp\", after record 13"}},
        {"empty control file",
         [](files_map& f) { f["depsiu3ions.inp"] = ""; },
         2,
         {"  stop: depconv would stop with failure 24 reading the atom description, printing on standard error:",
          "      in \"depsiu3ions.inp\", which holds no record"}},
        {"departure file that does not exist",
         [](files_map& f) { f.erase("dep.dat"); },
         2,
         {"  stop: depconv would stop with failure 29 opening the departure file, printing on standard error:",
          "      at record 10 of \"depsiu3ions.inp\": \"dep.dat\""}},
        {"blank model file name",
         [](files_map& f) { f["depsiu3ions.inp"] = replaced(f["depsiu3ions.inp"], "model.dat\n", "   \n"); },
         2,
         {"  stop: depconv would stop with failure 43 opening the model file, printing on standard error:",
          "      at record 11 of \"depsiu3ions.inp\": \"   \""}},
        {"line label that names no level",
         [](files_map& f) {
             f["depsiu3ions.inp"] = replaced(f["depsiu3ions.inp"], "  SI1 3P  SI1 1D", "  SI1 3p  SI1 1D");
         },
         1,
         {"  warning: line 1: the lower label \"SI1 3p\" names no control-file level; the population file shows "
          "index 0 for it",
          "      at record 9 of \"depsiu3ions.inp\": \"  SI1 3p  SI1 1D 10991.400\""}},
        {"level without a match, its bytes escaped",
         [](files_map& f) {
             // The new label has six bytes like the old one (S, I, C3, A9, blank, D), so the
             // number after it keeps its columns. Both bytes above 127 must come out as escapes,
             // in the finding and in the quoted record.
             f["depsiu3ions.inp"] = replaced(f["depsiu3ions.inp"], "SI1 1D    0.18", "SI\xC3\xA9 D    0.18");
         },
         1,
         {"  warning: level 2 \"SI\\xC3\\xA9 D\" has no exact match among the departure file's 5 names",
          "      at record 4 of \"depsiu3ions.inp\": \"SI\\xC3\\xA9 D    0.1820000E+16\""}},
        {"departure depth record that is not numbers",
         [](files_map& f) { f["dep.dat"] = replaced(f["dep.dat"], "2 4.0E9 1.05", "2 4.0E9 1.0x"); },
         2,
         {"  stop: depconv would stop with failure 59 reading the departure file, printing on standard error:",
          "      at record 7 of \"dep.dat\": \"2 4.0E9 1.0x\""}},
        {"departure file cut inside a block",
         [](files_map& f) { f["dep.dat"] = replaced(f["dep.dat"], "2 8.0E11 1.00\n", ""); },
         2,
         {"      at the end of \"dep.dat\", after record 15"}},
        {"level block names in two blocks",
         [](files_map& f) { f["dep.dat"] = replaced(f["dep.dat"], " SI3 1S", " SI1 3P"); },
         1,
         {"      at record 14 of \"dep.dat\": \" SI1 3P\""}},
        {"model header short",
         [](files_map& f) { f["model.dat"] = "one\ntwo\n"; },
         2,
         {"  warning: the model file holds fewer than its four header records",
          "      at the end of \"model.dat\", after record 2"}},
        {"column masses that fall",
         [](files_map& f) { f["model.dat"] = replaced(f["model.dat"], "2.0E13 1.0E-2", "2.0E13 1.0E-4"); },
         1,
         {"  warning: column masses that do not rise with depth",
          "      at record 6 of \"model.dat\": \"2 6000.0 2.0 2.0E14 2.0E13 1.0E-4\""}},
        {"population file named as the departure file",
         [](files_map& f) { f["depsiu3ions.inp"] = replaced(f["depsiu3ions.inp"], "pop.dat", "./dep.dat"); },
         2,
         {"  stop: depconv would stop with failure 68 opening the population file, printing on standard error:",
          "      at record 12 of \"depsiu3ions.inp\": \"./dep.dat\""}},
        {"a long record is cut",
         [](files_map& f) {
             // The record becomes 12 + 100 = 112 bytes long. The report quotes 72 of them, the 12
             // up to the x and 60 nines, and then gives the full length.
             f["dep.dat"] = replaced(f["dep.dat"], "1 1.0E8 0.50", "1 1.0E8 0.5x" + std::string(100, '9'));
         },
         2,
         {"      at record 12 of \"dep.dat\": \"1 1.0E8 0.5x" + std::string(60, '9') + "\"... (112 bytes)"}},
        {"a value too wide for the population file",
         [](files_map& f) {
             // With 100 depths the count needs three digits, but its field in the population file
             // has two places and is filled with asterisks. depconv goes on after that, hence exit
             // status 1.
             std::vector<std::string> departures{"100"}, model{"h", "h", "h", "h"};
             for (const char* name : {" SI1 3P", " SI1 1D", " SI2 2P", " SI2 4P", " SI3 1S"}) {
                 departures.push_back(name);
                 for (int k = 1; k <= 100; ++k) departures.push_back(std::to_string(k) + " 1.0E10 0.9");
             }
             // The last column is the column mass. Taking k for it makes it rise from 1 to 100,
             // which keeps the warning about masses that do not rise out of this case.
             for (int k = 1; k <= 100; ++k) model.push_back(std::to_string(k) + " 1 1 1 1 " + std::to_string(k));
             f["dep.dat"] = lines(departures);
             f["model.dat"] = lines(model);
         },
         1,
         {"  warning: depconv would print on standard error:",
          "      at record 14 of \"pop.dat\", as depconv writes it: \"NDEPTH=**\""}},
    };
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.name);
        files_map files = minimal_example();
        c.edit(files);
        const process_result result = run_check(files);
        EXPECT_EQ(result.exit_status, c.exit_status) << result.standard_output;
        // depconv's diagnostic is quoted inside the report, so standard error stays empty even
        // when the finding is a stop.
        EXPECT_EQ(result.standard_error, "");
        for (const std::string& line : c.expected) expect_line(result, line);
        // Every finding is followed by the line of its place.
        const std::vector<std::string> got = report_lines(result.standard_output);
        // rfind with start position 0 can match only at the beginning of the line, so it is a
        // starts-with test. Detail lines begin with six blanks and are not taken for findings.
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i].rfind("  warning: ", 0) == 0 || got[i].rfind("  stop: ", 0) == 0) {
                // Guards got[i + 1] when a finding is the last line. A failed ASSERT leaves the
                // whole test, so the cases after this one do not run.
                ASSERT_LT(i + 1, got.size());
                EXPECT_TRUE(got[i + 1].rfind("      at ", 0) == 0 || got[i + 1].rfind("      in ", 0) == 0)
                    << got[i + 1];
            }
    }
}

// The files keep the names they have in the example, so the check has to recognise gzip, bzip2, xz
// and NUL bytes by content, not by the ending of the name.
TEST(DepconvCheckReport, FilesThatAreNotTextInOneLine) {
    struct binary_case {
        const char* name;
        std::function<void(files_map&)> edit;
        std::string expected;
        int exit_status = 2;  // depconv stops on the file, but on a header it skips
    };
    const std::vector<binary_case> cases = {
        {"gzip departure file", [](files_map& f) { f["dep.dat"] = gzip_bytes; },
         "  warning: the departure file \"dep.dat\" is not a text file: gzip data; decompress it first (gzip -d) "
         "and name the text file in its place"},
        {"bzip2 model file", [](files_map& f) { f["model.dat"] = std::string("BZh91AY&SY\x01\x02\x00", 13); },
         "  warning: the model file \"model.dat\" is not a text file: bzip2 data; decompress it first (bzip2 -d) "
         "and name the text file in its place"},
        {"xz departure file",
         [](files_map& f) {
             // The literal is split after \xFD because a hexadecimal escape takes in every hex
             // digit that follows, here the 7. The length 8 is given because the string holds NUL
             // bytes, where a plain C string would end.
             f["dep.dat"] = std::string(
                 "\xFD"
                 "7zXZ\0\0\x04",
                 8);
         },
         "  warning: the departure file \"dep.dat\" is not a text file: xz data; decompress it first (xz -d) and "
         "name the text file in its place"},
        {"model file with NUL bytes",
         [](files_map& f) { f["model.dat"] = replaced(f["model.dat"], "minimal", std::string("min\0mal", 7)); },
         "  warning: the model file \"model.dat\" is not a text file: data with NUL bytes; depconv reads text files "
         "only",
         1},
        {"gzip control file", [](files_map& f) { f["depsiu3ions.inp"] = gzip_bytes; },
         "  warning: the control file \"depsiu3ions.inp\" is not a text file: gzip data; decompress it first (gzip "
         "-d) and name the text file in its place"},
    };
    for (const binary_case& c : cases) {
        SCOPED_TRACE(c.name);
        files_map files = minimal_example();
        c.edit(files);
        const process_result result = run_check(files);
        EXPECT_EQ(result.exit_status, c.exit_status) << result.standard_output;
        expect_line(result, c.expected);
        // Not one byte of the file is shown as a record.
        EXPECT_EQ(result.standard_output.find("\\x8B"), std::string::npos) << result.standard_output;
        // These searches use the forms a quoted record would have: unprintable bytes as escapes,
        // and the printable start of the bzip2 data right behind the opening quote. All of them
        // are tried in every case.
        EXPECT_EQ(result.standard_output.find("\\x00"), std::string::npos) << result.standard_output;
        EXPECT_EQ(result.standard_output.find("\"BZh9"), std::string::npos) << result.standard_output;
        // This pattern has no quote, because the escape of the first xz byte would stand between
        // the quote and these characters.
        EXPECT_EQ(result.standard_output.find("7zXZ"), std::string::npos) << result.standard_output;
    }
    // Bytes above 127 in a text file do not make it binary.
    files_map files = minimal_example();
    // C3 A9 is a valid UTF-8 sequence, while FF cannot occur in UTF-8 at all. Exit status 0
    // therefore shows that text need not be valid UTF-8.
    files["model.dat"] = replaced(files["model.dat"], "minimal", "minimal \xC3\xA9\xFF");
    const process_result text = run_check(files);
    EXPECT_EQ(text.exit_status, 0) << text.standard_output;
}

// The JSON report, read by Python's json module, printed back one finding a
// line: file set, file, record (or "end N"), kind, severity, and whether a
// diagnostic is there; then the summary. Bytes of the record text come back
// through Latin-1.
const char* const json_reader = R"(
import json, sys
report = json.load(sys.stdin)
for f in report["findings"]:
    place = f["record"] if f["record"] is not None else ("end %d" % f["after_record"] if "after_record" in f else "-")
    print(f["file_set"], f["file"], place, f["kind"], f["severity"], f["diagnostic"] is not None,
          f.get("record_text", "").encode("latin-1").hex(), sep="|")
s = report["summary"]
print("summary", s["stops"], s["warnings"], s["depconv_exit_status"], s["exit_status"], sep="|")
)";

// Passes the report to Python on standard input. Broken JSON, a missing key or a character above
// U+00FF in record_text raises an exception and gives a status other than 0. The keys record and
// diagnostic must be there even if null; record_text and after_record may be absent.
process_result read_json(const std::string& json) {
    process_options options;
    options.program = python;
    options.arguments = {"-c", json_reader};
    options.standard_input = json;
    return run_in_directory({}, options);
}

// Gives two lower-case digits a byte, as Python's bytes.hex does. The cast is needed because char
// may be signed and a byte above 127 would then give a negative index. With it, E9 gives the
// indices 14 and 9, hence "e9".
std::string hex_of(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 0xF]);
    }
    return out;
}

TEST(DepconvCheckReport, JsonHoldsTheFindingsOfTheTextReport) {
    if (::access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << python << " to read the JSON back";
    files_map files = minimal_example();
    // The tail adds a byte above 127, a control character, and the quote and backslash that JSON
    // itself must escape. All four have to come back unchanged.
    const std::string odd_line = "  SI1 3p  SI1 1D 10991.400 \xE9\x01\"\\";
    files["depsiu3ions.inp"] = replaced(files["depsiu3ions.inp"], "  SI1 3P  SI1 1D 10991.400", odd_line);
    files["model.dat"] = replaced(files["model.dat"], "2.0E13 1.0E-2", "2.0E13 1.0E-4");
    files["dep.dat"] = replaced(files["dep.dat"], "2 8.0E11 1.00\n", "");

    const process_result text = run_check(files);
    const process_result json = run_check(files, {"--json"});
    EXPECT_EQ(json.exit_status, text.exit_status);
    EXPECT_EQ(json.exit_status, 2);
    EXPECT_EQ(json.standard_error, "");
    // Plain ASCII whatever the files hold.
    EXPECT_TRUE(std::all_of(json.standard_output.begin(), json.standard_output.end(),
                            [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); }));

    const process_result read = read_json(json.standard_output);
    ASSERT_EQ(read.exit_status, 0) << read.standard_error << json.standard_output;
    // The line label is read before the file sets begin, so its file_set is null and Python prints
    // None. The cut departure file gives a stop and a warning at the same place, without record
    // text, hence the empty last field. The summary has 1 stop, 3 warnings, depconv's status 24
    // and the check's own 2.
    EXPECT_EQ(read.standard_output,
              lines({"None|depsiu3ions.inp|9|unknown-line-label|warning|False|" + hex_of(odd_line),
                     "1|dep.dat|end 15|stop|stop|True|", "1|dep.dat|end 15|too-few-blocks|warning|False|",
                     "1|model.dat|6|mass-not-rising|warning|False|" + hex_of("2 6000.0 2.0 2.0E14 2.0E13 1.0E-4"),
                     "summary|1|3|24|2"}));

    // As many findings as the text report has.
    std::size_t text_findings = 0;
    // Python prints one line for each finding and one for the summary, so its line count is higher
    // by one: 4 findings here, 5 lines.
    for (const std::string& line : report_lines(text.standard_output))
        if (line.rfind("  warning: ", 0) == 0 || line.rfind("  stop: ", 0) == 0) ++text_findings;
    EXPECT_EQ(report_lines(read.standard_output).size(), text_findings + 1);

    // No findings: an empty list, and the summary of a clean run.
    const process_result clean = run_check(minimal_example(), {"--json"});
    EXPECT_EQ(clean.exit_status, 0);
    EXPECT_EQ(read_json(clean.standard_output).standard_output, "summary|0|0|0|0\n");
}

TEST(DepconvCheckReport, OptionsAndTheirCombinations) {
    const files_map example = minimal_example();
    files_map nested;
    for (const auto& [name, content] : example) nested["work/" + name] = content;
    files_map dashed;
    for (const auto& [name, content] : example) dashed["--json/" + name] = content;

    // The directory is empty, so --version and --help must answer without needing a control file.
    const process_result version = run_check({}, {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.standard_error, "");
    EXPECT_TRUE(
        test_support::is_version_line(version.standard_output, "depconv-check", test_support::project_version()))
        << version.standard_output;
    for (const char* help : {"--help", "-h"}) {
        const process_result result = run_check({}, {help});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.standard_output.rfind("usage: depconv-check [--json] [directory] | --help | --version\n", 0),
                  0u);
        EXPECT_NE(result.standard_output.find("--json"), std::string::npos);
    }

    // The directory before or after --json; "--" lets a directory begin with "-".
    const process_result json_first = run_check(nested, {"--json", "work"});
    const process_result json_last = run_check(nested, {"work", "--json"});
    EXPECT_EQ(json_first.exit_status, 0);
    // The report names its directory, which differs between the two runs, so both paths are
    // replaced by the same text before comparing.
    EXPECT_EQ(replaced(json_first.standard_output, json_first.directory.string(), "<dir>"),
              replaced(json_last.standard_output, json_last.directory.string(), "<dir>"));
    EXPECT_EQ(json_first.standard_output.rfind("{\n  \"directory\": ", 0), 0u) << json_first.standard_output;
    const process_result after_dashes = run_check(dashed, {"--", "--json"});
    EXPECT_EQ(after_dashes.exit_status, 0) << after_dashes.standard_error;
    EXPECT_NE(after_dashes.standard_output.find("/--json\n"), std::string::npos) << after_dashes.standard_output;
    // The first --json is the option and the one after the dashes is the directory, so this is not
    // refused as given twice. The quote and comma in the expected text show that the report is
    // JSON.
    const process_result json_and_dashes = run_check(dashed, {"--json", "--", "--json"});
    EXPECT_EQ(json_and_dashes.exit_status, 0) << json_and_dashes.standard_error;
    EXPECT_NE(json_and_dashes.standard_output.find("/--json\",\n"), std::string::npos);

    struct refused_case {
        std::vector<std::string> arguments;
        std::string message;  // the first line on standard error
    };
    // An option that goes alone is refused in either position. The directory names show that
    // messages escape unprintable bytes too, and that a plain file is not accepted as a directory.
    const std::vector<refused_case> refused = {
        {{"--json", "--json"}, "depconv-check: --json given twice"},
        {{"--bogus"}, "depconv-check: unexpected option \"--bogus\""},
        {{"-x", "work"}, "depconv-check: unexpected option \"-x\""},
        {{"--help", "--json"}, "depconv-check: unexpected option \"--help\" (it goes alone)"},
        {{"--json", "--version"}, "depconv-check: unexpected option \"--version\" (it goes alone)"},
        {{"work", "work"}, "depconv-check: one directory at most, not also \"work\""},
        {{""}, "depconv-check: an empty directory name"},
        {{"--json", ""}, "depconv-check: an empty directory name"},
        {{"no-such-\xFF"}, "depconv-check: cannot enter \"no-such-\\xFF\": No such file or directory"},
        {{"work/depsiu3ions.inp"}, "depconv-check: cannot enter \"work/depsiu3ions.inp\": Not a directory"},
    };
    for (const refused_case& c : refused) {
        SCOPED_TRACE(c.message);
        const process_result result = run_check(nested, c.arguments);
        EXPECT_EQ(result.exit_status, 3);
        EXPECT_EQ(result.standard_output, "");
        // Only the first line is compared. Without a line break find gives npos, and substr then
        // takes the whole text.
        EXPECT_EQ(result.standard_error.substr(0, result.standard_error.find('\n')), c.message);
    }

    // A report that cannot be written is no check made.
    for (const char* option : {"--json", "--version"}) {
        SCOPED_TRACE(option);
        process_options options;
        // The shell is there for the redirection alone. The arguments after the command string
        // become $0 and $1, so they are not parsed as shell text, and exec puts depconv-check in
        // the shell's place, so the exit status is its own. Writing to /dev/full fails with
        // ENOSPC. run_check cannot be used, as it sets the program itself.
        options.program = "/bin/sh";
        options.arguments = {"-c", "exec \"$0\" \"$1\" >/dev/full", check_program, option};
        const process_result result = run_in_directory(example, options);
        EXPECT_EQ(result.exit_status, 3);
        EXPECT_EQ(result.standard_error, "depconv-check: cannot write to standard output: No space left on device\n");
        EXPECT_EQ(result.files, example);
    }
}

}  // namespace
