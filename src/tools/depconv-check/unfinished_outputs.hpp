// Population files and ion tables left by a run that did not reach its end.
// depconv writes every record whole, with its line end, and a file set's
// records in the order of their layout, so a file that ends inside a record
// (its last line without a line end) was left by a run that was killed
// while writing it (SIGKILL, or the machine stopped), and a file whose
// records follow the layout but stop before the number the layout gives
// (the depth count and the levels of a population file, the depth count of
// the file set's population file for its ion table) by a run that stopped
// before its end. The files are looked at as they are now, before depconv
// writes them anew; a file that does not follow the layout (another kind of
// file, or the output of another program) is not judged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "run/run_tables.hpp"
#include "tools/depconv-check/findings.hpp"

namespace check {

// What the end of an output file shows.
struct output_end {
    enum class kind {
        not_judged,      // missing, not a regular file, unreadable, or not of the layout
        whole,           // every record the layout gives, or no count to compare with
        empty,           // no byte at all
        inside_record,   // the last line has no line end
        records_missing  // whole records, fewer than the layout gives
    };
    kind end = kind::not_judged;
    std::uint64_t records = 0;   // whole records the file holds
    std::uint64_t expected = 0;  // records the layout gives (0: not known)
    // A population file's depth count, when its records show it (-1: not).
    int depths = -1;
    std::string layout;  // what the layout gives, for the report
};

class output_layouts;

class unfinished_outputs {
public:
    // The record shapes, taken from the layouts of the run once.
    unfinished_outputs();
    ~unfinished_outputs();

    // The population file `name` (as the control file names it).
    output_end examine_population_file(std::string_view name) const;
    // The ion table `name`; `depths` is the depth count of the file set's
    // population file (-1: not known, then only a cut record is found).
    output_end examine_ion_table(std::string_view name, int depths) const;

    // Reports the file set's population file and ion table (FILEOUT,
    // FILEION) when they end inside a record or before the end of their
    // layout.
    void report(const run::run_tables& tables, section& findings) const;

private:
    std::unique_ptr<output_layouts> layouts_;
};

}  // namespace check
