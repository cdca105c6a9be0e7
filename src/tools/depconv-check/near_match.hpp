// Near matches of level labels. depconv compares labels exactly, all six
// characters; these rules name the labels that a reader would take for the
// same level although the comparison does not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/run_tables.hpp"

namespace check {

struct near_relation {
    enum class kind {
        letter_case,      // "Si2 3P" for "SI2 3P"
        blank_positions,  // "  3P  " for "3P    ", "SI23P " for "SI2 3P"
        letter_case_and_blanks,
        starts_late,   // " SI2 3" for "SI2 3P": the name began in a later column
        starts_early,  // "I2 3P " for "SI2 3P": the name began in column 1
    };
    kind type;
    int columns = 0;  // starts_late: how many columns late
};

// How found nearly equals wanted, or nothing when the two are equal or
// unrelated. Case is folded for ASCII letters only.
std::optional<near_relation> relation_between(const run::label& wanted, const run::label& found);

// "differs only in letter case", ...
std::string describe(const near_relation& relation);

// The near matches of a label among candidates, one line each:
// `<what> <index> "<name>" <how it differs>`.
std::vector<std::string> near_matches(const run::label& wanted, const std::vector<run::label>& candidates,
                                      const std::string& what);

}  // namespace check
