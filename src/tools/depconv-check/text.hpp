// Text helpers of the report: quoting of labels and names that may hold any
// byte, the file names as an open would see them, numbers and lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_tables.hpp"

namespace check {

// The text in double quotes; a quote, a backslash and every byte outside
// printable ASCII are written as \", \\ and \xNN, so a report line stays one line.
std::string quoted(std::string_view text);
std::string quoted(const run::label& text);

std::string_view view_of(const run::label& text);
// The name a file-set record gives, as opening it resolves it: without its
// leading blanks and its trailing blanks and NULs.
std::string given_name(const run::file_name& name);
std::string given_name(std::string_view name);

std::string decimal(std::int64_t value);
// The shortest decimal form that reads back as the same binary32 value.
std::string shortest(float value);

// "3", "3 and 9", "3, 9 and 12".
std::string listed(const std::vector<std::string>& items);
std::string listed(const std::vector<std::int64_t>& numbers);

// The lines of a captured diagnostic text, without their LFs.
std::vector<std::string> split_lines(std::string_view text);

// True when a text holds nothing but blanks.
bool is_blank(std::string_view text);
// A text of nothing but free-form numbers, the last one possibly cut short
// where the text ends ("1 1.0E" is the start of a depth record).
bool looks_like_numbers(std::string_view text);
// A text whose first value is not a number (" SI1 3P", "13d 1D").
bool looks_like_name(std::string_view text);

}  // namespace check
