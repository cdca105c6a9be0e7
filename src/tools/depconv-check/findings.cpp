/*
 * Adds a stop to a section, with its diagnostic split into detail lines, and lets only the first
 * stop set the report's number and place.
 */
#include "tools/depconv-check/findings.hpp"

#include "tools/depconv-check/text.hpp"

namespace check {

void report::stop(section& where, int number, record_place place, std::string text, std::string diagnostic,
                  std::vector<std::string> details) {
    for (std::string& line : split_lines(diagnostic)) details.push_back(std::move(line));
    where.findings.push_back(
        {severity::stop, "stop", std::move(text), std::move(details), std::move(place), std::move(diagnostic)});
    if (first_stop == 0) {
        first_stop = number;
        // A heading without a colon is taken whole.
        first_stop_place = where.heading.substr(0, where.heading.find(':'));
    }
}

}  // namespace check
