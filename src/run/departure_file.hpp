// The departure file of a file set on unit 2: the depth count, then per level
// of the model atom its name and, per depth, population and departure
// coefficient.
#pragma once

#include "recio/units/units.hpp"
#include "run/record_layouts.hpp"
#include "run/run_tables.hpp"

namespace run {

// Fills ND, TERM(1..NLEV), AN and ALTE (1..NLEV, 1..ND), then closes unit 2.
// An ND beyond the depth tables stops the run with failure 67 before any
// depth record is stored.
void read_departure_file(recio::unit_table& units, run_tables& tables, const record_layouts& layouts);

}  // namespace run
