// Free form: blank- or comma-separated values in, 12-column integers and
// texts out, on lines of the connection's line width.
#pragma once

#include <initializer_list>
#include <span>

#include "recio/items.hpp"
#include "recio/record_stream.hpp"
#include "recio/units.hpp"

namespace recio {

// One read statement; always starts on a new record and drops the rest of its
// last record. An empty item list consumes exactly one record.
void read_free(unit_table& units, int unit, std::span<const in_item> items);
void read_free(record_source& source, std::span<const in_item> items);
inline void read_free(record_source& source, std::initializer_list<in_item> items) {
    read_free(source, std::span<const in_item>(items.begin(), items.size()));
}
inline void read_free(unit_table& units, int unit, std::initializer_list<in_item> items) {
    read_free(units, unit, std::span<const in_item>(items.begin(), items.size()));
}

// One write statement of integer and text items; writes at least one record.
void write_free(unit_table& units, int unit, std::span<const out_item> items);
void write_free(record_sink& sink, std::span<const out_item> items);
inline void write_free(record_sink& sink, std::initializer_list<out_item> items) {
    write_free(sink, std::span<const out_item>(items.begin(), items.size()));
}
inline void write_free(unit_table& units, int unit, std::initializer_list<out_item> items) {
    write_free(units, unit, std::span<const out_item>(items.begin(), items.size()));
}

}  // namespace recio
