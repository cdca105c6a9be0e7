// The one walk of a parsed format: literals, advances, record ends and one
// call per field (each repetition of rIw is its own field), groups entered
// as often as their count says, and at the end of the format either the end
// of the statement or a new pass from the reversion point (the last
// outermost group with its count afresh, or the first item). Input
// statements (input_editing.cpp), output statements without a plan
// (output_editing.cpp) and the output plan's compiler (output_plan.cpp,
// one pass at a time) all go through it.
//
// The editor decides what each step does:
//   literal(std::string_view text);
//   advance(int columns);                               nX
//   record_end();                                       /
//   bool field(const field_descriptor& descriptor);     false: the statement ends here
//   bool items_left();                                  asked at the end of the format
//   void revert();                                      before each new pass
// The first three return void, or bool where the editor may end the walk
// there (false). Nothing is allocated: the open repeat counts live on the
// call stack, one frame per nesting level.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "recio/formats/format_nodes.hpp"

namespace recio {
namespace format_walk_detail {

// An editor step that returns void always goes on.
template <class Step>
[[gnu::always_inline]] inline bool goes_on(Step&& step) {
    if constexpr (std::is_void_v<decltype(step())>) {
        step();
        return true;
    } else {
        return step();
    }
}

// One literal, advance, record end or field descriptor (all its
// repetitions); false when the editor ended the statement. Groups are the
// callers' business.
template <class Editor>
[[gnu::always_inline]] inline bool edit_node(const format_node& node, Editor& editor) {
    switch (node.type) {
        case format_node::kind::literal: return goes_on([&] { return editor.literal(node.text); });
        case format_node::kind::skip: return goes_on([&] { return editor.advance(node.count); });
        case format_node::kind::record_end: return goes_on([&] { return editor.record_end(); });
        case format_node::kind::field:
            for (int r = 0; r < node.repeat; ++r)
                if (!editor.field(node.field)) return false;
            break;
        case format_node::kind::group_begin:
        case format_node::kind::group_end: break;
    }
    return true;
}

// Walks nodes [first, last); false when the editor ended the statement.
template <class Editor>
bool walk_nodes(const std::vector<format_node>& nodes, int first, int last, Editor& editor) {
    for (int i = first; i < last; ++i) {
        const format_node& node = nodes[static_cast<std::size_t>(i)];
        if (node.type == format_node::kind::group_begin) {
            for (int r = 0; r < node.repeat; ++r)
                if (!walk_nodes(nodes, i + 1, node.partner, editor)) return false;
            i = node.partner;  // past its group_end
        } else if (!edit_node(node, editor)) {
            return false;
        }
    }
    return true;
}

}  // namespace format_walk_detail

// One pass over nodes [first, end of the format), without the end of the
// format's question and reversion; false when the editor ended it.
template <class Editor>
bool walk_pass(const std::vector<format_node>& nodes, int first, Editor& editor) {
    return format_walk_detail::walk_nodes(nodes, first, static_cast<int>(nodes.size()), editor);
}

// Throws std::logic_error when items are left but the part of the format
// that would serve them has no field descriptor (it would never end).
// Format is recio::format (format.hpp, which holds the plan compiled by
// this walk and so comes above it).
template <class Format, class Editor>
void walk_format(const Format& fmt, Editor& editor) {
    const auto& nodes = fmt.nodes();
    const int end = static_cast<int>(nodes.size());
    int first = 0;
    while (format_walk_detail::walk_nodes(nodes, first, end, editor)) {
        if (!editor.items_left()) return;
        first = fmt.reversion_point();
        if (std::none_of(nodes.begin() + first, nodes.end(),
                         [](const format_node& node) { return node.type == format_node::kind::field; }))
            throw std::logic_error("format " + fmt.notation() + " has no field descriptor for the items left");
        editor.revert();
    }
}

}  // namespace recio
