// The record write: the one definition of how a record reaches its file,
// inline for the output editor, which writes every fixed-field record
// through it, and called by write_record for every other record. The unit's
// entry (lookup, use) and the one write of the usual record are here; the
// rare cases (a unit opened for reading, an inspecting table, bytes read
// ahead, a short write, the cut after a file's first record) stay out of
// line in units.cpp.
#pragma once

#include <unistd.h>

#include "recio/connection.hpp"
#include "recio/signals.hpp"
#include "recio/units.hpp"

namespace recio {

// Units -1 to 16 are one array index away (the unsigned difference puts
// every other number, negative or large, past the array's end); the rest
// are found in the map.
inline connection& unit_table::lookup(int unit) {
    const unsigned slot = static_cast<unsigned>(unit) - static_cast<unsigned>(first_cached_unit);
    if (slot < cached_units_.size()) {
        if (connection* c = cached_units_[slot]) return *c;
    }
    return lookup_in_map(unit);
}

// A connected unit (every record but a preconnected unit's first) costs a
// lookup and one test.
inline connection& unit_table::use(int unit) {
    // Records mostly come in runs on one unit.
    if (unit == last_used_unit_ && last_used_ != nullptr && last_used_->state == connection_state::connected)
        [[likely]]
        return *last_used_;
    unit_in_progress_ = unit;  // the unit an allocation failure is reported on
    connection& c = lookup(unit);
    last_used_unit_ = unit;
    last_used_ = &c;
    if (c.state == connection_state::connected) [[likely]]
        return c;
    return connect_at_first_use(c, unit);
}

inline void unit_table::write_built_record_inline(int unit, std::size_t length) {
    connection& c = use(unit);
    // The usual record goes straight to the system: a connection written
    // only, nothing read ahead on it, a table that writes its files, and a
    // record the buffer holds with its LF. Anything else is first looked at
    // out of line (a failure, a record handed to the inspecting table's
    // callback instead, a move back over the read-ahead).
    // A buffered table gathers the records of written units there, and
    // writes what it has gathered before any other record.
    if (c.read_only || options_.inspect_only || options_.buffered || length >= record_buffer_capacity_ ||
        c.begin < c.end) [[unlikely]] {
        if (!prepare_unusual_write(c, unit, length)) return;
    }
    // An ending signal waits until the record and the cut after it are done.
    const record_write_guard guard;
    char* const data = record_buffer_.get();
    data[length] = '\n';
    const std::size_t size = length + 1;
    const ssize_t n = ::write(c.descriptor, data, size);
    // A short write and the cut after a file's first record, still within
    // the guard.
    if (n != static_cast<ssize_t>(size) || c.pending_truncation) [[unlikely]]
        finish_hand_over(c, unit, data, size, n);
}

}  // namespace recio
