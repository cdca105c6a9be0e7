// The run sequence: the control file once, then one file set after another
// until the end record, then "finish".
#pragma once

#include "recio/units.hpp"
#include "run/run_tables.hpp"

namespace run {

// Runs the whole conversion in the working directory. Never returns
// normally: it ends through stop_run or fail_run (recio::run_stopped).
[[noreturn]] void convert(recio::unit_table& units, run_tables& tables);

}  // namespace run
