// Records of a file read again through an inspecting unit table, for a
// report that shows the record a reader stopped on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace check {

struct numbered_record {
    std::uint64_t number;  // 1-based
    std::string text;
};

// The first record from number `first` on that holds more than blanks (a
// free-form read passes over the others), or nothing when the file cannot be
// opened or has no such record.
std::optional<numbered_record> first_filled_record(std::string_view name, std::uint64_t first);

}  // namespace check
