// recio-probe: drives the unit table from its arguments, one command per
// argument, so that tests can watch the record I/O layer as a real process:
// its exit status, its standard streams and the files it leaves.
//
//   open <unit> old|unknown <name>   the name is the rest of the argument, blanks kept
//   close <unit>
//   write <unit> <text>              the text is the rest of the argument
//   write_bytes <unit> <count> <c>   one record of <count> copies of the character <c>
//   read <unit>                      the record read goes to the default output unit
//   read_length <unit>               its length (decimal) goes to the default output unit
//   fail <number> <unit>
//   capacity <name> <value> <limit> <unit>
//   report <number> <unit>
//   stop
//   remove_working_directory         chdir into a new subdirectory and remove it
//   drop_privileges                  as root: become nobody (uid and gid 65534)
//   limit_memory <bytes>             RLIMIT_AS
//
// Without a stop or failure the probe ends with exit status 0 after the last command.
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "recio/units/units.hpp"
#include "support/accelerator_switch.hpp"

namespace {

// Splits off the first blank-separated word; rest gets what follows the one
// blank after it.
std::string_view next_word(std::string_view& rest) {
    const std::size_t blank = rest.find(' ');
    std::string_view word = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
    return word;
}

int to_int(std::string_view word) { return std::atoi(std::string(word).c_str()); }

[[noreturn]] void usage(std::string_view command) {
    std::fprintf(stderr, "recio-probe: bad command '%.*s'\n", static_cast<int>(command.size()), command.data());
    std::exit(125);
}

void run_command(recio::unit_table& units, std::string_view command) {
    std::string_view rest = command;
    const std::string_view verb = next_word(rest);
    if (verb == "open") {
        const int unit = to_int(next_word(rest));
        const std::string_view status = next_word(rest);
        if (status != "old" && status != "unknown") usage(command);
        units.open_unit(unit, rest, status == "old" ? recio::open_status::old : recio::open_status::unknown);
    } else if (verb == "close") {
        units.close_unit(to_int(next_word(rest)));
    } else if (verb == "write") {
        const int unit = to_int(next_word(rest));
        units.write_record(unit, rest);
    } else if (verb == "write_bytes") {
        const int unit = to_int(next_word(rest));
        const long count = std::atol(std::string(next_word(rest)).c_str());
        if (rest.empty()) usage(command);
        units.write_record(unit, std::string(static_cast<std::size_t>(count), rest[0]));
    } else if (verb == "read") {
        const int unit = to_int(next_word(rest));
        const std::string record(units.read_record(unit));
        units.write_record(recio::default_output_unit, record);
    } else if (verb == "read_length") {
        const int unit = to_int(next_word(rest));
        const std::size_t length = units.read_record(unit).size();
        units.write_record(recio::default_output_unit, std::to_string(length));
    } else if (verb == "fail") {
        const int number = to_int(next_word(rest));
        units.fail_run(number, to_int(next_word(rest)));
    } else if (verb == "capacity") {
        const std::string name(next_word(rest));
        const int value = to_int(next_word(rest));
        const int limit = to_int(next_word(rest));
        units.fail_capacity(name, value, limit, to_int(next_word(rest)));
    } else if (verb == "report") {
        const int number = to_int(next_word(rest));
        units.report_error(number, to_int(next_word(rest)));
    } else if (verb == "stop") {
        std::exit(units.stop_run());
    } else if (verb == "remove_working_directory") {
        if (::mkdir("gone", 0700) != 0 || ::chdir("gone") != 0 || ::rmdir("../gone") != 0) {
            std::perror("recio-probe: remove_working_directory");
            std::exit(125);
        }
    } else if (verb == "drop_privileges") {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            std::perror("recio-probe: drop_privileges");
            std::exit(125);
        }
    } else if (verb == "limit_memory") {
#if defined(RLIMIT_AS)
        const rlim_t bytes = std::strtoull(std::string(next_word(rest)).c_str(), nullptr, 10);
        const struct rlimit limit { bytes, bytes };
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            std::perror("recio-probe: limit_memory");
            std::exit(125);
        }
#else
        std::fputs("recio-probe: limit_memory: no address-space limit (RLIMIT_AS) on this system\n", stderr);
        std::exit(125);
#endif
    } else {
        usage(command);
    }
}

}  // namespace

int main(int argc, char** argv) {
    recio::unit_table units(test_support::switched_options());
    try {
        for (int i = 1; i < argc; ++i) run_command(units, argv[i]);
    } catch (const recio::run_stopped& stop) {
        return stop.status;
    }
    return 0;
}
