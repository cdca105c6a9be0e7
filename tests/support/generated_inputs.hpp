// Input files of any size for process-level tests: a control file, a
// departure file and a model file whose labels match level for level.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace test_support {

struct file_set_names {
    std::string departure = "dep.dat";
    std::string model = "model.dat";
    std::string population = "pop.dat";
    std::string ion_table = "ion.dat";
};

struct atom_shape {
    std::vector<int> ion_levels = {2, 2};  // ION(1..NIONS): levels per ion in a departure file
    std::vector<int> listed_levels;        // NL per ion in the control file; empty: the same as ion_levels
    int lines = 1;                         // NLINES, each between the first two levels
    std::vector<file_set_names> file_sets = {file_set_names{}};
    bool end_record = true;  // "none" after the file sets
};

// Label of departure-file level w (and control-file level w): "L" and five digits.
std::string level_label(int level);

// The control file: atom record, ion blocks, line list, file sets.
std::string control_file(const atom_shape& shape);

// A departure file of `levels` blocks (labels level_label(1..levels)) and
// `depths` depth records each.
std::string departure_file(int levels, int depths);

// A model file: four header records and `depths` depth records.
std::string model_file(int depths);

// The three inputs of a run with one or more file sets sharing dep.dat and
// model.dat: every departure-file level is listed in the control file.
std::map<std::string, std::string> generated_run(const atom_shape& shape, int depths);

}  // namespace test_support
