// The listing "comp.lst" (unit 6) and the console lines on standard output
// (the default output unit). Every record either stream receives is written
// here, in the order the run produces it.
#pragma once

#include <cstdint>

#include "recio/units/units.hpp"
#include "run/record_layouts.hpp"
#include "run/run_tables.hpp"

namespace run {

// Console, once after the atom record: NLEV, then ION(1..NIONS).
void write_level_counts(recio::unit_table& units, const run_tables& tables);

// Console, once per ion after its header: ELEM, the stage and NL in the
// atom record's layout.
void write_ion_header(recio::unit_table& units, const run_tables& tables, const record_layouts& layouts,
                      std::int32_t stage, std::int32_t level_count);

// Listing, once per control-file level record: the label and its frequency,
// in the level record's layout.
void echo_level_record(recio::unit_table& units, const record_layouts& layouts, const label& level_label,
                       float frequency);

// Listing, once per control-file line record: both labels and the
// wavelength, in the line record's layout.
void echo_line_record(recio::unit_table& units, const record_layouts& layouts, const label& lower, const label& upper,
                      float wavelength);

// Console, once per control-file level that no departure-file level matches.
void write_unmatched_level(recio::unit_table& units, std::int32_t level, const label& level_label,
                           std::int32_t previous_match);

// Listing, once per control-file level and file set: the level, its match
// index and its ground level.
void write_level_trace(recio::unit_table& units, std::int32_t level, std::int32_t match, std::int32_t ground);

// Console, the run's last line.
void write_finish(recio::unit_table& units);

}  // namespace run
