// The nodes of a parsed format (format.hpp), as the format walk
// (format_walker.hpp) and the output plan's compiler take them.
#pragma once

#include <cstdint>
#include <string>

#include "recio/formats/field_descriptor.hpp"

namespace recio {

// One node of a parsed format, stored flat. Groups are bracketed by
// group_begin / group_end nodes that point at each other.
struct format_node {
    enum class kind : std::uint8_t { literal, field, skip, record_end, group_begin, group_end };
    explicit format_node(kind t) : type(t) {}
    kind type;
    int repeat = 1;            // field: r; group_begin: r
    field_descriptor field{};  // field only
    int count = 0;             // skip: n
    std::string text;          // literal only
    int partner = -1;          // group_begin <-> group_end index
};

}  // namespace recio
