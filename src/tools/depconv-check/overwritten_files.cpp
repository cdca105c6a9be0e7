/*
 * Finds file names in the control file that lead a run to read its own output or to write over a
 * file it uses. Each name is resolved to an absolute path and, where the file exists, its status,
 * and same_file compares two such results. written_files carries the outputs of earlier file sets
 * from call to call, starting with the listing. report_file_set must therefore be called once per
 * file set in run order, since it compares first and then adds its own two outputs.
 */
#include "tools/depconv-check/overwritten_files.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

#include "tools/depconv-check/record_text.hpp"
#include "tools/depconv-check/text.hpp"

namespace check {

struct named_file {
    std::string role;
    std::uint64_t control_record;       // the record of the control file that names it (0: none)
    std::string given;                  // as the record gives it
    std::filesystem::path full;         // absolute, as the open resolves it
    std::optional<struct stat> status;  // when the file exists
};

namespace {

// The name is copied into the result before a leading "~/" is replaced, so findings quote it as
// the record gives it while full holds the expanded path.
named_file resolved(std::string role, std::string given, std::uint64_t control_record = 0) {
    named_file file{std::move(role), control_record, given, {}, std::nullopt};
    if (given.size() >= 2 && given[0] == '~' && given[1] == '/') {
        // Without HOME the tilde is just dropped, and "~/a" becomes "/a".
        const char* home = std::getenv("HOME");
        given = std::string(home != nullptr ? home : "") + given.substr(1);
    }
    std::error_code error;
    std::filesystem::path path(given);
    if (path.is_relative()) path = std::filesystem::current_path(error) / path;
    // This works on the text alone: "x/../a" becomes "a", but symbolic links are not followed. The
    // stat below does follow them, so a link and its target show the same device and inode.
    file.full = path.lexically_normal();
    struct stat st;
    if (::stat(file.full.c_str(), &st) == 0) file.status = st;
    return file;
}

// When both files exist, device and inode decide, which also catches links and different spellings
// of a path. When either does not exist yet, as is usual for an output, only the normalized paths
// can be compared.
bool same_file(const named_file& a, const named_file& b) {
    if (a.given.empty() || b.given.empty()) return false;  // a blank name stops the run at its open
    if (a.status && b.status)
        return a.status->st_dev == b.status->st_dev && a.status->st_ino == b.status->st_ino;
    return a.full == b.full;
}

}  // namespace

written_files::written_files() { written_.push_back(resolved("the listing", "comp.lst")); }
// Defined here because destroying the stored entries needs named_file to be a complete type.
written_files::~written_files() = default;

bool written_files::report_file_set(const run::run_tables& tables, int file_set, std::uint64_t first_name_record,
                                    section& findings) {
    const named_file control = resolved("the control file", "depsiu3ions.inp");
    // The four names stand in consecutive records: if the first is record 12, the model file is
    // named in 13, the population file in 14 and the ion table in 15.
    const named_file departure = resolved("the departure file", given_name(tables.FILEIN), first_name_record);
    const named_file model = resolved("the model file", given_name(tables.FILE29), first_name_record + 1);
    const named_file population =
        resolved("the population file", given_name(tables.FILEOUT), first_name_record + 2);
    const named_file ion_table = resolved("the ion table", given_name(tables.FILEION), first_name_record + 3);
    // The finding points at the control-file record that names the file.
    auto naming = [](const named_file& file) { return place_of_record("depsiu3ions.inp", file.control_record); };

    bool reads_own_output = false;
    for (const named_file* input : {&departure, &model}) {
        for (const named_file& earlier : written_)
            if (same_file(*input, earlier)) {
                reads_own_output = true;
                findings.warn(
                    "reads-own-output", naming(*input), input->role + " " + check::quoted(input->given) + " is " + earlier.role +
                    ", which depconv writes before it reads this: it reads that output, not the file "
                    "as it is now");
                // One finding per input is enough, and it names the earliest output that matches.
                break;
            }
    }
    for (const named_file* output : {&population, &ion_table})
        for (const named_file* input : {&control, &departure, &model})
            if (same_file(*output, *input))
                findings.warn("overwrites-input", naming(*output), output->role + " " + check::quoted(output->given) + " is the same file as " +
                              input->role + ": depconv overwrites it");
    if (same_file(population, ion_table))
        findings.warn("overwrites-output", naming(ion_table), "the ion table " + check::quoted(ion_table.given) +
                      " is the same file as the population file: the ion table overwrites it");

    // Added only after the checks, so this set's inputs are never compared with its own outputs as
    // if those had been written earlier. The longer role lets a later finding say which file set
    // wrote the file.
    for (const named_file* output : {&population, &ion_table}) {
        named_file entry = *output;
        entry.role += " of file set " + decimal(file_set);
        written_.push_back(std::move(entry));
    }
    return reads_own_output;
}

}  // namespace check
