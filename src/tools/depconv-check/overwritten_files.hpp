// Files that depconv writes and then reads or writes again under another
// name: an output of a file set that is the very file of an input or of the
// other output (depconv opens each name on a unit of its own and the writer
// cuts the file at its first record, so what was there is lost without a
// message), and an input that is the listing or an earlier file set's output
// (depconv reads what it wrote there, not the file as the check finds it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "run/run_tables.hpp"
#include "tools/depconv-check/findings.hpp"

namespace check {

struct written_index;

class written_files {
public:
    written_files();
    ~written_files();

    // Checks the file set in FILEIN, FILE29, FILEOUT and FILEION, then adds
    // its outputs to those written so far. True when the file set reads a
    // file that depconv writes earlier in the run: the check sees the file
    // as it is now, depconv what it wrote there. The four names are the
    // control file's records first_name_record to first_name_record + 3.
    bool report_file_set(const run::run_tables& tables, int file_set, std::uint64_t first_name_record,
                         section& findings);

private:
    // The listing and every earlier output, looked up by file identity and
    // by name: the check of a file set takes the same time however many
    // came before it.
    std::unique_ptr<written_index> written_;
};

}  // namespace check
