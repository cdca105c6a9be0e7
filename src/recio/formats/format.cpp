// Parser of the format notation. It runs once per format, never per
// statement: statements walk the flat node list it produces.
#include "recio/formats/format.hpp"

#include <cctype>
#include <stdexcept>


namespace recio {
namespace {

// Turns the text of a format into the flat node list by recursive descent. A list is read item by
// item, and each item either appends its nodes or, for a group, calls the list step again one
// level deeper. All steps share one cursor and one node vector, and the first error throws. The
// format constructor at the end runs the parser over its own copy of the notation, then compiles
// the output plan from the result.
class format_parser {
public:
    explicit format_parser(std::string_view text) : text_(text) {}

    std::vector<format_node> parse(int& reversion_point) {
        skip_blanks();
        expect('(');
        parse_list(/*depth=*/0, reversion_point);
        expect(')');
        skip_blanks();
        if (pos_ != text_.size()) fail("text after the closing parenthesis");
        // Moves the nodes out, so a parser object serves one parse.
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

    // Returns '\0' at the end of the text, so callers can compare the result without a bounds
    // check.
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
        skip_blanks();
        long value = 0;
        std::size_t start = pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            value = value * 10 + (text_[pos_] - '0');
            // Tested after each digit: value is at most 1,000,000 before the next multiplication,
            // so neither the long nor the cast to int can overflow.
            if (value > 1'000'000) fail("count too large");
            ++pos_;
        }
        return pos_ == start ? 0 : static_cast<int>(value);
    }

    void parse_list(int depth, int& reversion_point) {
        if (peek() == ')') fail("empty list");
        for (;;) {
            parse_item(depth, reversion_point);
            // back() is valid here because parse_item appends at least one node or throws.
            const bool after_record_end = nodes_.back().type == format_node::kind::record_end;
            char c = peek();
            if (c == ',') {
                ++pos_;
                continue;
            }
            // '/' and literals need no comma, before or after a '/'.
            if (c == '/' || c == '\'' || (after_record_end && c != ')' && c != '\0')) continue;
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
                char ch = text_[pos_++];
                if (ch == '\'') {
                    // A doubled quote stands for one quote: 'it''s' gives it's. Blanks inside a
                    // literal are kept, as this loop reads text_ directly.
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
        // number() gives 0 both for no digits and for a written 0; has_count separates them, so a
        // missing count becomes 1 and a written 0 is rejected.
        bool has_count = std::isdigit(static_cast<unsigned char>(c)) != 0;
        int count = number();
        if (has_count && count < 1) fail("count must be at least 1");
        if (!has_count) count = 1;
        c = peek();
        if (c == '(') {
            ++pos_;
            int begin = static_cast<int>(nodes_.size());
            // Each outermost group overwrites the last one, and nested groups leave it alone:
            // (I3,2(F5.1),(A4)) ends with 4.
            if (depth == 0) reversion_point = begin;
            format_node open(format_node::kind::group_begin);
            open.repeat = count;
            nodes_.push_back(open);
            parse_list(depth + 1, reversion_point);
            expect(')');
            format_node close(format_node::kind::group_end);
            close.partner = begin;
            // Reached by index, since the nested list may have reallocated nodes_. For (2(I3))
            // node 0 gets partner 2 and node 2 gets partner 0.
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
            // Checked before number(), whose 0 for missing digits would look like the valid F5.0.
            if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_])))
                fail("missing decimals");
            node.field.decimals = number();
        }
        nodes_.push_back(node);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<format_node> nodes_;
};

}  // namespace

format::format(std::string_view notation) : notation_(notation) {
    format_parser parser(notation_);
    // reversion_point_ is still 0 from its initializer and stays so when the format has no group.
    nodes_ = parser.parse(reversion_point_);
    plan_ = compile_output_plan(nodes_, reversion_point_);
}

}  // namespace recio
