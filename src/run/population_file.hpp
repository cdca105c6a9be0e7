// The population file of a file set on unit 12: the comment header, the atom
// and its depth count, the levels with excitation energy and stage, the lines,
// and per level its departure coefficients over depth.
#pragma once

#include "recio/units/units.hpp"
#include "run/record_layouts.hpp"
#include "run/run_tables.hpp"

namespace run {

// Matches every control-file level to its departure-file level (NLEVEL),
// writes the population file with the console and listing lines of the
// matching, then closes unit 12.
void write_population_file(recio::unit_table& units, run_tables& tables, const record_layouts& layouts);

}  // namespace run
