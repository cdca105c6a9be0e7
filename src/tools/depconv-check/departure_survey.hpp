// The departure file read to its end with depconv's own statements: the
// depth count, then level blocks of a name record and ND depth records, as
// many as the file holds. depconv stops after NLEV blocks; the survey goes
// on, to tell how the blocks fit NLEV.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_tables.hpp"
#include "tools/depconv-check/findings.hpp"

namespace check {

struct departure_block {
    run::label name;
    std::uint64_t name_record;  // record number of the name record
};

struct departure_survey {
    bool opened = false;
    bool depth_count_read = false;
    std::int32_t ND = 0;
    std::uint64_t nd_record = 0;  // the record that gave ND
    std::uint64_t records = 0;    // records read when the reading ended
    // Every block whose name record was read, up to a limit far above NLEV.
    std::vector<departure_block> blocks;
    std::int64_t blocks_named = 0;     // name records read
    std::int64_t blocks_complete = 0;  // blocks with all ND depth records
    bool reached_limit = false;        // stopped counting, the file goes on

    // How the reading ended when it did not end cleanly after a block.
    int failure = 0;                   // failure number, 0 for a clean end
    std::int64_t failure_block = 0;    // 0: the depth count
    std::int32_t failure_depth = 0;    // 0: the name record
    std::uint64_t failure_record = 0;  // the record the failing statement began on
    std::string failure_record_text;   // empty when unknown
    bool failure_record_known = false;
};

departure_survey survey_departure_file(const run::file_name& name);

// What the survey shows about the file against the control file's counts:
// too few or too many blocks, name records that look like depth records and
// depth records that look like names, blank names.
void report_departure_structure(const departure_survey& survey, const run::run_tables& tables, section& findings);

}  // namespace check
