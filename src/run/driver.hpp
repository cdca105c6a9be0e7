// The run sequence: the control file once, then one file set after another
// until the end record, then "finish".
#pragma once

#include "recio/units/units.hpp"
#include "run/run_tables.hpp"

namespace run {

// Runs the whole conversion in the working directory and returns the exit
// status of its normal end, 0; a failure stop throws recio::run_stopped
// with the failure's number, after its diagnostic, with every unit closed.
int convert(recio::unit_table& units, run_tables& tables);

}  // namespace run
