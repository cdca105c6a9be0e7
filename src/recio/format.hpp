// Format notation shared by fixed-field input and output:
//   (item,item,...) with 'literal', rIw, rFw.d, rEw.d, rAw, nX, / and r(list).
// A format is parsed once (typically into a function-local or namespace-scope
// static) and may serve any number of statements. A malformed format is a
// programming error: the constructor throws std::invalid_argument naming the
// notation and the offending column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace recio {

// One field descriptor: I, F, E or A with its width and decimals.
struct field_descriptor {
    char kind;          // 'I', 'F', 'E' or 'A'
    int width;          // w >= 1
    int decimals = 0;   // d for F and E, 0 otherwise
};

// One node of a parsed format, stored flat. Groups are bracketed by
// group_begin / group_end nodes that point at each other.
struct format_node {
    enum class kind : std::uint8_t { literal, field, skip, record_end, group_begin, group_end };
    explicit format_node(kind t) : type(t) {}
    kind type;
    int repeat = 1;             // field: r; group_begin: r
    field_descriptor field{};   // field only
    int count = 0;              // skip: n
    std::string text;           // literal only
    int partner = -1;           // group_begin <-> group_end index
};

class format {
public:
    explicit format(std::string_view notation);

    const std::vector<format_node>& nodes() const { return nodes_; }
    // Index of the node where the format starts over when items outlast it:
    // the last group at the outermost level, or 0 when there is none.
    int reversion_point() const { return reversion_point_; }
    const std::string& notation() const { return notation_; }

private:
    std::string notation_;
    std::vector<format_node> nodes_;
    int reversion_point_ = 0;
};

}  // namespace recio
