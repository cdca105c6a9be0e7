// The model file of a file set on unit 5: four header records, then one
// record per depth of which only the column mass is kept.
#pragma once

#include "recio/units/units.hpp"
#include "run/run_tables.hpp"

namespace run {

// Fills AMASS(1..ND) with the decimal logarithms of the column masses, then
// closes unit 5. Uses the ND of the departure file just read.
void read_model_file(recio::unit_table& units, run_tables& tables);

}  // namespace run
