// Records of a file read again through an inspecting unit table, for a
// report that shows the record a reader stopped on, and the test whether a
// file is text at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/depconv-check/findings.hpp"

namespace check {

struct numbered_record {
    std::uint64_t number;  // 1-based
    std::string text;
};

// The first record from number `first` on that holds more than blanks (a
// free-form read passes over the others), or nothing when the file cannot be
// opened or has no such record.
std::optional<numbered_record> first_filled_record(std::string_view name, std::uint64_t first);

// Record `number` of the file `name` (as a file-set record gives it), with
// its text; past_end when the file holds fewer records, record then being
// their count.
record_place place_of_record(std::string_view name, std::uint64_t number);
// The file as a whole.
record_place place_of_file(std::string_view name);
// The end of a file of `records` records.
record_place place_after_last(std::string_view name, std::uint64_t records);

// Where a reader of `name` stopped with failure `status` after reading
// `records` records: past the end for the end of the file, else the last
// record read, the one it could not take.
record_place place_of_stop(std::string_view name, std::uint64_t records, int status);

// A name as a file-set record gives it (blanks around it, "~/"), resolved as
// an open resolves it, for the reads outside the unit table.
std::string resolved_name(std::string_view name);

// What a file is when it is no text file for depconv ("gzip data", "data
// with NUL bytes"), from its first bytes; empty for text, and for a file that
// cannot be read.
std::string binary_kind(std::string_view name);
// The hint that goes with a binary_kind: how to get the text back.
std::string binary_hint(std::string_view kind);

}  // namespace check
