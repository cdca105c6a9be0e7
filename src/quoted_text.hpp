// Text from outside (a file's record, a command-line argument) shown in one
// line of a message, whatever bytes it holds.
#pragma once

#include <string>
#include <string_view>

// The text in double quotes; a quote, a backslash and every byte outside
// printable ASCII are written as \", \\ and \xNN, so that the message stays
// one line of plain ASCII.
std::string quoted_text(std::string_view text);
