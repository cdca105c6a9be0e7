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

// line_labels[l - 1] holds the labels of line l as the line-list reader read them.
void report_control_levels(const run::run_tables& tables, const std::vector<line_labels>& lines,
                           section& findings);

}  // namespace check
