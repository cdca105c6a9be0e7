// The hand-over of one record, as the signal handlers see it (signals.hpp):
// while a record is being written, an ending signal is only noted, and it
// takes effect when the record is complete. Below both the handlers and
// the gathered records, which watch the noted signal while they write.
#pragma once

#include <atomic>
#include <csignal>

namespace recio {

namespace signals_detail {
// Both are touched by the handler; a plain sig_atomic_t write is all a
// handler may do with shared state (defined in signals.cpp).
extern volatile std::sig_atomic_t record_writes_open;
extern volatile std::sig_atomic_t deferred_signal;
// Ends the process by the signal noted while a record was being written.
[[noreturn]] void end_by_deferred_signal();
}  // namespace signals_detail

// Marks the hand-over of one record (its write and the cut that may follow):
// a signal arriving meanwhile takes effect when the outermost guard ends.
// Inline, since every record passes through one: a counter up, a counter
// down and one test.
class record_write_guard {
public:
    record_write_guard() {
        signals_detail::record_writes_open = signals_detail::record_writes_open + 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~record_write_guard() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // Only this thread changes the count; the handler reads it.
        const std::sig_atomic_t still_open = signals_detail::record_writes_open - 1;
        signals_detail::record_writes_open = still_open;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (still_open == 0 && signals_detail::deferred_signal != 0) signals_detail::end_by_deferred_signal();
    }
    record_write_guard(const record_write_guard&) = delete;
    record_write_guard& operator=(const record_write_guard&) = delete;
};

}  // namespace recio
