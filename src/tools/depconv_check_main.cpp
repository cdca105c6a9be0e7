// depconv-check: run in a depconv working directory (or given one as its only
// argument), it reads the control file and every file set exactly as depconv
// would, writes nothing, and reports on standard output the mismatches that
// depconv passes over in silence and every failure it would stop on.
// Exit status: 0 nothing found, 1 warnings only, 2 depconv would stop,
// 3 the check could not be made (usage, directory).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "run/fp_mode.hpp"
#include "tools/depconv-check/check_run.hpp"
#include "tools/depconv-check/report_text.hpp"

namespace {

constexpr int cannot_check = 3;

constexpr std::string_view usage =
    "usage: depconv-check [directory]\n"
    "Reads the depconv working directory (the current one by default) as depconv would,\n"
    "writes nothing, and reports what depconv would pass over in silence or stop on.\n"
    "Exit status: 0 no findings, 1 warnings only, 2 depconv would stop, 3 no check made.\n";

void write_all(int descriptor, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(descriptor, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        write_all(STDERR_FILENO, usage);
        return cannot_check;
    }
    if (argc == 2) {
        const std::string_view argument = argv[1];
        if (argument == "-h" || argument == "--help") {
            write_all(STDOUT_FILENO, usage);
            return 0;
        }
        if (::chdir(argv[1]) != 0) {
            write_all(STDERR_FILENO, "depconv-check: cannot enter " + std::string(argument) + ": " +
                                         std::strerror(errno) + "\n");
            return cannot_check;
        }
    }
    char* cwd = ::getcwd(nullptr, 0);
    const std::string directory = cwd != nullptr ? cwd : ".";
    std::free(cwd);

    // The arithmetic of the run, as depconv sets it.
    run::set_flush_to_zero_mode();
    const check::report result = check::check_working_directory(directory);
    write_all(STDOUT_FILENO, check::report_text(result));
    return check::exit_status(result);
}
