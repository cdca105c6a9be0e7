// The record write: the one definition of how a record reaches its file,
// inline for the output editor, which writes every fixed-field record
// through it, and called by write_record for every other record. The usual
// record (and, buffered, the record a gathered unit has room for) is
// handled here; the rare cases (a unit opened for reading, an inspecting
// table, bytes read ahead, a full gather buffer, a short write, the cut
// after a file's first record) stay out of line in unit_writing.cpp.
#pragma once

#include <unistd.h>

#include "recio/units/connection.hpp"
#include "recio/units/gathered_records.hpp"
#include "recio/units/signals.hpp"
#include "recio/units/units.hpp"

namespace recio {

// Buffered: a record of the connection joins its gathered records straight
// away (where they have room in the open turn) when the unit is gathered
// and nothing has been read from it.
inline bool joins_gathered_records(const connection& c) { return c.gather != nullptr && c.capacity == 0; }

inline void unit_table::write_built_record_inline(int unit, std::size_t length) {
    connection& c = use(unit);
    // The usual record goes straight to the system: a connection written
    // only, nothing read ahead on it, a table that writes its files one
    // record at a time, and a record the buffer holds with its LF.
    if (c.unusual_write || length >= record_buffer_capacity_ || c.begin < c.end) [[unlikely]] {
        // Buffered: a gathered unit (one that nothing has been read from)
        // takes the record into its buffer.
        if (joins_gathered_records(c) && length < record_buffer_capacity_ &&
            gathered_->append(*c.gather, record_buffer_.get(), length))
            return;
        // Anything else is first looked at out of line (a failure, a record
        // handed to the inspecting table's callback instead, the gathered
        // records written first, a move back over the read-ahead).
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

inline gathered_unit* unit_table::gathered_in_place(int unit) {
    connection& c = use(unit);
    return joins_gathered_records(c) ? c.gather : nullptr;
}

}  // namespace recio
