// Text from outside (a file's record, a file name, a command-line argument)
// shown in one line of a message or in a JSON string, whatever bytes it holds;
// the walk over the bytes is recio/units/text_escaping.hpp, which the diagnostics'
// file parts take too.
#pragma once

#include <string>
#include <string_view>

// The text in double quotes; a quote, a backslash and every byte outside
// printable ASCII are written as \", \\ and \xNN, so that the message stays
// one line of plain ASCII.
std::string quoted_text(std::string_view text);

// The text as a JSON string: printable ASCII as it is (a quote and a
// backslash escaped), a line feed as \n, every other byte as \u00XX, so that
// a byte above 127 reads back as the character of the same number and
// decoding the string as Latin-1 gives the bytes again.
std::string json_text(std::string_view text);
