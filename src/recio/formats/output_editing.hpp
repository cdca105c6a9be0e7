// Fixed-field output: items rendered into fields by a format, cut into
// records and handed to write_record one record at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "recio/formats/format.hpp"
#include "recio/units/items.hpp"
#include "recio/units/units.hpp"

namespace recio {

// Renders one field into out[0 .. descriptor.width); returns true when the
// field overflowed (asterisks that count for the 63 report). Depends on
// nothing but the descriptor and the item.
bool render_field(const field_descriptor& descriptor, const out_item& item, char* out);

// One output statement. Reports 63 once, after its last record, when any
// field overflowed.
void write_formatted(unit_table& units, int unit, const format& fmt, std::span<const out_item> items);
inline void write_formatted(unit_table& units, int unit, const format& fmt, std::initializer_list<out_item> items) {
    write_formatted(units, unit, fmt, std::span<const out_item>(items.begin(), items.size()));
}

// Many statements of two real items: row i writes what
// write_formatted(units, unit, layout_of[i] != 0 ? layout_1 : layout_0,
// {first[i], second[i]}) writes, the same records in the same order, the 63
// of a row reported before the next row. The spans are of one length.
void write_formatted_rows(unit_table& units, int unit, const format& layout_0, const format& layout_1,
                          std::span<const std::uint8_t> layout_of, std::span<const float> first,
                          std::span<const float> second);

}  // namespace recio
