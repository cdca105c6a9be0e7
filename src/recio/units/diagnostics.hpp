// The message table and the form of every diagnostic on standard error:
//   depconv: <platform error text>                       (only with an OS error)
//   depconv: severe (29): file not found, unit 2, file /abs/name
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace recio {

inline constexpr std::string_view diagnostic_tag = "depconv";

// Failure numbers of the message table; each is also the exit status.
namespace failure {
inline constexpr int permission_denied = 9;
inline constexpr int end_of_file = 24;
inline constexpr int close_error = 28;
inline constexpr int file_not_found = 29;
inline constexpr int open_failure = 30;
inline constexpr int write_error = 38;
inline constexpr int read_error = 39;
inline constexpr int no_such_device = 42;
inline constexpr int file_name_error = 43;
inline constexpr int write_to_read_only = 47;
inline constexpr int free_form_syntax = 59;
inline constexpr int type_mismatch = 61;
inline constexpr int output_conversion = 63;  // the one non-fatal diagnostic
inline constexpr int input_conversion = 64;
inline constexpr int capacity_exceeded = 67;
inline constexpr int already_connected = 68;  // one file written through two connections
inline constexpr int file_in_use = 69;        // another run holds the lock of a file to be written
inline constexpr int out_of_memory = 98;
inline constexpr int cannot_stat = 108;
inline constexpr int working_directory = 121;
}  // namespace failure

// What fills the message's placeholders. An empty file_part prints as
// "Unknown" in double quotes; a file part's control bytes (a line feed in a
// working directory's name) print as \xNN (recio/units/text_escaping.hpp).
// os_error 0 means no OS error line. The capacity fields are used by number
// 67 only, other_unit by number 68 (the unit the file is already connected
// to, shown before the unit being opened).
struct diagnostic {
    int number;
    int unit;
    std::string_view file_part;
    int os_error = 0;
    std::string_view count_name = {};
    int count_value = 0;
    int count_limit = 0;
    int other_unit = 0;
};

// One entry of the message table. "%d" and "%s" are filled in order: for
// every message the unit and the file part; number 67 first takes the count
// name, its value and its limit, number 68 the unit the file is already
// connected to.
struct message {
    int number;
    std::string_view severity;
    std::string_view text;
};

// The message table, in increasing order of number: the one list of the
// program's diagnostics, which the manual and the README repeat.
std::span<const message> message_table();

// True for every number of the message table.
bool is_known_failure(int number);

// The full text of a diagnostic: the OS error line (when os_error != 0) and
// the diagnostic line, each ending in LF.
std::string diagnostic_text(const diagnostic& d);

// Writes diagnostic_text(d) to standard error in one write. Allocates
// nothing, so that it also reports an allocation that failed.
void print_diagnostic(const diagnostic& d);

}  // namespace recio
