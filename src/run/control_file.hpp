// The control file "depsiu3ions.inp" on unit 1: the atom description and its
// levels, the line list, then one file set after another up to the end record.
#pragma once

#include "recio/units/units.hpp"
#include "run/record_layouts.hpp"
#include "run/run_tables.hpp"

namespace run {

// The atom record and every ion block: fills ELEM, NIONS, ION, NLEV, IONSTAGE,
// LABEL, FION, NEXT and NLTOT, echoing to the console and the listing.
// Counts beyond the run tables stop the run with failure 67 before any table
// is overrun.
void read_atom_description(recio::unit_table& units, run_tables& tables, const record_layouts& layouts);

// The line count and the line records: fills NLINES, WAVS, LOW and UP, and
// echoes every line record to the listing.
void read_line_list(recio::unit_table& units, run_tables& tables, const record_layouts& layouts);

// Reads the next file set into FILEIN, FILE29, FILEOUT and FILEION. Returns
// false at the end record, whose first four characters are "none".
bool read_next_file_set(recio::unit_table& units, run_tables& tables, const record_layouts& layouts);

}  // namespace run
