// Walks a parsed format for one statement: literals, advances, record ends
// and one call per field (each repetition of rIw is its own field), groups
// entered as often as their count says, and at the end of the format either
// the end of the statement or a new pass from the reversion point (the last
// outermost group with its count afresh, or the first item).
//
// The editor decides what each step does:
//   void literal(std::string_view text);
//   void advance(int columns);                          nX
//   void record_end();                                  /
//   bool field(const field_descriptor& descriptor);     false: the statement ends here
//   bool items_left();                                  asked at the end of the format
//   void revert();                                      before each new pass
// Nothing is allocated: the open repeat counts live on the call stack, one
// frame per nesting level.
#pragma once

#include <stdexcept>
#include <string>

#include "recio/format.hpp"

namespace recio {
namespace format_walk_detail {

// One literal, advance, record end or field descriptor (all its
// repetitions); false when the editor ended the statement. Groups are the
// callers' business.
template <class Editor>
[[gnu::always_inline]] inline bool edit_node(const format_node& node, Editor& editor) {
    switch (node.type) {
        case format_node::kind::literal:
            editor.literal(node.text);
            break;
        case format_node::kind::skip:
            editor.advance(node.count);
            break;
        case format_node::kind::record_end:
            editor.record_end();
            break;
        case format_node::kind::field:
            for (int r = 0; r < node.repeat; ++r)
                if (!editor.field(node.field)) return false;
            break;
        case format_node::kind::group_begin:
        case format_node::kind::group_end:
            break;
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

inline bool has_field(const std::vector<format_node>& nodes, int first) {
    for (std::size_t i = static_cast<std::size_t>(first); i < nodes.size(); ++i)
        if (nodes[i].type == format_node::kind::field) return true;
    return false;
}

}  // namespace format_walk_detail

// A format without groups (the usual kind) in one loop, without recursion;
// its reversion point is the first item.
template <class Editor>
void walk_flat_format(const format& fmt, Editor& editor) {
    const auto& nodes = fmt.nodes();
    for (;;) {
        for (const format_node& node : nodes)
            if (!format_walk_detail::edit_node(node, editor)) return;
        if (!editor.items_left()) return;
        if (!format_walk_detail::has_field(nodes, 0))
            throw std::logic_error("format " + fmt.notation() + " has no field descriptor for the items left");
        editor.revert();
    }
}

// Throws std::logic_error when items are left but the part of the format
// that would serve them has no field descriptor (it would never end).
template <class Editor>
void walk_format(const format& fmt, Editor& editor) {
    const auto& nodes = fmt.nodes();
    // No group at the outermost level, so none at all.
    if (fmt.reversion_point() == 0 && (nodes.empty() || nodes.front().type != format_node::kind::group_begin)) {
        walk_flat_format(fmt, editor);
        return;
    }
    const int end = static_cast<int>(nodes.size());
    int first = 0;
    while (format_walk_detail::walk_nodes(nodes, first, end, editor)) {
        if (!editor.items_left()) return;
        first = fmt.reversion_point();
        if (!format_walk_detail::has_field(nodes, first))
            throw std::logic_error("format " + fmt.notation() +
                                   " has no field descriptor for the items left");
        editor.revert();
    }
}

}  // namespace recio
