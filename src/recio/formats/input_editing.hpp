// Fixed-field input: one statement reads one record (and one more each time
// the items outlast the format) into the items.
#pragma once

#include <initializer_list>
#include <span>

#include "recio/formats/format.hpp"
#include "recio/units/items.hpp"
#include "recio/units/record_stream.hpp"
#include "recio/units/units.hpp"

namespace recio {

void read_formatted(unit_table& units, int unit, const format& fmt, in_item_source& items);
// The same statement on any record source.
void read_formatted(record_source& source, const format& fmt, in_item_source& items);
inline void read_formatted(record_source& source, const format& fmt, std::initializer_list<in_item> items) {
    in_item_list list(std::span<const in_item>(items.begin(), items.size()));
    read_formatted(source, fmt, list);
}
inline void read_formatted(unit_table& units, int unit, const format& fmt, std::span<const in_item> items) {
    in_item_list list(items);
    read_formatted(units, unit, fmt, list);
}
inline void read_formatted(unit_table& units, int unit, const format& fmt, std::initializer_list<in_item> items) {
    read_formatted(units, unit, fmt, std::span<const in_item>(items.begin(), items.size()));
}

}  // namespace recio
