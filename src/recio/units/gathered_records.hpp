// The buffered mode's records: every written unit gathers whole records in
// a buffer of its own, and they reach their files in an order that leaves,
// at every stop, the files the unbuffered run leaves (one record per write,
// in the order of the run).
//
// The order of the run: each record belongs to a turn, the run of records
// one unit takes before the run writes to another gathered unit; turns are
// numbered up. The unbuffered run, stopped by a write that fails in turn f
// (or by a signal during it), has every record of the turns before f in its
// file, the failing unit's whole records of turn f before the failing one,
// and nothing later. So:
//
// - A unit's gathered records may go to its file ahead of records of lower
//   turns that other units still hold only where they can be taken back: a
//   regular file whose old content has already been cut. Each such write
//   is noted (turn, end offset in the file) until no record of a lower turn
//   is pending anywhere.
// - Any other unit (a pipe, a device, a file still holding its old content)
//   is written in order: what other units hold of lower turns goes first.
// - When a write fails in turn f, every other unit's pending records of the
//   turns before f are written (in order; one that fails lowers f), and
//   every file is cut back to the end of its last record before turn f (the
//   failing unit's whole records of turn f are kept). Nothing else is written.
//
// The invariants of the order, checked after every operation in the
// sanitizer build (check_invariants), which aborts on a breach:
//  (1) a unit holds whole records only: begin <= size <= the buffer, and
//      the pending bytes end with an LF;
//  (2) its pending turns [first, count) have rising numbers, none above the
//      last one given, and their ends rise to the last turn's, size;
//  (3) its notes have rising turns and offsets, none before settled_end;
//  (4) the open turn (last_) is the last pending turn of its unit and the
//      last turn given;
//  (5) no turn is pending in two units.
//
// Everything here uses only async-signal-safe calls and allocates nothing
// after a unit's buffer is made: an ending signal writes the pending records
// from its handler through the same code (write_all with ending_signal).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/types.h>

namespace recio {

struct connection;

// The size of each unit's gather buffer.
inline constexpr std::size_t gather_buffer_size = 65536;
// Turns a unit gathers before it writes them, and noted writes it keeps.
inline constexpr std::size_t gathered_max_turns = 1024;
inline constexpr std::size_t gathered_max_noted = 2 * gathered_max_turns + 2;

struct gathered_turn_end {
    std::uint64_t turn;
    std::size_t end;  // offset in the buffer just after the turn's last record
};
struct gathered_noted_write {
    std::uint64_t turn;
    off_t end;  // offset in the file just after the turn's last record
};

struct gathered_unit {
    connection* owner = nullptr;  // nullptr: a free slot
    int slot = 0;
    int descriptor = -1;
    bool seekable = false;
    // The file still holds old content after what has been written: its
    // first record is written alone and the file cut right after it.
    bool cut_pending = false;
    std::unique_ptr<char[]> data;
    // Pending records: data[begin, size), in the turns [first, count).
    // The handler reads count and the ends; a record is published by the
    // store of its turn's end (open_end, the last turn's).
    std::size_t begin = 0;
    std::size_t size = 0;
    std::size_t first = 0;
    volatile std::size_t count = 0;
    volatile std::size_t* open_end = nullptr;
    gathered_turn_end turns[gathered_max_turns];
    // Offset of the file where the next write goes; known false until
    // it is asked again (after a write the table made outside).
    off_t offset = 0;
    bool offset_known = false;
    // Writes made ahead of lower turns: the file's end before the first
    // of them, and each turn's end.
    off_t settled_end = 0;
    std::size_t noted = 0;
    gathered_noted_write notes[gathered_max_noted];

    bool has_pending() const { return first < count; }
    std::uint64_t first_turn() const { return turns[first].turn; }
};

class gathered_records {
public:
    // Units gathered at once (the run writes three); a further written unit
    // is not gathered: its records go out one by one, in order.
    static constexpr int max_units = 8;
    static constexpr std::size_t max_turns = gathered_max_turns;

    // How a write ended: all taken (unit -1), or the unit whose write failed
    // (errno in error) or was interrupted by an ending signal (error 0) in
    // the turn `turn`.
    struct outcome {
        int slot = -1;
        std::uint64_t turn = 0;
        int error = 0;
        bool failed() const { return slot >= 0; }
    };
    // A failed write that the ending signal made (interrupted, or a pipe
    // that would block while ending): the run ends by the signal, as the
    // unbuffered run's blocked write does. Any other is a failure stop (38).
    static bool ends_by_signal(const outcome& result) {
        return result.error == 0 || result.error == EAGAIN || result.error == EWOULDBLOCK;
    }

    // The slot for a written unit, its buffer made; -1 when none is free.
    // Throws std::bad_alloc when the buffer cannot be had.
    int attach(connection& owner, int descriptor, bool seekable, bool cut_pending);
    // Writes what the unit holds (in order) and frees its slot; for the
    // unit's close.
    outcome detach(int slot);
    // Frees the slot, dropping what it holds (the unit's connection ends).
    void release(int slot);
    gathered_unit& unit(int slot) { return units_[slot]; }

    // Appends the record and its LF to the turn the unit has open, when the
    // run's last gathered record was the unit's and there is room; false
    // otherwise (append_in_new_turn, or the unit writes first).
    bool append(gathered_unit& u, const char* record, std::size_t length) {
        char* const at = place_in_open_turn(u, length);
        if (at == nullptr) [[unlikely]]
            return false;
        std::memcpy(at, record, length);
        records_in_place(u).publish(length);
        return true;
    }
    // Where the unit's next record of up to `length` characters (and its
    // LF) goes when it joins the open turn, as append takes it: the run's
    // last gathered record was the unit's and there is room. nullptr
    // otherwise. A record built there is the unit's once publish takes it.
    char* place_in_open_turn(gathered_unit& u, std::size_t length) {
        if (u.size + length + 1 > gather_buffer_size || last_ != &u) [[unlikely]]
            return nullptr;
        return u.data.get() + u.size;
    }
    // How many records of up to `length` characters, one after another,
    // place_in_open_turn would take now: for a run of records built at
    // place_in_open_turn and published one by one without a look each.
    std::size_t room_in_open_turn(const gathered_unit& u, std::size_t length) const {
        if (last_ != &u || u.size >= gather_buffer_size) return 0;
        return (gather_buffer_size - u.size) / (length + 1);
    }
    // Records built one after another in the unit's open turn, where
    // room_in_open_turn has counted them: the unit's buffer, its size and
    // its turn's end held for the run of them.
    class records_in_place {
    public:
        explicit records_in_place(gathered_unit& u)
            : unit_(u), data_(u.data.get()), size_(u.size), open_end_(u.open_end) {}
        // Where the next record goes.
        char* place() const { return data_ + size_; }
        // The record of `length` characters at place() joins the open turn,
        // its LF put after it.
        void publish(std::size_t length) {
            data_[size_ + length] = '\n';
            size_ += length + 1;
            // The handler sees the record only once it is whole.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            *open_end_ = size_;
            unit_.size = size_;
        }

    private:
        gathered_unit& unit_;
        char* const data_;
        std::size_t size_;
        volatile std::size_t* const open_end_;
    };
    // The same, also where the record begins a new turn.
    bool append_in_new_turn(gathered_unit& u, const char* record, std::size_t length);

    // Writes what the unit holds, ahead of other units where it may.
    outcome write_unit(int slot);
    // Writes what every unit holds. With ending_signal (the handler, or a
    // signal noted during a write), descriptors that would block are not
    // waited for.
    outcome write_all(bool ending_signal = false);
    // After a failed write: writes every other unit's records of the turns
    // before the failure (a write failing there is the failure instead),
    // cuts every file back to its records before it, and drops all that is
    // still pending. Returns the failure that stands.
    outcome settle_failure(outcome failure, bool ending_signal);
    // The owner's file offset moved outside these writes.
    void forget_offset(int slot) { units_[slot].offset_known = false; }
    // A record written outside the gathered ones: the next gathered record
    // begins a new turn.
    void break_turn() { last_ = nullptr; }

private:
    // Writes the unit's pending turns below `bound` (all when bound is 0),
    // those of other units that must go first included; with allow_ahead,
    // ahead of other units' lower turns where it may.
    outcome write_below(int slot, std::uint64_t bound, bool allow_ahead, bool ending_signal);
    // One write of the unit's first `turns` pending turns; with noting, each
    // turn written is noted (a write ahead of lower turns, or one that a
    // lower failure may still cut back).
    outcome write_turns(int slot, std::size_t turns, bool noting, bool ending_signal);
    // The unit holding the lowest pending turn, none of the slots in
    // `excluded` (a bit each); -1 when none of the others holds any.
    int lowest_pending_slot(unsigned excluded) const;
    // Ending by a signal, a write that would block: waits a little for the
    // pipe's reader; false when it is no longer waited for.
    bool wait_for_reader(const gathered_unit& u);
    // Drops notes that no failure can reach any more.
    void settle_notes(gathered_unit& u, std::uint64_t lowest_other);
    // Cuts the unit's file back to its records before turn f.
    void take_back_from(gathered_unit& u, std::uint64_t f, bool failing_unit);
    // Drops what the unit holds (its turn is no longer open).
    void drop_pending(gathered_unit& u);
    // Aborts when an invariant of the order above does not hold; only in the
    // sanitizer build (DEPCONV_CHECK_INVARIANTS), a no-op elsewhere.
    void check_invariants() const;

    gathered_unit units_[max_units];
    std::uint64_t turn_ = 0;
    // The unit of the last gathered record, whose turn is open.
    gathered_unit* last_ = nullptr;
    // Ending by a signal: waits of 50 ms without a reader, and waits in all.
    int ending_waits_ = 5;
    int ending_polls_ = 10000;
};

}  // namespace recio
