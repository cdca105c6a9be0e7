// What depconv-check found: one section per part of the run (the control
// file, each file set, the end of the file sets), each with its findings.
#pragma once

#include <string>
#include <vector>

namespace check {

enum class severity { warning, stop };

struct finding {
    severity level;
    std::string text;                  // one line
    std::vector<std::string> details;  // further lines, shown indented below it
};

struct section {
    std::string heading;
    std::vector<finding> findings;

    void warn(std::string text, std::vector<std::string> details = {}) {
        findings.push_back({severity::warning, std::move(text), std::move(details)});
    }
};

struct report {
    std::string directory;  // the working directory examined
    std::vector<section> sections;

    // The failure depconv itself would end with: the first stop of the run,
    // in run order (0: none).
    int first_stop = 0;
    std::string first_stop_place;

    // Adds the stop depconv would meet, with the diagnostic it would print.
    void stop(section& where, int number, std::string text, std::vector<std::string> details);
};

}  // namespace check
