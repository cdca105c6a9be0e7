// One file set converted as depconv converts it, in an inspecting unit
// table: the four opens in depconv's order, the departure and model files
// read, the population file and the ion table written to nowhere. It meets
// every failure depconv would meet and prints nothing.
#pragma once

#include <string>

#include "run/run_tables.hpp"
#include "tools/depconv-check/findings.hpp"

namespace check {

struct conversion_outcome {
    bool stopped = false;
    int status = 0;
    std::string step;         // what depconv was doing when it stopped
    std::string diagnostics;  // everything it would print on standard error
    record_place place;       // where it stopped
    // The record written just before the first non-fatal diagnostic (a
    // value too wide for its field), when there is one.
    record_place first_warning_place;
};

// Uses the file names read into FILEIN, FILE29, FILEOUT and FILEION and
// fills the tables as depconv would.
conversion_outcome convert_file_set(run::run_tables& tables);

}  // namespace check
