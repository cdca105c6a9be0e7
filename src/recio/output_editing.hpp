// Fixed-field output: items rendered into fields by a format, cut into
// records and handed to write_record one record at a time.
#pragma once

#include <initializer_list>
#include <span>

#include "recio/format.hpp"
#include "recio/items.hpp"
#include "recio/units.hpp"

namespace recio {

// Renders one field into out[0 .. descriptor.width); returns true when the
// field overflowed (asterisks that count for the 63 report). Depends on
// nothing but the descriptor and the item.
bool render_field(const field_descriptor& descriptor, const out_item& item, char* out);

// One output statement. Reports 63 once, after its last record, when any
// field overflowed.
void write_formatted(unit_table& units, int unit, const format& fmt, std::span<const out_item> items);
inline void write_formatted(unit_table& units, int unit, const format& fmt,
                            std::initializer_list<out_item> items) {
    write_formatted(units, unit, fmt, std::span<const out_item>(items.begin(), items.size()));
}

}  // namespace recio
