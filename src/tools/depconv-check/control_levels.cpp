/*
 * Reports two things the control file's level and line lists show once they are read: a label
 * given to several levels, and a line whose lower or upper label was resolved to no level. The
 * labels and resolved indices come from the run tables, so both lists must have been read before
 * the report is made; the label texts of the lines come separately, as they were captured during
 * that reading. Level and line numbers are turned into control-file records, so that each finding
 * points at a place in the file.
 */
#include "tools/depconv-check/control_levels.hpp"

#include <algorithm>
#include <map>

#include "tools/depconv-check/near_match.hpp"
#include "tools/depconv-check/record_text.hpp"
#include "tools/depconv-check/text.hpp"

namespace check {
namespace {

constexpr std::string_view control_file_name = "depsiu3ions.inp";

// Turns a 1-based index into the record stored at index - 1. An index outside the list gives the
// file alone, so callers need no range check of their own.
record_place place_in(const std::vector<std::uint64_t>& records, std::int64_t index) {
    if (index < 1 || static_cast<std::size_t>(index) > records.size()) return place_of_file(control_file_name);
    return place_of_record(control_file_name, records[static_cast<std::size_t>(index - 1)]);
}

}  // namespace

record_place control_records::of_level(std::int64_t level_index) const { return place_in(level, level_index); }
record_place control_records::of_line(std::int64_t line_index) const { return place_in(line, line_index); }

void report_control_levels(const run::run_tables& tables, const std::vector<line_labels>& lines,
                           const control_records& records, section& findings) {
    // LABEL gives a blank label past its capacity, so without this cap the levels beyond it would
    // be grouped as one repeated blank label.
    const int nltot = std::min(tables.NLTOT, run::level_capacity);
    std::vector<run::label> labels;
    std::map<run::label, std::vector<std::int64_t>> levels_of;
    for (int level = 1; level <= nltot; ++level) {
        labels.push_back(tables.LABEL.get(level));
        levels_of[labels.back()].push_back(level);
    }

    // A label listed twice: the line lookup runs through the whole list and
    // keeps the last; the departure-file matching gives every one of them
    // the same (first) block.
    for (const auto& [label, where] : levels_of) {
        if (where.size() < 2) continue;
        // For a label at levels 3, 7 and 12 the finding is placed at the record of level 7, the
        // first repeat, and names 12 as the level that lines use.
        findings.warn("duplicate-label", records.of_level(where[1]),
                      "the label " + quoted(label) + " occurs at control-file levels " + listed(where) +
                          ": lines naming it use level " + decimal(where.back()) +
                          " (the last); every one of them is matched to the same departure-file block (the first "
                          "of that name)");
    }

    // Line labels that resolve to nothing keep index 0.
    const int nlines = std::min(tables.NLINES, run::line_capacity);
    for (int line = 1; line <= nlines; ++line) {
        // When fewer label pairs were captured than NLINES, the finding leaves out the label text
        // and the near matches.
        const bool labels_known = static_cast<std::size_t>(line) <= lines.size();
        struct end_of_line {
            const char* which;
            std::int32_t index;
            run::label label;
        };
        const end_of_line ends[2] = {
            {"lower", tables.LOW.get(line),
             labels_known ? lines[static_cast<std::size_t>(line - 1)].lower : run::label{}},
            {"upper", tables.UP.get(line),
             labels_known ? lines[static_cast<std::size_t>(line - 1)].upper : run::label{}},
        };
        for (const end_of_line& end : ends) {
            if (end.index != 0) continue;
            std::vector<std::string> details;
            if (labels_known) details = near_matches(end.label, labels, "near match: level");
            findings.warn("unknown-line-label", records.of_line(line),
                          "line " + decimal(line) + ": the " + end.which + " label" +
                              (labels_known ? std::string(" ").append(quoted(end.label)) : std::string()) +
                              " names no control-file level; the population file shows index 0 for it",
                          std::move(details));
        }
    }
}

}  // namespace check
