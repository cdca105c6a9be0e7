// Every fixed-field record layout of the run, each written once and parsed
// once: the driver makes one record_layouts when the run starts and hands it
// to the readers and writers for the whole run.
#pragma once

#include "recio/formats/format.hpp"

namespace run {

struct record_layouts {
    // Control file (unit 1). The console's ion line and the listing's echoes
    // repeat the records they copy in the same layouts.
    recio::format atom_record{"(A5,5I5)"};
    recio::format level_record{"(A6,E17.7)"};
    recio::format line_record{"(2(2X,A6),F10.3)"};
    recio::format file_name_record{"(A100)"};

    // Departure file (unit 2): column 1 is skipped; the name is columns 2-7.
    recio::format level_name_record{"(1X,A6)"};

    // Population file (unit 12). The comment block, one record per literal;
    // the RBB keyword line is two literals of one record.
    recio::format population_header{
        "('% -------------------- POPULATION INPUT FOR QUENFARL ----',/,"
        "'% Atom Population Numbers',/,"
        "'% Calculated by VORDEL',/,"
        "'% Output Time: ',/,"
        "'%',/,"
        "'% Description of Keywords:',/,"
        "'%    NDEPTH=<Nr of Atmosphere Depthpoints>',/,"
        "'%    LEVEL=<DESIGN.> <Order Nr> <Energie[eV]> <Ionisation>',/,"
        "'%    RBB=<Index of Lower Level> <Index of upper Level>',"
        "' <Wavelength[A]> <log gf-Value>',/,"
        "'%    DEPARTURES=<Level Index> ',/,"
        "'%        .... NDEPTH departures follow',/,"
        "'%')"};
    recio::format atom_and_depths{"('ATOM=',A2,/,'NDEPTH=',I2)"};
    recio::format population_level{"('LEVEL=',A6,I8,F15.5,I4)"};
    recio::format line_heading{"('%RBB=<Lower Lev.> <Upper Lev.> <Wavelength> <gf>')"};
    recio::format population_line{"('RBB=',I3,I5,F11.3,'  1.0')"};
    recio::format departures_heading{"('DEPARTURES=',I2)"};
    recio::format small_coefficient{"(E13.5,F13.5)"};
    recio::format large_coefficient{"(F13.0,F13.5)"};

    // Ion table (unit 9). The column labels name silicon whatever ELEM holds.
    recio::format ion_table_heading{
        "('  log mass',3X,'Si 3 NLTE',2X,'Si 2 NLTE',2X,'Si 1 NLTE',2X,'Si 3 LTE',2X,'Si 2 LTE',2X,"
        "'Si 1 LTE')"};
    recio::format ion_table_depth{"(7F10.4)"};
};

}  // namespace run
