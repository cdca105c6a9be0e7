// Writing records: the out-of-line parts of the record write
// (built_record_writing.hpp), short writes and the cut of a new file after
// its first record.
#include "recio/units/units.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "recio/units/built_record_writing.hpp"
#include "recio/units/connection.hpp"
#include "recio/units/diagnostics.hpp"
#include "recio/units/signals.hpp"
#include "recio/units/unit_policies.hpp"

namespace recio {

// The old content of an existing file goes with its first new record.
void unit_table::cut_after_first_record(connection& c, int unit) {
    c.pending_truncation = false;
    const off_t position = ::lseek(c.descriptor, 0, SEEK_CUR);
    if (position < 0) return;
    int result;
    do {
        result = ::ftruncate(c.descriptor, position);
    } while (result != 0 && errno == EINTR);  // the ending signal waits for the cut
    if (result != 0 && errno != EINVAL) fail_with(failure::write_error, unit, c.name, errno);
}

void unit_table::take_back_partial_record(const connection& c, std::size_t done) {
    // Only a file the table opened itself is cut: a standard stream may be
    // shared with other processes that wrote after it.
    if (done == 0 || !c.owns_descriptor) return;
    const off_t position = ::lseek(c.descriptor, 0, SEEK_CUR);
    if (position >= static_cast<off_t>(done)) (void)::ftruncate(c.descriptor, position - static_cast<off_t>(done));
}

void unit_table::write_remainder(connection& c, int unit, const char* data, std::size_t size, long first_result) {
    // A short write (signal, full pipe) continues with the rest. An ending
    // signal interrupts a write that blocks (a FIFO or pipe nobody reads):
    // the handlers do not restart it, so the write returns what it took, and
    // the run ends by the signal here instead of waiting for a reader.
    std::size_t done = 0;
    for (ssize_t n = first_result;; n = ::write(c.descriptor, data + done, size - done)) {
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            if (done == size) return;
        } else if (n < 0 && errno != EINTR) {
            const int error = errno;
            // A record the system took only in part (a full disk, a file-size
            // limit) is taken back, so that the file ends with its last whole
            // record. Streams that cannot seek keep what they got.
            take_back_partial_record(c, done);
            fail_with(failure::write_error, unit, c.name, error);
        } else if (n == 0) {
            take_back_partial_record(c, done);
            fail_with(failure::write_error, unit, c.name, EIO);
        }
        if (signals_detail::deferred_signal != 0) {
            take_back_partial_record(c, done);
            signals_detail::end_by_deferred_signal();
        }
    }
}

void unit_table::write_record(int unit, std::string_view text) {
    // The text goes into the record buffer and out by the one record write.
    char* const buffer = record_buffer(text.size());
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    write_built_record_inline(unit, text.size());
    if (record_buffer_capacity_ > 4 * initial_buffer_size) {
        // A record of many megabytes does not pin its memory for the run.
        record_buffer_.reset();
        record_buffer_capacity_ = 0;
        grow_record_buffer(255);
    }
}

void unit_table::write_built_record(int unit, std::size_t length) { write_built_record_inline(unit, length); }

bool unit_table::prepare_unusual_write(connection& c, int unit, std::size_t length) {
    if (c.read_only) fail_with(failure::write_to_read_only, unit, c.name, 0);
    return mode_->prepare(*this, c, length);
}

void unit_table::check_record_length(std::size_t length) const {
    // record_buffer(length) left room for the LF after the record.
    if (length >= record_buffer_capacity_)
        throw std::logic_error("write_built_record: the record is longer than the record buffer");
}

void unit_table::give_back_read_ahead(connection& c) {
    // Bytes read ahead and not consumed belong after the position of the
    // last record read: a write goes there, not after the read-ahead.
    if (c.begin < c.end) {
        const off_t unread = static_cast<off_t>(c.end - c.begin);
        if (::lseek(c.descriptor, -unread, SEEK_CUR) >= 0) reset_read_ahead(c);
    }
}

void unit_table::finish_hand_over(connection& c, int unit, const char* data, std::size_t size, long first_result) {
    if (first_result != static_cast<long>(size)) write_remainder(c, unit, data, size, first_result);
    if (c.pending_truncation) cut_after_first_record(c, unit);
}

bool unit_table::gather_record(connection& c, std::size_t length) {
    gathered_unit& gathered = *c.gather;
    // A new turn (the run's last gathered record was another unit's).
    if (gathered_->append_in_new_turn(gathered, record_buffer_.get(), length)) return false;
    // An ending signal waits until the gathered records are written.
    const record_write_guard guard;
    stop_if_failed(gathered_->write_unit(gathered.slot));
    if (gathered_->append_in_new_turn(gathered, record_buffer_.get(), length)) return false;
    // Longer than the buffer: written as it is, in order.
    write_gathered();
    return true;
}

void unit_table::write_gathered() {
    if (!gathered_) return;
    const record_write_guard guard;
    stop_if_failed(gathered_->write_all());
}

void unit_table::stop_if_failed(gathered_records::outcome result) {
    if (!result.failed()) [[likely]]
        return;
    // An ending signal that interrupted the write (error 0) ends the run by
    // it without waiting for any other descriptor.
    result = gathered_->settle_failure(result, result.error == 0);
    if (gathered_records::ends_by_signal(result)) signals_detail::end_by_deferred_signal();
    const connection& failed = *gathered_->unit(result.slot).owner;
    fail_with(failure::write_error, failed.unit, failed.name, result.error);
}

void unit_table::grow_record_buffer(std::size_t length) {
    const std::size_t capacity = std::max(length + 1, 2 * record_buffer_capacity_);
    record_buffer_.reset(new char[capacity]);
    record_buffer_capacity_ = capacity;
}

}  // namespace recio
