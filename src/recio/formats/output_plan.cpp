// The compiler of output plans: a format's nodes unrolled into steps by the
// format walk, at the columns and extents record_columns gives them, as a
// statement would reach them.
#include "recio/formats/output_plan.hpp"

#include <string_view>

#include "recio/fast/fixed_field_memo.hpp"
#include "recio/formats/format_walker.hpp"
#include "recio/formats/record_columns.hpp"

namespace recio {
namespace {

// An editor of the format walk that, instead of editing a statement, notes
// each literal and field at the column record_columns gives it. Gives up
// (false) beyond the plan's limits.
class plan_builder {
public:
    explicit plan_builder(output_plan& plan) : plan_(plan) {}

    // One pass over nodes [first, end of format) in a fresh record, closed
    // by its format_end step.
    bool pass(const std::vector<format_node>& nodes, int first) {
        columns_.new_record();
        if (!walk_pass(nodes, first, *this)) return false;
        output_step end{output_step::kind::format_end};
        end.extent = static_cast<std::uint32_t>(columns_.extent());
        return add(end);
    }

    bool literal(std::string_view text) {
        if (text.size() > output_plan::column_limit) return false;
        output_step step{output_step::kind::literal};
        step.text_offset = static_cast<std::uint32_t>(plan_.literal_text.size());
        step.text_length = static_cast<std::uint32_t>(text.size());
        plan_.literal_text.append(text);
        return place(step, text.size());
    }
    bool advance(int columns) {
        columns_.advance(static_cast<std::size_t>(columns));
        return columns_.column() <= output_plan::column_limit;
    }
    bool record_end() {
        output_step step{output_step::kind::record_end};
        step.extent = static_cast<std::uint32_t>(columns_.extent());
        columns_.new_record();
        return add(step);
    }
    bool field(const field_descriptor& descriptor) {
        output_step step{output_step::kind::field};
        step.field = descriptor;
        step.renderer = choose_field_renderer(descriptor);
        if (step.renderer == field_renderer::remembered_fixed)
            step.memo_descriptor = fixed_field_memo_descriptor(descriptor.width, descriptor.decimals);
        return place(step, static_cast<std::size_t>(descriptor.width));
    }

private:
    // A literal or field of `width` columns where record_columns puts it,
    // after a blanks step for any columns passed over.
    bool place(output_step step, std::size_t width) {
        const record_columns::placement at = columns_.place(width);
        if (at.end > output_plan::column_limit) return false;
        if (at.start > at.gap_start) {
            output_step gap{output_step::kind::blanks};
            gap.extent = static_cast<std::uint32_t>(at.gap_start);
            gap.column = static_cast<std::uint32_t>(at.start);
            if (!add(gap)) return false;
        }
        step.extent = static_cast<std::uint32_t>(at.gap_start);
        step.column = static_cast<std::uint32_t>(at.start);
        if (at.end > plan_.longest_record) plan_.longest_record = at.end;
        return add(step);
    }

    bool add(const output_step& step) {
        if (plan_.steps.size() >= output_plan::step_limit) return false;
        plan_.steps.push_back(step);
        return true;
    }

    output_plan& plan_;
    record_columns columns_;
};

}  // namespace

output_plan compile_output_plan(const std::vector<format_node>& nodes, int reversion_point) {
    // The reversion pass starts in a fresh record, as the first pass does, so
    // from the first item (no group at the outermost level, or the first
    // item is that group) it is the first pass itself.
    output_plan plan;
    plan_builder builder(plan);
    bool compiled = builder.pass(nodes, 0);
    if (compiled && reversion_point != 0) {
        plan.reversion_start = plan.steps.size();
        compiled = builder.pass(nodes, reversion_point);
    }
    const auto is_field = [](const output_step& step) { return step.type == output_step::kind::field; };
    if (compiled) {
        for (std::size_t i = plan.reversion_start; i < plan.steps.size(); ++i)
            if (is_field(plan.steps[i])) plan.reversion_has_field = true;
        std::size_t fields = 0;
        while (is_field(plan.steps[fields])) ++fields;
        if (plan.steps[fields].type == output_step::kind::format_end) plan.single_record_fields = fields;
    } else {
        plan = output_plan{};
    }
    return plan;
}

}  // namespace recio
