// depconv-check: run in a depconv working directory (or given one as its
// argument), it reads the control file and every file set exactly as depconv
// would, writes nothing, and reports on standard output the mismatches that
// depconv passes over in silence and every failure it would stop on, as
// text or (--json) as JSON.
// Exit status: 0 nothing found, 1 warnings only, 2 depconv would stop,
// 3 the check could not be made (usage, directory, standard output).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "quoted_text.hpp"
#include "run/fp_mode.hpp"
#include "standard_streams.hpp"
#include "tools/depconv-check/check_run.hpp"
#include "tools/depconv-check/report_text.hpp"
#include "version.hpp"

namespace {

constexpr int cannot_check = 3;

constexpr std::string_view usage_line = "usage: depconv-check [--json] [directory] | --help | --version\n";

constexpr std::string_view help_text =
    "usage: depconv-check [--json] [directory] | --help | --version\n"
    "Reads the depconv working directory (the current one by default) as depconv would,\n"
    "writes nothing, and reports what depconv would pass over in silence or stop on,\n"
    "naming the file and the record of every finding.\n"
    "  --json      the report as one JSON object (man depconv-check gives its members)\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n"
    "  --          ends the options: the next argument is the directory\n"
    "Exit status: 0 no findings, 1 warnings only, 2 depconv would stop, 3 no check made.\n";

// Standard output is the report's only way out: a report that cannot be
// written whole is no check made.
int write_report(std::string_view text, int status) {
    if (write_all(STDOUT_FILENO, text)) return status;
    const int error = errno;
    write_all(STDERR_FILENO,
              std::string("depconv-check: cannot write to standard output: ") + std::strerror(error) + "\n");
    return cannot_check;
}

int usage_error(std::string_view message) {
    write_all(STDERR_FILENO, "depconv-check: " + std::string(message) + "\n" + std::string(usage_line));
    return cannot_check;
}

struct arguments {
    bool json = false;
    std::optional<std::string> directory;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h"))
        return write_report(help_text, 0);
    if (argc == 2 && std::string_view(argv[1]) == "--version") return write_report(version_text("depconv-check"), 0);

    arguments given;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!options_ended && argument == "--") {
            options_ended = true;
        } else if (!options_ended && argument == "--json") {
            if (given.json) return usage_error("--json given twice");
            given.json = true;
        } else if (!options_ended && argument.size() > 1 && argument[0] == '-') {
            return usage_error(
                "unexpected option " + quoted_text(argument) +
                (argument == "--help" || argument == "-h" || argument == "--version" ? " (it goes alone)" : ""));
        } else if (given.directory) {
            return usage_error("one directory at most, not also " + quoted_text(argument));
        } else if (argument.empty()) {
            return usage_error("an empty directory name");
        } else {
            given.directory = std::string(argument);
        }
    }

    if (given.directory && ::chdir(given.directory->c_str()) != 0) {
        const int error = errno;
        write_all(STDERR_FILENO,
                  "depconv-check: cannot enter " + quoted_text(*given.directory) + ": " + std::strerror(error) + "\n");
        return cannot_check;
    }
    char* cwd = ::getcwd(nullptr, 0);
    const std::string directory = cwd != nullptr ? cwd : ".";
    std::free(cwd);

    // The arithmetic of the run, as depconv sets it.
    run::set_flush_to_zero_mode();
    const check::report result = check::check_working_directory(directory);
    return write_report(given.json ? check::report_json(result) : check::report_text(result),
                        check::exit_status(result));
}
