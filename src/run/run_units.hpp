// The unit numbers of a conversion run: the one place that says which unit
// carries which file. The run's readers and writers and the checker, which
// replays the run's opens, all take them from here.
#pragma once

#include "recio/units/units.hpp"

namespace run {

inline constexpr int control_unit = 1;      // "depsiu3ions.inp"
inline constexpr int departure_unit = 2;    // FILEIN
inline constexpr int model_unit = 5;        // FILE29
inline constexpr int listing_unit = 6;      // "comp.lst"
inline constexpr int ion_table_unit = 9;    // FILEION
inline constexpr int population_unit = 12;  // FILEOUT
inline constexpr int console_unit = recio::default_output_unit;

}  // namespace run
