// What the control file's level and line lists show on their own: labels
// listed more than once, and line labels that name no level.
#pragma once

#include <utility>
#include <vector>

#include "run/run_tables.hpp"
#include "tools/depconv-check/findings.hpp"

namespace check {

struct line_labels {
    run::label lower;
    run::label upper;
};

// The control file's records that hold its levels and lines, as the readers
// took them (free-form reads may pass over blank records).
struct control_records {
    std::vector<std::uint64_t> level;  // level[l - 1]: the record of control-file level l
    std::vector<std::uint64_t> line;   // line[l - 1]: the record of line l

    record_place of_level(std::int64_t level_index) const;
    record_place of_line(std::int64_t line_index) const;
};

// line_labels[l - 1] holds the labels of line l as the line-list reader read them.
void report_control_levels(const run::run_tables& tables, const std::vector<line_labels>& lines,
                           const control_records& records, section& findings);

}  // namespace check
