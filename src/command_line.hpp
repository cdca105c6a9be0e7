// depconv's command line. The run takes one option, --buffered (whole
// groups of records per write); two options answer a question and end at
// once, and anything else is refused before a file is opened, so that a
// mistyped option never leaves an empty control file and listing behind.
#pragma once

#include <optional>

// Exit status of a refused command line.
inline constexpr int usage_status = 2;

// What the command line asks for: an answer given (its exit status), or a
// run, buffered or not.
struct command_line_choice {
    std::optional<int> answered_status;
    bool buffered = false;
};

// With no arguments, or "--buffered" alone: no answer, and the run goes
// ahead (buffered with the option). With "--help" (or "-h")
// or "--version" alone: that text on standard output and exit status 0 (or,
// when standard output cannot be written, depconv's write-failure diagnostic
// and its number). Anything else, an empty argument and "--" included: a
// short usage message on standard error and usage_status. No file is opened,
// created or read in any of these cases.
command_line_choice read_command_line(int argc, const char* const* argv);
