// The level order of a departure file against the ions' counts, where the
// names show each level's ion: "SI1 3P" and "SI2 2P" (element and stage), or
// "14s 3P" and "24s 2S" (the stage as the first character). The blocks hold
// ION(1) levels of the first ion, then ION(2) of the second, and last the
// next ion's ground level; a name whose ion changes inside an ion's blocks,
// or an ion boundary where it does not change, means the counts and the
// file disagree.
#pragma once

#include <vector>

#include "run/run_tables.hpp"
#include "tools/depconv-check/departure_survey.hpp"
#include "tools/depconv-check/findings.hpp"

namespace check {

// Uses the names of blocks 1..NLEV; says nothing unless every one of them
// shows its ion in the same way and the ions rise through the file.
void report_ion_order(const std::vector<departure_block>& blocks, const run::run_tables& tables, section& findings);

}  // namespace check
