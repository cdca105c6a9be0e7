// Free form: blank- or comma-separated values in, 12-column integers and
// texts out, on lines of the connection's line width.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>

#include "recio/units/items.hpp"
#include "recio/units/record_stream.hpp"
#include "recio/units/units.hpp"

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

// A run of read statements of real items, as many items each: statement i
// (0 <= i < count) reads into first[i * stride] of each column, in column
// order. Exactly `count` read_free statements one after the other, with
// their records, values and failures (the items of the statements before a
// failure keep what they got); a record laid out as one read before is read
// straight from the bytes read ahead, without a statement of its own.
struct real_column {
    float* first;
    std::ptrdiff_t stride;  // in floats; 0: every statement reads into first
};
void read_free_rows(unit_table& units, int unit, std::size_t count, std::span<const real_column> columns);
inline void read_free_rows(unit_table& units, int unit, std::size_t count, std::initializer_list<real_column> columns) {
    read_free_rows(units, unit, count, std::span<const real_column>(columns.begin(), columns.size()));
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
