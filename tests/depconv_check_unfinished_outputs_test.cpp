// depconv-check on population files and ion tables that a run left
// unfinished: the outputs of a real run of depconv, cut inside a number,
// inside a line, just before a line end, and after whole records where the
// layout says how many follow; each gives its exact report lines, its JSON
// finding and exit status 1, and leaves the directory as it was. Complete
// outputs of every layout (no lines, one depth, a depth count of three
// digits shown as asterisks) and files of another kind give no finding.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/example_files.hpp"
#include "support/generated_inputs.hpp"
#include "support/process_runner.hpp"

namespace {

using test_support::files_map;
using test_support::minimal_example;
using test_support::process_options;
using test_support::process_result;
using test_support::report_lines;
using test_support::run_in_directory;

// Adjacent string literals join at compile time, so DEPCONV_BINARY_DIR has to be defined by the
// build as a quoted string and not as a bare path.
const std::string check_program = DEPCONV_BINARY_DIR "/depconv-check";

// The inputs and the outputs a complete run of depconv writes from them.
files_map converted(const files_map& inputs) {
    // The arguments stay at their default here, so depconv works on the files placed in its
    // directory, and the map that comes back holds what lies there afterwards.
    process_options options;
    options.program = DEPCONV_BINARY;
    const process_result result = run_in_directory(inputs, options);
    // An EXPECT and not an ASSERT, because the ASSERT macros need a function that returns void.
    // After a failed run the caller still gets a map, and its at("pop.dat") throws if the file was
    // not written.
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    return result.files;
}

// Runs the checker on the given files and makes the two checks that hold for both report forms,
// leaving the exit status to the caller because it differs between cases.
process_result run_check(const files_map& files, bool json = false) {
    process_options options;
    options.program = check_program;
    if (json) options.arguments = {"--json"};
    process_result result = run_in_directory(files, options);
    // Compares the whole map, names and contents, so a file added, removed or rewritten by the
    // checker fails here.
    EXPECT_EQ(result.files, files) << "depconv-check changed the directory";
    EXPECT_EQ(result.standard_error, "");
    return result;
}

// The first `bytes` bytes of the text.
std::string cut(const std::string& text, std::size_t bytes) { return text.substr(0, bytes); }
// The first `records` records of the text.
std::string first_records(const std::string& text, int records) {
    // `end` is the offset just past the last line end found, so the result keeps its final
    // newline: for "a\nb\nc" and 2 records it goes 0, 2, 4 and gives "a\nb\n". The text must hold
    // at least that many line ends, since find would otherwise return npos, and npos + 1 wraps
    // round to 0. Zero records give an empty text.
    std::size_t end = 0;
    for (int i = 0; i < records; ++i) end = text.find('\n', end) + 1;
    return text.substr(0, end);
}

// The report's lines of the first file set, between its heading and the summary.
std::vector<std::string> file_set_lines(const std::string& report) {
    const std::vector<std::string> all = report_lines(report);
    std::vector<std::string> lines;
    // The order of the three tests in the loop matters. The summary ends the loop before it can be
    // stored, and the flag is set after the push, so the heading itself is left out. rfind with
    // position 0 can match only at the start of a line. Without a heading the result is empty,
    // which fails an exact comparison.
    bool in_set = false;
    for (const std::string& line : all) {
        if (line.rfind("summary:", 0) == 0) break;
        if (in_set) lines.push_back(line);
        if (line.rfind("file set 1:", 0) == 0) in_set = true;
    }
    return lines;
}

// One report line, split here only for width. Reports that end inside a record carry it straight
// after the line quoting the cut record, while those that end after a whole record do not.
constexpr const char* killed_detail =
    "      its last line has no line end: depconv writes each record whole, so the run was killed while "
    "writing it (SIGKILL, or the machine stopped)";

// One damaged file and what both report forms say about it. `expected` is compared line for line,
// so an extra line fails too, whereas `json` is searched for as a substring, so a case may give
// just the members that set it apart.
struct unfinished_case {
    const char* name;
    std::string file;                   // pop.dat or ion.dat
    std::string content;                // what the cut left
    std::vector<std::string> expected;  // the report's lines of file set 1
    std::string json;                   // the JSON finding from its "file" member to its "message"
};

TEST(DepconvCheckUnfinishedOutputs, EveryKindOfCutWithItsExactReport) {
    const files_map complete = converted(minimal_example());
    const std::string pop = complete.at("pop.dat");
    const std::string ion = complete.at("ion.dat");
    // The minimal example's population file: 12 header records, ATOM,
    // NDEPTH, 4 levels, the line heading, 1 line, 4 blocks of 1 + 2 records.
    ASSERT_EQ(std::count(pop.begin(), pop.end(), '\n'), 32);
    // The heading and one record for each of the 2 depths. The byte offsets and record numbers
    // below rest on these counts, so the test stops here if the example changes.
    ASSERT_EQ(std::count(ion.begin(), ion.end(), '\n'), 3);
    // The total is 12 + 1 + 1 + 4 + 1 + 1 + 4 * (1 + 2) = 32. This line is expected only where the
    // cut leaves the records that give the three counts. After record 16 just two of the four
    // levels are there, so that report names no total.
    const std::string pop_layout = "      its layout gives 32 records for 4 levels, 1 line and 2 depths";
    // The ion table's length comes from the other file: 1 heading + 2 depths = 3. An empty table
    // is reported without this line.
    const std::string ion_layout = "      the population file's depth count, 2, gives 3 records";
    // The size of the first 21 records is the offset at which record 22 starts, so adding n to it
    // cuts n bytes into that record. Record 22 is the first depth row of the first block, as
    // record 21 is the block's heading.
    const std::size_t record_22 = first_records(pop, 21).size();
    const std::size_t record_16 = first_records(pop, 15).size();
    const std::size_t ion_record_3 = first_records(ion, 2).size();

    // The numbers follow from the cuts. cut(pop, record_22 + 8) leaves 21 whole records and the 8
    // bytes "  0.9500", hence record 22 and record_length 8. Cuts at a line end have no partial
    // record, so their JSON gives a null record and an after_record instead. The blocks start at
    // records 21, 24, 27 and 30: 26 records keep two whole blocks, and 30 keep the last block's
    // heading without its rows.
    const std::vector<unfinished_case> cases = {
        {"population file cut inside a number",
         "pop.dat",
         cut(pop, record_22 + 8),
         {"  warning: the population file \"pop.dat\" ends inside record 22: the run that wrote it was killed",
          "      at record 22 of \"pop.dat\": \"  0.9500\"", killed_detail, pop_layout},
         "\"file\": \"pop.dat\", \"record\": 22, \"record_text\": \"  0.9500\", \"record_length\": 8, "
         "\"written\": false, \"kind\": \"ends-inside-record\", \"severity\": \"warning\", \"message\": \"the "
         "population file \\\"pop.dat\\\" ends inside record 22: the run that wrote it was killed\""},
        {"population file cut inside a line, after the label",
         "pop.dat",
         cut(pop, record_16 + 12),
         {"  warning: the population file \"pop.dat\" ends inside record 16: the run that wrote it was killed",
          "      at record 16 of \"pop.dat\": \"LEVEL=SI1 1D\"", killed_detail},
         "\"file\": \"pop.dat\", \"record\": 16, \"record_text\": \"LEVEL=SI1 1D\", \"record_length\": 12, "
         "\"written\": false, \"kind\": \"ends-inside-record\""},
        {"population file whole but for its last line end",
         "pop.dat",
         cut(pop, pop.size() - 1),
         {"  warning: the population file \"pop.dat\" ends inside record 32: the run that wrote it was killed",
          "      at record 32 of \"pop.dat\": \"  0.60000E+00     -2.00000\"", killed_detail, pop_layout},
         "\"record\": 32, \"record_text\": \"  0.60000E+00     -2.00000\", \"record_length\": 26"},
        {"population file cut inside its first record",
         "pop.dat",
         cut(pop, 20),
         {"  warning: the population file \"pop.dat\" ends inside record 1: the run that wrote it was killed",
          "      at record 1 of \"pop.dat\": \"% ------------------\"", killed_detail},
         "\"record\": 1, \"record_text\": \"% ------------------\", \"record_length\": 20"},
        {"population file without its last blocks",
         "pop.dat",
         first_records(pop, 26),
         {"  warning: the population file \"pop.dat\" ends after record 26 of 32: the run that wrote it stopped "
          "before its end",
          "      at the end of \"pop.dat\", after record 26", pop_layout},
         "\"file\": \"pop.dat\", \"record\": null, \"after_record\": 26, \"written\": false, \"kind\": "
         "\"records-missing\", \"severity\": \"warning\", \"message\": \"the population file \\\"pop.dat\\\" ends "
         "after record 26 of 32: the run that wrote it stopped before its end\""},
        {"population file in the middle of a block",
         "pop.dat",
         first_records(pop, 30),
         {"  warning: the population file \"pop.dat\" ends after record 30 of 32: the run that wrote it stopped "
          "before its end",
          "      at the end of \"pop.dat\", after record 30", pop_layout},
         "\"after_record\": 30"},
        {"population file ending among its levels",
         "pop.dat",
         first_records(pop, 16),
         {"  warning: the population file \"pop.dat\" ends after record 16, before the end of its layout: the run "
          "that wrote it stopped before its end",
          "      at the end of \"pop.dat\", after record 16"},
         "\"after_record\": 16, \"written\": false, \"kind\": \"records-missing\""},
        {"population file empty",
         "pop.dat",
         "",
         {"  warning: the population file \"pop.dat\" is empty: the run that created it stopped before its first "
          "record",
          "      in \"pop.dat\", which holds no record"},
         "\"record\": null, \"after_record\": 0, \"written\": false, \"kind\": \"records-missing\""},
        {"ion table cut inside a number",
         "ion.dat",
         cut(ion, ion_record_3 + 25),
         {"  warning: the ion table \"ion.dat\" ends inside record 3: the run that wrote it was killed",
          "      at record 3 of \"ion.dat\": \"   -2.0000 -Infinity   12\"", killed_detail, ion_layout},
         "\"file\": \"ion.dat\", \"record\": 3, \"record_text\": \"   -2.0000 -Infinity   12\", "
         "\"record_length\": 25, \"written\": false, \"kind\": \"ends-inside-record\""},
        {"ion table cut between two fields",
         "ion.dat",
         cut(ion, ion_record_3 + 10),
         {"  warning: the ion table \"ion.dat\" ends inside record 3: the run that wrote it was killed",
          "      at record 3 of \"ion.dat\": \"   -2.0000\"", killed_detail, ion_layout},
         "\"record\": 3, \"record_text\": \"   -2.0000\", \"record_length\": 10"},
        {"ion table without its last record",
         "ion.dat",
         first_records(ion, 2),
         {"  warning: the ion table \"ion.dat\" ends after record 2 of 3: the run that wrote it stopped before its "
          "end",
          "      at the end of \"ion.dat\", after record 2", ion_layout},
         "\"file\": \"ion.dat\", \"record\": null, \"after_record\": 2, \"written\": false, \"kind\": "
         "\"records-missing\""},
        {"ion table holding its heading only",
         "ion.dat",
         first_records(ion, 1),
         {"  warning: the ion table \"ion.dat\" ends after record 1 of 3: the run that wrote it stopped before its "
          "end",
          "      at the end of \"ion.dat\", after record 1", ion_layout},
         "\"after_record\": 1"},
        {"ion table empty",
         "ion.dat",
         "",
         {"  warning: the ion table \"ion.dat\" is empty: the run that created it stopped before its first record",
          "      in \"ion.dat\", which holds no record"},
         "\"file\": \"ion.dat\", \"record\": null, \"after_record\": 0"},
    };
    for (const unfinished_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so just one file is damaged at a time and the other stays
        // complete.
        files_map files = complete;
        files[c.file] = c.content;
        const process_result text = run_check(files);
        EXPECT_EQ(text.exit_status, 1) << text.standard_output;
        EXPECT_EQ(file_set_lines(text.standard_output), c.expected) << text.standard_output;
        // The finding is a warning and not a stop: an unfinished output does not keep depconv from
        // running again on the same inputs.
        EXPECT_NE(text.standard_output.find("summary: 0 stops, 1 warning; depconv would run to its end\n"),
                  std::string::npos)
            << text.standard_output;
        // The same files a second time, as the text and JSON forms come from separate runs.
        const process_result json = run_check(files, true);
        EXPECT_EQ(json.exit_status, 1);
        EXPECT_NE(json.standard_output.find(c.json), std::string::npos) << json.standard_output;
        // The two statuses differ on purpose: depconv_exit_status is the 0 foretold for depconv,
        // exit_status is the checker's own 1 for having a finding.
        EXPECT_NE(json.standard_output.find("\"summary\": {\"stops\": 0, \"warnings\": 1, \"depconv_exit_status\": 0, "
                                            "\"exit_status\": 1}"),
                  std::string::npos);
    }

    // The ion table of an earlier run with another depth count is not
    // judged by the population file's count once a record goes beyond it,
    // nor is a population file cut short when the ion table is: only what
    // each one's own records show.
    files_map both = complete;
    // Ends inside a record, which its own missing line end shows, whatever the other file holds.
    both["pop.dat"] = cut(pop, record_22 + 8);
    // Two whole records. Beside a complete population file this same table is reported as ending
    // after record 2 of 3, but here no warning about it is expected.
    both["ion.dat"] = first_records(ion, 2);
    const process_result result = run_check(both);
    // The comparison is exact, so it also proves that no line about the ion table appears.
    EXPECT_EQ(file_set_lines(result.standard_output),
              (std::vector<std::string>{
                  "  warning: the population file \"pop.dat\" ends inside record 22: the run that wrote it was killed",
                  "      at record 22 of \"pop.dat\": \"  0.9500\"", killed_detail, pop_layout}))
        << result.standard_output;
}

TEST(DepconvCheckUnfinishedOutputs, CompleteOutputsAndOtherFilesGiveNoFinding) {
    // Complete outputs of several layouts: the examples, no lines and one
    // depth, and a depth count of 100 (NDEPTH=** and block numbers **).
    std::vector<files_map> runs = {minimal_example()};
    // The real example needs its files under their own names, so each is read from the source tree
    // and keyed by its bare file name.
    files_map silicon;
    for (const char* name :
         {"depsiu3ions.inp", "dep_t4500g150.dat", "dep_t5780g444.dat", "model_t4500g150.dat", "model_t5780g444.dat"})
        silicon[name] = test_support::read_source_file(std::string("examples/silicon/input/") + name);
    runs.push_back(silicon);
    test_support::atom_shape no_lines;
    // With no lines and one depth, both counts are at their smallest, where a layout total that is
    // off by one would show as a false warning.
    no_lines.lines = 0;
    runs.push_back(test_support::generated_run(no_lines, 1));
    test_support::atom_shape wide;
    // 60 + 50 = 110 levels, more than two digits can show, so block numbers overflow to asterisks
    // as well as the depth count.
    wide.ion_levels = {60, 50};
    runs.push_back(test_support::generated_run(wide, 100));
    // The depth count is hidden again, but with a single listed level and no lines there is no
    // second block whose heading could mark the end of the first.
    test_support::atom_shape wide_one_level;
    wide_one_level.ion_levels = {1, 1};
    wide_one_level.listed_levels = {1, 0};
    wide_one_level.lines = 0;
    runs.push_back(test_support::generated_run(wide_one_level, 100));
    // The outputs come from depconv itself and not from stored text, so a change in what it writes
    // is tested against the checker's idea of the layout.
    for (const files_map& inputs : runs) {
        const files_map files = converted(inputs);
        const process_result result = run_check(files);
        // Looks only for the two output warnings and not at the exit status, so a finding about
        // the inputs themselves would not fail this loop.
        EXPECT_EQ(result.standard_output.find("warning: the population file"), std::string::npos)
            << result.standard_output;
        EXPECT_EQ(result.standard_output.find("warning: the ion table"), std::string::npos) << result.standard_output;
    }

    // A depth count shown as asterisks is taken from the first block.
    const files_map wide_files = converted(test_support::generated_run(wide, 100));
    files_map cut_wide = wide_files;
    // Refers into wide_files, which stays untouched. The cut below goes into the separate copy, so
    // the full text remains there to cut from.
    const std::string& wide_pop = wide_files.at("pop.dat");
    // Makes sure the count really is hidden. With a readable number the case would pass without
    // testing the asterisks.
    ASSERT_NE(wide_pop.find("\nNDEPTH=**\n"), std::string::npos);
    const int wide_records = static_cast<int>(std::count(wide_pop.begin(), wide_pop.end(), '\n'));
    // The last block is a heading and 100 depth rows, so dropping 50 records ends the file in the
    // middle of that block, at a line end. The expected total can then be reached only by counting
    // the 100 rows of a whole earlier block.
    cut_wide["pop.dat"] = first_records(wide_pop, wide_records - 50);
    {
        const process_result result = run_check(cut_wide);
        const std::string expected = "  warning: the population file \"pop.dat\" ends after record " +
                                     std::to_string(wide_records - 50) + " of " + std::to_string(wide_records) +
                                     ": the run that wrote it stopped before its end";
        const std::vector<std::string> lines = file_set_lines(result.standard_output);
        // Only the heading line of the finding is required. The lines under it are not pinned down
        // for this layout.
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << result.standard_output;
    }

    // Files of another kind under the output names: not judged.
    for (const std::string& other : {std::string("no line end"), std::string("a line\nand no line end"),
                                     first_records(converted(minimal_example()).at("pop.dat"), 20) + "old text\n",
                                     std::string("% -------------------- POPULATION INPUT FOR QUENFARL ----\nxyz")}) {
        // The four texts differ in how near they come to a population file: no line end at all, a
        // partial last line, 20 true records followed by a line that is no block heading, and a
        // first line that only resembles the real one. A missing line end alone must not be enough
        // for a warning.
        files_map files = converted(minimal_example());
        files["pop.dat"] = other;
        // The same text stands in for the ion table, so both kinds of file are tested in one run.
        files["ion.dat"] = other;
        const process_result result = run_check(files);
        // Stricter than the loop over complete layouts: status 0 means that no finding of any sort
        // was made, which the minimal example's inputs allow.
        EXPECT_EQ(result.exit_status, 0) << result.standard_output;
    }
}

}  // namespace
