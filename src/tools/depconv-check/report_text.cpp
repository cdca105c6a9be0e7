#include "tools/depconv-check/report_text.hpp"

#include "tools/depconv-check/text.hpp"

namespace check {
namespace {

struct tally {
    std::int64_t warnings = 0;
    std::int64_t stops = 0;
};

tally count(const report& result) {
    tally t;
    for (const section& s : result.sections)
        for (const finding& f : s.findings) ++(f.level == severity::stop ? t.stops : t.warnings);
    return t;
}

std::string counted(std::int64_t n, const char* one, const char* many) {
    return decimal(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string report_text(const report& result) {
    std::string out = "depconv-check of " + result.directory + "\n";
    for (const section& s : result.sections) {
        out += s.heading + "\n";
        if (s.findings.empty()) out += "  no findings\n";
        for (const finding& f : s.findings) {
            out += f.level == severity::stop ? "  stop: " : "  warning: ";
            out += f.text + "\n";
            for (const std::string& line : f.details) out += "      " + line + "\n";
        }
    }
    const tally t = count(result);
    if (t.stops == 0 && t.warnings == 0) {
        out += "summary: no findings; depconv would run to its end\n";
    } else {
        out += "summary: " + counted(t.stops, "stop", "stops") + ", " +
               counted(t.warnings, "warning", "warnings");
        if (result.first_stop != 0)
            out += "; depconv would end with exit status " + decimal(result.first_stop) + " (" +
                   result.first_stop_place + ")";
        else
            out += "; depconv would run to its end";
        out += "\n";
    }
    return out;
}

int exit_status(const report& result) {
    const tally t = count(result);
    if (t.stops > 0) return 2;
    return t.warnings > 0 ? 1 : 0;
}

}  // namespace check
