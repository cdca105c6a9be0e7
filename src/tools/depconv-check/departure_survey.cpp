/*
 * Reads a departure file from start to end as the departure reader would, but without stopping at
 * NLEV blocks, and then reports how its blocks differ from what the control file calls for. The
 * survey comes first and records the depth count, the block names with their records, and the
 * block, depth and record where reading broke. The report needs that survey together with the run
 * tables, which supply NLEV and the counts per ion. A file that cannot be opened yields an
 * unopened survey, on which the report stays silent.
 */
#include "tools/depconv-check/departure_survey.hpp"
#include "run/run_units.hpp"

#include <algorithm>

#include "recio/units/diagnostics.hpp"
#include "recio/free_form/free_form.hpp"
#include "recio/formats/input_editing.hpp"
#include "run/record_layouts.hpp"
#include "tools/depconv-check/read_without_writing.hpp"
#include "tools/depconv-check/record_text.hpp"
#include "tools/depconv-check/text.hpp"

namespace check {
namespace {

using run::departure_unit;


// Blocks kept for the report; counting goes on up to the block limit.
constexpr std::size_t kept_blocks = run::level_capacity + 100;
constexpr std::int64_t block_limit = 1000000;
// Findings of one kind listed one by one before the rest are only counted.
constexpr std::size_t listed_findings = 10;

// Empty for a block whose name was not kept, which includes one where reading broke before its
// name was read.
std::string block_name(const departure_survey& survey, std::int64_t block) {
    if (block < 1 || static_cast<std::size_t>(block) > survey.blocks.size()) return {};
    return quoted(survey.blocks[static_cast<std::size_t>(block - 1)].name);
}

// Shows how NLEV comes about: ions of 10 and 20 levels give NLEV 31, and with no ions the sum is 0
// and NLEV is 1.
std::string ion_counts(const run::run_tables& tables) {
    std::vector<std::int64_t> counts;
    for (int ion = 1; ion <= tables.NIONS && ion <= run::ion_capacity; ++ion) counts.push_back(tables.ION.get(ion));
    if (counts.empty()) return "no ions: NLEV 1";
    return "NLEV " + decimal(tables.NLEV) + " = " + listed(counts) + " levels of the ions + 1";
}

// The count goes up even when the line is dropped, since close_capped works out the number left
// over from it.
void add_capped(std::vector<std::string>& details, std::size_t& count, std::string line) {
    if (count++ < listed_findings) details.push_back(std::move(line));
}

// Call once, after the last add_capped on the same list: a count of 13 leaves ten lines followed
// by "and 3 more".
void close_capped(std::vector<std::string>& details, std::size_t count) {
    if (count > listed_findings)
        details.push_back("and " + decimal(static_cast<std::int64_t>(count - listed_findings)) + " more");
}

}  // namespace

departure_survey survey_departure_file(const run::file_name& name) {
    departure_survey survey;
    recio::unit_table units(inspecting());
    // The departure reader's name record: column 1 skipped, the name in 2-7.
    const run::record_layouts layouts;
    const std::string_view given(name.data(), name.size());
    try {
        units.open_unit(departure_unit, given, recio::open_status::old);
    } catch (const recio::run_stopped&) {
        return survey;  // the conversion reports the failed open
    }
    survey.opened = true;

    // Number of records read before the current statement began, so statement_start + 1 is the
    // first record that statement could take. It must be set anew before each read, or a failure
    // would be placed at an earlier record.
    std::uint64_t statement_start = 0;
    try {
        // The same statements as the departure reader, with the same item
        // types: ND as an integer, three reals per depth record.
        statement_start = units.records_read(departure_unit);
        recio::read_free(units, departure_unit, {survey.ND});
        survey.depth_count_read = true;
        // Taken after the read, so that blank records passed over on the way to the count are
        // included.
        survey.nd_record = units.records_read(departure_unit);
        float depth_index = 0.0f, population = 0.0f, coefficient = 0.0f;
        // Apart from the block limit, the only way out of this loop is the stop thrown by a read,
        // normally at the end of the file.
        for (;;) {
            if (survey.blocks_named >= block_limit) {
                survey.reached_limit = true;
                break;
            }
            // Set before the name is read: a stop there leaves failure_depth at 0 and
            // failure_block one past the last named block. The test for a clean end relies on that
            // 0.
            survey.failure_block = survey.blocks_named + 1;
            survey.failure_depth = 0;
            statement_start = units.records_read(departure_unit);
            run::label level_name = run::blank_text<6>();
            recio::read_formatted(units, departure_unit, layouts.level_name_record, {level_name});
            ++survey.blocks_named;
            if (survey.blocks.size() < kept_blocks) survey.blocks.push_back({level_name, statement_start + 1});
            for (std::int32_t depth = 1; depth <= survey.ND; ++depth) {
                survey.failure_depth = depth;
                statement_start = units.records_read(departure_unit);
                // The three values are discarded; what matters is whether the record can be read
                // as three numbers.
                recio::read_free(units, departure_unit, {depth_index, population, coefficient});
            }
            ++survey.blocks_complete;
        }
    } catch (const recio::run_stopped& stop) {
        survey.records = units.records_read(departure_unit);
        // The end of the file where a name record would begin ends the
        // blocks cleanly; anything else is where the reading broke.
        const bool clean =
            survey.depth_count_read && survey.failure_depth == 0 && stop.status == recio::failure::end_of_file;
        // With ND = 3, a file ending right after block 2 stops at block 3 with failure_depth 0 and
        // is clean, so no failure is recorded. If it ends after block 3's name and one depth
        // record, failure_depth is 2 and the end of file is kept as a failure, with three blocks
        // named and two complete.
        if (!clean) {
            survey.failure = stop.status;
            survey.failure_record = statement_start + 1;
            // The statement may have passed over blank records before the one it broke on, so the
            // place moves on to the record found here. When none is found, failure_record_known is
            // not set and the report points past the last record instead.
            if (auto record = first_filled_record(given, survey.failure_record)) {
                survey.failure_record = record->number;
                survey.failure_record_text = std::move(record->text);
                survey.failure_record_known = true;
            }
        }
    }
    if (!survey.depth_count_read) survey.failure_block = 0;
    return survey;
}

void report_departure_structure(const departure_survey& survey, const run::run_tables& tables, section& findings) {
    if (!survey.opened) return;
    const std::string file = given_name(tables.FILEIN);
    const record_place failure_place = survey.failure_record_known ? place_of_record(file, survey.failure_record)
                                                                   : place_after_last(file, survey.records);
    const record_place end_place = place_after_last(file, survey.records);
    const std::string record_shown = survey.failure_record_known
                                         ? std::string(" ").append(quoted(survey.failure_record_text))
                                         : std::string(" (past the end of the file)");

    if (!survey.depth_count_read) {
        if (survey.failure == recio::failure::end_of_file)
            findings.warn("no-depth-count", end_place,
                          "the departure file holds no record giving the number of depth points");
        else
            findings.warn("bad-depth-count", failure_place,
                          "the departure file's first value, in record " +
                              decimal(static_cast<std::int64_t>(survey.failure_record)) + record_shown +
                              ", is not the number of depth points");
        // Everything below measures the blocks against ND, which was never read.
        return;
    }
    const std::int32_t nd = survey.ND;
    if (nd > run::depth_capacity) return;  // depconv stops on the count itself
    if (nd <= 0)
        findings.warn(
            "no-depth-points", place_of_record(file, survey.nd_record),
            "the departure file gives " + decimal(nd) + " depth points: every level block is a name record alone");

    const std::int64_t nlev = tables.NLEV;

    // Name records inside the blocks depconv reads: a name that looks like
    // numbers is a depth record read as a name, so the depth records before
    // it are more than ND (or ND is too small); a blank name is an empty line.
    {
        std::vector<std::string> numeric_details, blank_details;
        std::size_t numeric_count = 0, blank_count = 0;
        std::uint64_t first_numeric = 0, first_blank = 0;
        // Block numbers up to this bound are both read by depconv and present in survey.blocks, so
        // the indexing below stays in range.
        const std::int64_t last = std::min<std::int64_t>(nlev, static_cast<std::int64_t>(survey.blocks.size()));
        for (std::int64_t block = 1; block <= last; ++block) {
            const departure_block& b = survey.blocks[static_cast<std::size_t>(block - 1)];
            const std::string where =
                "block " + decimal(block) + ", record " + decimal(static_cast<std::int64_t>(b.name_record));
            // With ND = 3 and four depth records in block 1, the fourth is taken as the name of
            // block 2. The real name of block 2 is then read as a depth record, which is what the
            // looks_like_name test further down recognises.
            if (looks_like_numbers(view_of(b.name))) {
                if (first_numeric == 0) first_numeric = b.name_record;
                add_capped(numeric_details, numeric_count, where + ": name " + quoted(b.name));
            }
            if (is_blank(view_of(b.name))) {
                if (first_blank == 0) first_blank = b.name_record;
                add_capped(blank_details, blank_count, where);
            }
        }
        close_capped(numeric_details, numeric_count);
        close_capped(blank_details, blank_count);
        if (numeric_count > 0)
            findings.warn("depth-record-as-name", place_of_record(file, first_numeric),
                          "name records that look like depth records: the block before each holds more depth records "
                          "than ND = " +
                              decimal(nd) + ", or ND is too small",
                          std::move(numeric_details));
        if (blank_count > 0)
            findings.warn("blank-name", place_of_record(file, first_blank),
                          "blank name records (an empty line where a name is due)", std::move(blank_details));
    }

    // Where the reading broke inside the blocks depconv reads.
    if (survey.failure != 0 && survey.failure_block <= nlev) {
        const std::int64_t block = survey.failure_block;
        const std::string where = "block " + decimal(block) + " " + block_name(survey, block);
        // An end of file recorded as a failure here has failure_depth of at least 1, because one
        // at a name record counts as clean. The subtraction below therefore gives the depth
        // records actually read, down to 0.
        if (survey.failure == recio::failure::end_of_file) {
            findings.warn("too-few-blocks", end_place,
                          "too few level blocks: the departure file ends inside " + where + ", after " +
                              decimal(survey.failure_depth - 1) + " of its " + decimal(nd) + " depth records; " +
                              ion_counts(tables));
        } else if (survey.failure_depth >= 1) {
            std::string text = "depth record " + decimal(survey.failure_depth) + " of " + where + " (record " +
                               decimal(static_cast<std::int64_t>(survey.failure_record)) + record_shown +
                               ") is not three numbers";
            if (survey.failure_record_known && looks_like_name(survey.failure_record_text))
                text +=
                    ": it looks like a name record, so the depth records of the blocks do not fit ND = " + decimal(nd);
            findings.warn("bad-depth-record", failure_place, std::move(text));
        }
    } else if (survey.failure == 0 && !survey.reached_limit && survey.blocks_complete < nlev) {
        findings.warn("too-few-blocks", end_place,
                      "too few level blocks: the departure file holds " + decimal(survey.blocks_complete) +
                          (survey.blocks_complete == 1 ? " complete block where " : " complete blocks where ") +
                          ion_counts(tables));
    }

    // Blocks past the NLEV-th that carry a name: depconv never reads them.
    std::int64_t extra = 0;
    // 0 means no named block has been found past NLEV; the finding below needs a kept block to
    // point at.
    std::int64_t first_extra = 0;
    for (std::int64_t block = nlev + 1; block <= static_cast<std::int64_t>(survey.blocks.size()); ++block) {
        if (is_blank(view_of(survey.blocks[static_cast<std::size_t>(block - 1)].name))) continue;
        if (first_extra == 0) first_extra = block;
        ++extra;
    }
    // Blocks beyond the kept ones are added by number alone. With NLEV 31 and 520 blocks named,
    // the loop sees blocks 32 to 500, at most 469, and this adds 20.
    extra += std::max<std::int64_t>(0, survey.blocks_named - static_cast<std::int64_t>(survey.blocks.size()));
    if (extra > 0 && first_extra > 0) {
        const departure_block& b = survey.blocks[static_cast<std::size_t>(first_extra - 1)];
        findings.warn("blocks-not-read", place_of_record(file, b.name_record),
                      std::string(survey.reached_limit ? "at least " : "") + decimal(extra) + " more level block" +
                          (extra == 1 ? "" : "s") + " than NLEV = " + decimal(nlev) +
                          ": depconv reads only the first " + decimal(nlev) + "; the first not read is block " +
                          decimal(first_extra) + " " + quoted(b.name) + " at record " +
                          decimal(static_cast<std::int64_t>(b.name_record)),
                      {ion_counts(tables)});
    }
}

}  // namespace check
