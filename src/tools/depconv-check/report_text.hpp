// The report as depconv-check prints it on standard output, and its exit
// status: 0 when nothing was found, 1 for warnings only, 2 when depconv
// would stop.
#pragma once

#include <string>

#include "tools/depconv-check/findings.hpp"

namespace check {

std::string report_text(const report& result);
int exit_status(const report& result);

}  // namespace check
