// The whole check of one working directory: the control file read as depconv
// reads it, then every file set it names, each converted as depconv would
// and surveyed for the mismatches depconv passes over in silence. A failure
// in one file set does not end the check while the control file can still
// be read.
#pragma once

#include <string>

#include "tools/depconv-check/findings.hpp"

namespace check {

// Checks the current working directory, shown in the report as `directory`.
// Writes nothing anywhere.
report check_working_directory(const std::string& directory);

}  // namespace check
