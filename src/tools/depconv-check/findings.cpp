#include "tools/depconv-check/findings.hpp"

namespace check {

void report::stop(section& where, int number, std::string text, std::vector<std::string> details) {
    where.findings.push_back({severity::stop, std::move(text), std::move(details)});
    if (first_stop == 0) {
        first_stop = number;
        first_stop_place = where.heading.substr(0, where.heading.find(':'));
    }
}

}  // namespace check
