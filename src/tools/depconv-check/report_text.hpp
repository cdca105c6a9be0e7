// The report as depconv-check prints it on standard output, as text or as
// JSON, and its exit status: 0 when nothing was found, 1 for warnings only,
// 2 when depconv would stop.
#pragma once

#include <string>

#include "tools/depconv-check/findings.hpp"

namespace check {

std::string report_text(const report& result);
// One object: the directory, every finding with its file set, file, record,
// kind, severity, message and the diagnostic depconv would print, and the
// summary (docs/depconv-check.1 gives every member).
std::string report_json(const report& result);
int exit_status(const report& result);

}  // namespace check
