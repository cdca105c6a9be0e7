// The compiler of output plans: a format's nodes unrolled into steps,
// following the record's column and extent as a statement would.
#include "recio/output_plan.hpp"

#include "recio/fast/fixed_field_memo.hpp"
#include "recio/format.hpp"

namespace recio {
namespace {

// Unrolls parsed nodes into an output plan, following the record's column
// and extent as a statement would. Gives up (false) beyond the plan's limits.
class plan_builder {
public:
    // Both arguments are kept by reference, so the nodes and the plan must outlive the builder.
    // Successive passes append to the same plan.
    plan_builder(const std::vector<format_node>& nodes, output_plan& plan) : nodes_(nodes), plan_(plan) {}

    // One pass over nodes [first, end of format) in a fresh record, closed
    // by its format_end step.
    bool pass(int first) {
        // The plan is not cleared here, so a second pass adds its steps behind the first one's
        // format_end.
        column_ = extent_ = 0;
        if (!unroll(first, static_cast<int>(nodes_.size()))) return false;
        output_step end{output_step::kind::format_end};
        // The extent, not the column, ends the record, so a trailing skip adds no blanks: I5,3X
        // leaves column 8 but extent 5.
        end.extent = static_cast<std::uint32_t>(extent_);
        return add(end);
    }

private:
    // Handles the nodes in [first, last) and calls itself for group bodies. On false the plan
    // keeps the steps added so far, and compile_output_plan discards them.
    bool unroll(int first, int last) {
        for (int i = first; i < last; ++i) {
            const format_node& node = nodes_[static_cast<std::size_t>(i)];
            switch (node.type) {
                case format_node::kind::group_begin:
                    // Each round continues at the column the last one reached, so the copies
                    // differ: 2(I5,2X) puts its fields at columns 0 and 7.
                    for (int r = 0; r < node.repeat; ++r)
                        if (!unroll(i + 1, node.partner)) return false;
                    i = node.partner;  // past its group_end
                    break;
                case format_node::kind::group_end:
                    break;
                case format_node::kind::literal: {
                    output_step step{output_step::kind::literal};
                    // Text is addressed by offset because literal_text may reallocate as it grows.
                    // A literal in a repeated group is appended again in each round.
                    step.text_offset = static_cast<std::uint32_t>(plan_.literal_text.size());
                    step.text_length = static_cast<std::uint32_t>(node.text.size());
                    if (node.text.size() > output_plan::column_limit) return false;
                    plan_.literal_text.append(node.text);
                    if (!place(step, node.text.size())) return false;
                    break;
                }
                case format_node::kind::skip:
                    // Only the column moves. Blanks appear once place() puts something behind the
                    // skip.
                    column_ += static_cast<std::size_t>(node.count);
                    if (column_ > output_plan::column_limit) return false;
                    break;
                case format_node::kind::record_end: {
                    output_step step{output_step::kind::record_end};
                    step.extent = static_cast<std::uint32_t>(extent_);
                    if (!add(step)) return false;
                    // Column and extent restart together, so a skip pending at the end of a record
                    // does not carry into the next.
                    column_ = extent_ = 0;
                    break;
                }
                case format_node::kind::field: {
                    output_step step{field_step_kind(node.field.kind)};
                    step.field = node.field;
                    choose_renderer(step);
                    // place() takes its step by value, so each repeat gets its own position: 3I5
                    // gives columns 0, 5 and 10.
                    for (int r = 0; r < node.repeat; ++r)
                        if (!place(step, static_cast<std::size_t>(node.field.width))) return false;
                    break;
                }
            }
        }
        return true;
    }

    // Needs step.type and step.field already set. The choice depends on the descriptor alone, so
    // it is made once for all repeats.
    static void choose_renderer(output_step& step) {
        using renderer = output_step::field_renderer;
        const int width = step.field.width;
        const int decimals = step.field.decimals;
        switch (step.type) {
            case output_step::kind::integer_field:
                step.renderer = renderer::integer;
                break;
            case output_step::kind::fixed_field:
                // A memo descriptor of 0 means this width and decimals have no memo, and the plain
                // fixed renderer is used.
                step.memo_descriptor = fixed_field_memo_descriptor(width, decimals);
                step.renderer = step.memo_descriptor != 0 ? renderer::remembered_fixed : renderer::fixed;
                break;
            case output_step::kind::exponent_field:
                // E12.5 takes the five-digit renderer, while E11.5 and E12.4 take the general one.
                if (decimals == 5 && width >= 12 && width <= 32)
                    step.renderer = renderer::five_digit_exponent;
                else
                    step.renderer = renderer::exponent;
                break;
            default:
                step.renderer = renderer::character;
                break;
        }
    }

    static output_step::kind field_step_kind(char descriptor) {
        switch (descriptor) {
            case 'I': return output_step::kind::integer_field;
            case 'F': return output_step::kind::fixed_field;
            case 'E': return output_step::kind::exponent_field;
            default: return output_step::kind::character_field;
        }
    }

    // A literal or field of `width` columns at the current column.
    bool place(output_step step, std::size_t width) {
        if (column_ > extent_) {
            output_step gap{output_step::kind::blanks};
            gap.extent = static_cast<std::uint32_t>(extent_);
            gap.column = static_cast<std::uint32_t>(column_);
            if (!add(gap)) return false;
        }
        // The gap leaves extent_ alone, so this is the record's length before the blanks too. In
        // I5,2X,I5 the second field has extent 5 and column 7.
        step.extent = static_cast<std::uint32_t>(extent_);
        step.column = static_cast<std::uint32_t>(column_);
        column_ += width;
        extent_ = column_;
        if (column_ > output_plan::column_limit) return false;
        if (extent_ > plan_.longest_record) plan_.longest_record = extent_;
        return add(step);
    }

    bool add(const output_step& step) {
        if (plan_.steps.size() >= output_plan::step_limit) return false;
        plan_.steps.push_back(step);
        return true;
    }

    const std::vector<format_node>& nodes_;
    output_plan& plan_;
    // Where the next item goes, counted from 0.
    std::size_t column_ = 0;
    // End of the last literal or field placed in this record. A skip puts column_ ahead of it.
    std::size_t extent_ = 0;
};

}  // namespace

output_plan compile_output_plan(const std::vector<format_node>& nodes, int reversion_point) {
    // The reversion pass starts in a fresh record, as the first pass does, so
    // from the first item (no group at the outermost level, or the first
    // item is that group) it is the first pass itself.
    output_plan plan;
    plan_builder builder(nodes, plan);
    bool compiled = builder.pass(0);
    if (compiled && reversion_point != 0) {
        // Set before the second pass, so it indexes the first step of that pass.
        plan.reversion_start = plan.steps.size();
        compiled = builder.pass(reversion_point);
    }
    const auto is_field = [](const output_step& step) {
        switch (step.type) {
            case output_step::kind::integer_field:
            case output_step::kind::fixed_field:
            case output_step::kind::exponent_field:
            case output_step::kind::character_field: return true;
            default: return false;
        }
    };
    if (compiled) {
        for (std::size_t i = plan.reversion_start; i < plan.steps.size(); ++i)
            if (is_field(plan.steps[i])) plan.reversion_has_field = true;
        // The scan needs no bounds check, since a compiled plan contains a format_end, which is
        // not a field.
        std::size_t fields = 0;
        while (is_field(plan.steps[fields])) ++fields;
        // Holds only for fields that follow each other without gap, literal or record end: I5,F8.2
        // gives 2, but I5,1X,F8.2 stops at its blanks step.
        if (plan.steps[fields].type == output_step::kind::format_end) plan.single_record_fields = fields;
    } else {
        // Drops the partial steps and text. An empty step list marks a format that was not
        // compiled, as a compiled one has at least its format_end.
        plan = output_plan{};
    }
    return plan;
}

}  // namespace recio
