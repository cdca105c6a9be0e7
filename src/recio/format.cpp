// Parser of the format notation. It runs once per format, never per
// statement: statements walk the flat node list it produces.
#include "recio/format.hpp"

#include <cctype>
#include <stdexcept>

#include "recio/fast/fixed_field_memo.hpp"

namespace recio {
namespace {

// Recursive descent with a single cursor, pos_: parse takes the outer parentheses, parse_list the
// separators, and parse_item one item, calling parse_list again for a group. The nodes are
// appended in text order, so nesting survives only in the partner indices of group_begin and
// group_end. The first error ends the parse by throwing from fail.
class format_parser {
public:
    explicit format_parser(std::string_view text) : text_(text) {}

    // Sets reversion_point only when a group stands at the outermost level; otherwise the caller's
    // value stays. Good for one call, since the nodes are moved out at the end.
    std::vector<format_node> parse(int& reversion_point) {
        skip_blanks();
        expect('(');
        parse_list(/*depth=*/0, reversion_point);
        expect(')');
        skip_blanks();
        if (pos_ != text_.size()) fail("text after the closing parenthesis");
        return std::move(nodes_);
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw std::invalid_argument("malformed format " + std::string(text_) + " at column " +
                                    std::to_string(pos_ + 1) + ": " + what);
    }

    void skip_blanks() {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    }

    // Moves the cursor past blanks, then looks without consuming. The '\0' given at the end of the
    // text matches no separator or descriptor, so a format cut short ends in one of the fail
    // calls.
    char peek() {
        skip_blanks();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }

    void expect(char c) {
        if (peek() != c) fail(c == ')' ? "expected ')'" : c == '(' ? "expected '('" : "unexpected character");
        ++pos_;
    }

    // A count of at least 1, or 0 when no digits stand here.
    int number() {
        // Blanks may stand before the digits but not among them: "1 0X" gives 1 and leaves the "0"
        // to be refused as a descriptor. A written zero also returns 0, so a caller that must tell
        // it from no digits looks at the first character itself.
        skip_blanks();
        long value = 0;
        std::size_t start = pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            value = value * 10 + (text_[pos_] - '0');
            // Tested after each digit, so value is at most 1,000,000 before the next
            // multiplication and cannot overflow a long.
            if (value > 1'000'000) fail("count too large");
            ++pos_;
        }
        return pos_ == start ? 0 : static_cast<int>(value);
    }

    void parse_list(int depth, int& reversion_point) {
        if (peek() == ')') fail("empty list");
        for (;;) {
            parse_item(depth, reversion_point);
            // parse_item either throws or appends a node, so back() is valid here. In "(I5/F8.3)"
            // the '/' after I5 continues the loop without a comma, and the record_end node then
            // lets F8.3 follow without one.
            const bool after_record_end = nodes_.back().type == format_node::kind::record_end;
            char c = peek();
            if (c == ',') {
                ++pos_;
                continue;
            }
            // '/' and literals need no comma, before or after a '/'.
            if (c == '/' || c == '\'' || (after_record_end && c != ')' && c != '\0')) continue;
            // The closing parenthesis is left for the caller's expect, which also reports any
            // other character found here.
            return;
        }
    }

    void parse_item(int depth, int& reversion_point) {
        char c = peek();
        if (c == '\'') {
            ++pos_;
            format_node node(format_node::kind::literal);
            for (;;) {
                if (pos_ >= text_.size()) fail("unterminated literal");
                // Read directly rather than through peek, because blanks inside a literal belong
                // to its text. A doubled quote stands for one: 'don''t' gives don't.
                char ch = text_[pos_++];
                if (ch == '\'') {
                    if (pos_ < text_.size() && text_[pos_] == '\'') {
                        node.text.push_back('\'');
                        ++pos_;
                        continue;
                    }
                    break;
                }
                node.text.push_back(ch);
            }
            nodes_.push_back(std::move(node));
            return;
        }
        if (c == '/') {
            ++pos_;
            nodes_.push_back(format_node(format_node::kind::record_end));
            return;
        }
        // Remembered before number() runs, so that "0I5" is refused while "I5" gets a count of 1.
        // A count before a '/' or a literal is refused further down as an unknown descriptor.
        bool has_count = std::isdigit(static_cast<unsigned char>(c)) != 0;
        int count = number();
        if (has_count && count < 1) fail("count must be at least 1");
        if (!has_count) count = 1;
        c = peek();
        if (c == '(') {
            ++pos_;
            // Kept as an index, not a reference, since nodes_ may reallocate while the group's
            // contents are parsed.
            int begin = static_cast<int>(nodes_.size());
            // Each outermost group overwrites the last, so the final one wins:
            // "(I5,2(F8.3),3(E12.5))" has its groups at nodes 1 and 4 and ends with 4. That node
            // carries the repeat count, so reversion repeats the group too.
            if (depth == 0) reversion_point = begin;
            format_node open(format_node::kind::group_begin);
            open.repeat = count;
            nodes_.push_back(open);
            parse_list(depth + 1, reversion_point);
            expect(')');
            format_node close(format_node::kind::group_end);
            close.partner = begin;
            // The two ends point at each other: "(2(I3))" gives group_begin 0 with partner 2, the
            // field at 1, and group_end 2 with partner 0.
            nodes_[begin].partner = static_cast<int>(nodes_.size());
            nodes_.push_back(close);
            return;
        }
        char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ++pos_;
        if (upper == 'X') {
            if (!has_count) fail("X needs a count");
            format_node node(format_node::kind::skip);
            node.count = count;
            nodes_.push_back(node);
            return;
        }
        if (upper != 'I' && upper != 'F' && upper != 'E' && upper != 'A') fail("unknown descriptor");
        format_node node(format_node::kind::field);
        node.repeat = count;
        node.field.kind = upper;
        node.field.width = number();
        if (node.field.width < 1) fail("field width must be at least 1");
        if (upper == 'F' || upper == 'E') {
            if (peek() != '.') fail("F and E need .d");
            ++pos_;
            skip_blanks();
            // Checked here because number() returns 0 both for missing digits and for the valid
            // "F8.0".
            if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_])))
                fail("missing decimals");
            node.field.decimals = number();
        }
        nodes_.push_back(node);
    }

    // A view only: the text must outlive the parser.
    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<format_node> nodes_;
};

// Unrolls parsed nodes into an output plan, following the record's column
// and extent as a statement would. Gives up (false) beyond the plan's limits.
class plan_builder {
public:
    plan_builder(const std::vector<format_node>& nodes, output_plan& plan) : nodes_(nodes), plan_(plan) {}

    // One pass over nodes [first, end of format) in a fresh record, closed
    // by its format_end step.
    bool pass(int first) {
        // The plan's steps are appended, not replaced, so a second pass adds its steps after those
        // of the first.
        column_ = extent_ = 0;
        if (!unroll(first, static_cast<int>(nodes_.size()))) return false;
        output_step end{output_step::kind::format_end};
        end.extent = static_cast<std::uint32_t>(extent_);
        return add(end);
    }

private:
    bool unroll(int first, int last) {
        for (int i = first; i < last; ++i) {
            const format_node& node = nodes_[static_cast<std::size_t>(i)];
            switch (node.type) {
                case format_node::kind::group_begin:
                    // The contents are unrolled once per repeat. Even a huge count stops early,
                    // because each turn adds a step or moves the column, and both are limited.
                    for (int r = 0; r < node.repeat; ++r)
                        if (!unroll(i + 1, node.partner)) return false;
                    i = node.partner;  // past its group_end
                    break;
                case format_node::kind::group_end:
                    break;
                case format_node::kind::literal: {
                    output_step step{output_step::kind::literal};
                    // The texts of all literals share one string, and a step finds its own by
                    // offset and length. A literal in a repeated group is appended again on each
                    // turn.
                    step.text_offset = static_cast<std::uint32_t>(plan_.literal_text.size());
                    step.text_length = static_cast<std::uint32_t>(node.text.size());
                    if (node.text.size() > output_plan::column_limit) return false;
                    plan_.literal_text.append(node.text);
                    if (!place(step, node.text.size())) return false;
                    break;
                }
                case format_node::kind::skip:
                    // Only the column moves. The blanks become a step when a later item is placed,
                    // so a skip at the end of a record leaves its extent unchanged.
                    column_ += static_cast<std::size_t>(node.count);
                    if (column_ > output_plan::column_limit) return false;
                    break;
                case format_node::kind::record_end: {
                    output_step step{output_step::kind::record_end};
                    // Taken before the reset below, since it is the extent of the record being
                    // closed.
                    step.extent = static_cast<std::uint32_t>(extent_);
                    if (!add(step)) return false;
                    column_ = extent_ = 0;
                    break;
                }
                case format_node::kind::field: {
                    output_step step{field_step_kind(node.field.kind)};
                    step.field = node.field;
                    // Chosen once for all repeats; place takes the step by value, so each repeat
                    // still gets its own column.
                    choose_renderer(step);
                    for (int r = 0; r < node.repeat; ++r)
                        if (!place(step, static_cast<std::size_t>(node.field.width))) return false;
                    break;
                }
            }
        }
        return true;
    }

    static void choose_renderer(output_step& step) {
        using renderer = output_step::field_renderer;
        const int width = step.field.width;
        const int decimals = step.field.decimals;
        switch (step.type) {
            case output_step::kind::integer_field:
                step.renderer = renderer::integer;
                break;
            case output_step::kind::fixed_field:
                // A descriptor of 0 means the memo does not take this width and number of
                // decimals, and the field goes to the plain renderer.
                step.memo_descriptor = fixed_field_memo_descriptor(width, decimals);
                step.renderer = step.memo_descriptor != 0 ? renderer::remembered_fixed : renderer::fixed;
                break;
            case output_step::kind::exponent_field:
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
        // In "(I5,3X,I5)" the second field finds column 8 and extent 5, so a blanks step from 5 to
        // 8 goes first. The field's own step keeps extent 5, the value before the gap, and both
        // then become 13.
        if (column_ > extent_) {
            output_step gap{output_step::kind::blanks};
            gap.extent = static_cast<std::uint32_t>(extent_);
            gap.column = static_cast<std::uint32_t>(column_);
            if (!add(gap)) return false;
        }
        step.extent = static_cast<std::uint32_t>(extent_);
        step.column = static_cast<std::uint32_t>(column_);
        column_ += width;
        extent_ = column_;
        if (column_ > output_plan::column_limit) return false;
        if (extent_ > plan_.longest_record) plan_.longest_record = extent_;
        return add(step);
    }

    bool add(const output_step& step) {
        // A refusal here, as at the column limit, travels up through unroll and pass, and the
        // constructor then drops the whole plan.
        if (plan_.steps.size() >= output_plan::step_limit) return false;
        plan_.steps.push_back(step);
        return true;
    }

    const std::vector<format_node>& nodes_;
    output_plan& plan_;
    // Where the next item goes, from 0. It runs ahead of extent_ after a skip and is never behind
    // it.
    std::size_t column_ = 0;
    // The end of the last literal or field placed in the current record.
    std::size_t extent_ = 0;
};

}  // namespace

format::format(std::string_view notation) : notation_(notation) {
    format_parser parser(notation_);
    nodes_ = parser.parse(reversion_point_);

    // The reversion pass starts in a fresh record, as the first pass does, so
    // from the first item (no group at the outermost level, or the first
    // item is that group) it is the first pass itself.
    plan_builder builder(nodes_, plan_);
    bool compiled = builder.pass(0);
    if (compiled && reversion_point_ != 0) {
        // Set before the second pass, so that it is the index of that pass's first step.
        plan_.reversion_start = plan_.steps.size();
        compiled = builder.pass(reversion_point_);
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
        // Looks only at the steps a reversion would run; with no field among them, going round
        // again would take no item.
        for (std::size_t i = plan_.reversion_start; i < plan_.steps.size(); ++i)
            if (is_field(plan_.steps[i])) plan_.reversion_has_field = true;
        // Counts the leading fields. The loop needs no bound because the first pass closes with
        // format_end, which is not a field. "(3I5,2X)" gives 3, as the trailing skip adds no step,
        // while "(I5,2X,I5)" stops at its blanks step and sets nothing.
        std::size_t fields = 0;
        while (is_field(plan_.steps[fields])) ++fields;
        if (plan_.steps[fields].type == output_step::kind::format_end) plan_.single_record_fields = fields;
    } else {
        // Clears the steps and literal text gathered before the limit was met, so no partial plan
        // remains; nodes_ still describes the whole format.
        plan_ = output_plan{};
    }
}

}  // namespace recio
