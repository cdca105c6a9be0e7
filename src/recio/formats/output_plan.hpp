// The output plan: a format compiled for output statements, every group and
// repeat count unrolled, each literal and field at a column fixed in
// advance. Compiled once per format from the parser's nodes
// (compile_output_plan, output_plan.cpp); the output editor replays it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recio/formats/field_descriptor.hpp"
#include "recio/formats/field_renderers.hpp"

namespace recio {

struct format_node;  // recio/formats/format_nodes.hpp

// One step of a format compiled for output statements: a literal or a field
// at a column fixed in advance, the end of a record, or the end of the
// format. Columns are counted from 0 at the start of the record.
struct output_step {
    enum class kind : std::uint8_t {
        blanks,  // the columns an advance passed over, before a literal or field
        literal,
        field,  // of any descriptor: its renderer says which
        record_end,
        format_end
    };
    kind type;
    // The record's length before this step; a record end, the end of the
    // format and a field that gets no item emit a record of this length.
    // Blanks: the first column passed over.
    std::uint32_t extent = 0;
    // Literal and field: the first column of the text (extent plus the
    // columns of any advances since the last literal or field, which a
    // blanks step before it fills). Blanks: the first column after the gap.
    std::uint32_t column = 0;
    field_descriptor field{};  // fields only
    // Fixed fields: fixed_field_memo_descriptor(width, decimals), worked out
    // once for every statement; 0 when the memo does not take the field.
    std::uint64_t memo_descriptor = 0;
    // Fields: the renderer choose_field_renderer gives the descriptor, asked
    // once when the plan is made, so that a statement calls it without a
    // dispatch on the descriptor.
    field_renderer renderer = field_renderer::integer;
    std::uint32_t text_offset = 0;  // literal: its characters in the plan's literal text
    std::uint32_t text_length = 0;
};

// A format with every group and every repeat count unrolled into a list of
// steps. Within a record the column of every literal and field follows from
// the format alone (an advance moves by a fixed count, a literal or field
// by its width, and a record always starts at column 0), so a statement
// only renders its fields where the plan says. The first pass is the whole
// format; the reversion pass, taken for each later pass, starts at the
// reversion point in a fresh record.
struct output_plan {
    std::vector<output_step> steps;    // the first pass, then the reversion pass
    std::size_t reversion_start = 0;   // 0 when both passes are the same
    bool reversion_has_field = false;  // can a new pass take an item at all?
    // When the first pass is nothing but fields in one record: their number,
    // else none. A statement with exactly this many items fills every field
    // and ends with the format.
    std::size_t single_record_fields = none;
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t longest_record = 0;  // the most columns any record reaches
    std::string literal_text;        // the literals' characters, one after another

    // Formats that would unroll into more steps or wider records are walked
    // node by node instead.
    static constexpr std::size_t step_limit = 1024;
    static constexpr std::size_t column_limit = 4096;
};

// The plan of the nodes, whose outermost last group starts at
// reversion_point (0: none); an empty plan (no steps) for a format beyond
// the plan's limits.
output_plan compile_output_plan(const std::vector<format_node>& nodes, int reversion_point);

}  // namespace recio
