/*
 * Decides from the argument count and the first argument whether to run, to answer or to refuse,
 * and returns that as a command_line_choice. An answer goes out as records through a unit table of
 * its own, a refusal straight to standard error. In both cases the choice carries a status, with
 * which main ends before it makes the run's own unit table.
 */
#include "command_line.hpp"

#include <string>
#include <string_view>
#include <unistd.h>

#include "quoted_text.hpp"
#include "recio/units/units.hpp"
#include "standard_streams.hpp"
#include "version.hpp"

namespace {

constexpr std::string_view help_text =
    "usage: depconv [--buffered | --help | --version]\n"
    "\n"
    "Started without arguments in a working directory, depconv reads the control\n"
    "file depsiu3ions.inp there and converts each file set it names: a departure\n"
    "file and a model file into a population file and an ion table.\n"
    "\n"
    "Files read:    depsiu3ions.inp (created empty when missing), and per file set\n"
    "               the departure file and the model file it names\n"
    "Files written: comp.lst (the listing), and per file set the population file\n"
    "               and the ion table it names\n"
    "Console:       progress lines on standard output, diagnostics on standard error\n"
    "\n"
    "Exit status: 0 after a normal run; after a failure stop, the failure's number\n"
    "(for example 24 end of file, 29 file not found, 64 input conversion error);\n"
    "2 for an argument other than these options.\n"
    "\n"
    "  --buffered  write each output file in groups of whole records, up to\n"
    "              64 KiB per write, instead of one write per record: much\n"
    "              faster, the same files after every stop; only SIGKILL or a\n"
    "              machine crash can lose complete records (at most 64 KiB per file)\n"
    "  -h, --help  show this text and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "The manual: man depconv. Before a run, depconv-check explains what depconv\n"
    "would pass over or stop on; depconv-plot draws the files it writes.\n";

// The first line of help_text again, for refusals; a new option has to be added to both.
constexpr std::string_view usage_line = "usage: depconv [--buffered | --help | --version]\n";

// The text on the console unit, record by record as every console line of
// depconv goes, so that a failing write ends with the run's own diagnostic
// and number.
int answer(std::string_view text) {
    recio::unit_table units;
    return units.run_to_exit_status([&] {
        while (!text.empty()) {
            // The LF is left out of the record, so an empty line of the text goes out as an empty
            // record: "a\n\nb\n" gives "a", "" and "b".
            const std::size_t end = text.find('\n');
            units.write_record(recio::default_output_unit, text.substr(0, end));
            // A last line without an LF has end at npos, where end + 1 would wrap to 0 and the
            // loop would never finish.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        }
    });
}

bool is_help(std::string_view argument) { return argument == "--help" || argument == "-h"; }
bool is_version(std::string_view argument) { return argument == "--version"; }

}  // namespace

command_line_choice read_command_line(int argc, const char* const* argv) {
    // No status and unbuffered: the plain run.
    if (argc <= 1) return {};
    const std::string_view first = argv[1];
    if (argc == 2 && first == "--buffered") return {std::nullopt, true};
    // The text is written while the choice is built, so its status already tells whether the
    // writing failed.
    if (argc == 2 && is_help(first)) return {answer(help_text)};
    if (argc == 2 && is_version(first)) return {answer(version_text("depconv"))};

    // The first argument that is out of place: an option followed by more,
    // or anything that is not an option.
    const bool option = is_help(first) || is_version(first) || first == "--buffered";
    // Each option standing alone has returned above, so option being true here means argc is at
    // least 3 and argv[2] exists. "--help x" and "x --help" both report x.
    const std::string_view unexpected = option ? argv[2] : first;
    write_all(STDERR_FILENO, "depconv: unexpected argument " + quoted_text(unexpected) + "\n" +
                                 std::string(usage_line) +
                                 "depconv takes no arguments but --buffered: it converts the file sets named by\n"
                                 "depsiu3ions.inp in the working directory. See depconv --help and man depconv.\n");
    return {usage_status};
}
