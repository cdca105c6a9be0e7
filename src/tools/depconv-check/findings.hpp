// What depconv-check found: one section per part of the run (the control
// file, each file set, the end of the file sets), each with its findings.
// Every finding names the place it is about: a file and, where there is one,
// the record (its number and its text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace check {

enum class severity { warning, stop };

// A record of a file, or the file as a whole (record 0), or the place after
// its last record (past_end; record is then the number of records it holds).
struct record_place {
    std::string file;          // as the control file names it, or a fixed name
    std::uint64_t record = 0;  // 1-based
    std::string text;          // the record as read, without its line end
    bool past_end = false;
    bool written = false;  // a record depconv writes (its text unknown when empty)
};

struct finding {
    severity level;
    std::string kind;                  // a short fixed word for programs ("near-match", "stop")
    std::string text;                  // one line
    std::vector<std::string> details;  // further lines, shown indented below it
    record_place place;
    std::string diagnostic;  // what depconv would print on standard error
};

struct section {
    std::string heading;
    int file_set = 0;  // 0: the control file's description, or no file set
    std::vector<finding> findings;

    void warn(std::string kind, record_place place, std::string text, std::vector<std::string> details = {}) {
        findings.push_back(
            {severity::warning, std::move(kind), std::move(text), std::move(details), std::move(place), {}});
    }
};

struct report {
    std::string directory;  // the working directory examined
    std::vector<section> sections;

    // The failure depconv itself would end with: the first stop of the run,
    // in run order (0: none).
    int first_stop = 0;
    std::string first_stop_place;

    // Adds the stop depconv would meet, with the diagnostic it would print
    // (its lines are also the finding's details, after any of `details`).
    void stop(section& where, int number, record_place place, std::string text, std::string diagnostic,
              std::vector<std::string> details = {});
};

}  // namespace check
