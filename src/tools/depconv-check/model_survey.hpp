// The model file read to its end with depconv's own statements: four header
// records, then depth records of one integer and five reals, as many as the
// file holds. depconv reads ND of them (the departure file's count).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_tables.hpp"
#include "tools/depconv-check/findings.hpp"

namespace check {

struct model_survey {
    bool opened = false;
    bool header_read = false;
    std::vector<float> column_masses;         // of the first depth records, up to a limit above ND
    std::vector<std::uint64_t> mass_records;  // the record of each of them
    std::uint64_t records = 0;                // records read when the reading ended
    std::int64_t depth_records = 0;           // complete depth records read
    bool reached_limit = false;
    int failure = 0;         // how the reading ended, 0: at the end of the file
    bool clean_end = false;  // at the end of the file between depth records
    std::uint64_t failure_record = 0;
    std::string failure_record_text;
    bool failure_record_known = false;
};

model_survey survey_model_file(const run::file_name& name);

// The depth records against ND: too few (depconv stops), more (the rest are
// not read); column masses that are not positive or do not rise with depth.
void report_model_depths(const model_survey& survey, std::string_view file, std::int32_t nd, section& findings);

}  // namespace check
