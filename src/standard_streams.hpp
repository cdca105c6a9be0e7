// Whole texts to a standard stream, for the programs' answers and messages
// outside the unit table.
#pragma once

#include <string_view>

// Writes all of text to the descriptor, again after an interrupted or short
// write; false (errno set) when the system refuses the rest.
bool write_all(int descriptor, std::string_view text);
