// The whole conversion run on a working directory made from the fuzz input.
//
// Input: the control file "depsiu3ions.inp", then the departure file
// "dep.dat", the model file "model.dat" and two more ("dep2.dat",
// "model2.dat"), cut apart by lines "@@". Each input runs in a fresh
// directory, with the tables and unit table of a new run. A "/" in the
// control file becomes "_": no file name can leave the directory. A record
// of the control file that is "@" and one character names a file of the
// directory instead: the control file, the listing, one of the inputs, an
// output name, or the subdirectory "sub" (and a file below it), so that
// file sets that name one file for two units are reached.
//
// Every run must end through stop_run or fail_run: status 0 with " finish" as
// the last console line, or a failure of the message table with its one
// diagnostic. Every file the run created holds whole records only.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "fuzz_support.hpp"
#include "recio/units/units.hpp"
#include "run/driver.hpp"
#include "run/fp_mode.hpp"
#include "run/run_tables.hpp"
#include "support/accelerator_switch.hpp"

namespace {

constexpr std::string_view separator = "\n@@\n";
const char* const file_names[] = {"depsiu3ions.inp", "dep.dat", "model.dat", "dep2.dat", "model2.dat"};
// What the records "@0" to "@9" stand for (the character's code modulo 10).
const char* const directory_names[] = {"depsiu3ions.inp", "comp.lst", "dep.dat", "model.dat", "dep2.dat",
                                       "model2.dat",      "pop.dat",  "ion.dat", "sub",       "sub/pop.dat"};

// Replaces each record "@c" by its directory name, after the "/" of the
// fuzz input have become "_".
void name_directory_files(std::string& control) {
    std::string named;
    std::size_t start = 0;
    while (start < control.size()) {
        std::size_t end = control.find('\n', start);
        if (end == std::string::npos) end = control.size();
        const std::string_view record(control.data() + start, end - start);
        if (record.size() == 2 && record[0] == '@')
            named += directory_names[static_cast<unsigned char>(record[1]) % std::size(directory_names)];
        else named += record;
        if (end < control.size()) named += '\n';
        start = end + 1;
    }
    control = std::move(named);
}

std::vector<std::string> cut(std::string_view input) {
    std::vector<std::string> parts;
    while (parts.size() + 1 < std::size(file_names)) {
        const std::size_t at = input.find(separator);
        if (at == std::string_view::npos) break;
        parts.emplace_back(input.substr(0, at));
        input.remove_prefix(at + separator.size());
    }
    parts.emplace_back(input);
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    run::set_flush_to_zero_mode();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz_support::stream_capture capture;
    static const std::filesystem::path home = std::filesystem::current_path();

    std::vector<std::string> parts = cut(std::string_view(reinterpret_cast<const char*>(data), size));
    std::replace(parts[0].begin(), parts[0].end(), '/', '_');
    name_directory_files(parts[0]);

    int status = -1;
    std::string errors;
    {
        fuzz_support::scratch_directory directory;
        for (std::size_t i = 0; i < parts.size(); ++i)
            fuzz_support::write_file(directory.file(file_names[i]), parts[i]);
        std::filesystem::create_directory(directory.file("sub"));
        if (::chdir(directory.path().c_str()) != 0) fuzz_support::fail("chdir into the run directory");

        auto tables = std::make_unique<run::run_tables>();
        capture.begin();
        {
            recio::unit_table units(test_support::switched_options());
            try {
                status = run::convert(units, *tables);
            } catch (const recio::run_stopped& stop) {
                status = stop.status;
            }
        }
        errors = capture.end();

        // Files the run created hold whole records: empty, or ending in LF.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(directory.path())) {
            const std::string name = std::filesystem::relative(entry.path(), directory.path()).string();
            if (std::find_if(std::begin(file_names), std::begin(file_names) + parts.size(),
                             [&](const char* n) { return name == n; }) != std::begin(file_names) + parts.size())
                continue;
            if (!entry.is_regular_file()) continue;
            const std::string content = fuzz_support::read_file(entry.path().string());
            if (!content.empty() && content.back() != '\n')
                fuzz_support::fail("file " + name + " ends inside a record",
                                   content.substr(content.size() - std::min<std::size_t>(content.size(), 200)));
        }
        if (::chdir(home.c_str()) != 0) fuzz_support::fail("chdir back");
    }

    if (status < 0) fuzz_support::fail("the run ended without a status");
    fuzz_support::check_diagnostics(status, errors);
    const std::string& console = capture.output();
    if (status == 0 && (console.size() < 8 || console.substr(console.size() - 8) != " finish\n"))
        fuzz_support::fail("a normal end without \" finish\" as the last console line", console);
    return 0;
}
