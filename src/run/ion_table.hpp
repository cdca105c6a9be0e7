// The ion table of a file set on unit 9: per depth, the decimal logarithms of
// the summed populations of the first three ions, computed and in equilibrium.
#pragma once

#include "recio/units/units.hpp"
#include "run/record_layouts.hpp"
#include "run/run_tables.hpp"

namespace run {

// Writes the heading and one record per depth from AN, ALTE and AMASS, then
// closes unit 9.
void write_ion_table(recio::unit_table& units, const run_tables& tables, const record_layouts& layouts);

}  // namespace run
