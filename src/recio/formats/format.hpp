// Format notation shared by fixed-field input and output:
//   (item,item,...) with 'literal', rIw, rFw.d, rEw.d, rAw, nX, / and r(list).
// The parser of the notation is the one place that knows it; the output
// plan (output_plan.hpp) is compiled from its nodes.
// A format is parsed once (the run's are members of its record layouts) and
// may serve any number of statements. A malformed format is a
// programming error: the constructor throws std::invalid_argument naming the
// notation and the offending column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recio/formats/format_nodes.hpp"
#include "recio/formats/output_plan.hpp"

namespace recio {

class format {
public:
    explicit format(std::string_view notation);

    const std::vector<format_node>& nodes() const { return nodes_; }
    // Index of the node where the format starts over when items outlast it:
    // the last group at the outermost level, or 0 when there is none.
    int reversion_point() const { return reversion_point_; }
    const std::string& notation() const { return notation_; }
    // The format compiled for output statements, or nullptr when it is too
    // large to unroll (see output_plan).
    const output_plan* compiled_for_output() const { return plan_.steps.empty() ? nullptr : &plan_; }

private:
    std::string notation_;
    std::vector<format_node> nodes_;
    int reversion_point_ = 0;
    output_plan plan_;  // empty when not compiled
};

}  // namespace recio
