// The matching of control-file levels to departure-file blocks, as the
// population file writer does it (the first block whose name equals the
// label in all six characters), and what it silently misses.
#pragma once

#include <vector>

#include "run/run_tables.hpp"
#include "tools/depconv-check/control_levels.hpp"
#include "tools/depconv-check/departure_survey.hpp"
#include "tools/depconv-check/findings.hpp"

namespace check {

// Every control-file level without an exact match, with the block names that
// nearly match it; names that occur in more than one block. Uses the names
// of blocks 1..NLEV, which must all have been read.
void report_level_matching(const std::vector<departure_block>& blocks, const run::run_tables& tables,
                           const control_records& records, section& findings);

}  // namespace check
