// The buffered mode's records and the order of their writes (see
// gathered_records.hpp). Only async-signal-safe calls.
#include "recio/units/gathered_records.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "recio/units/record_write_guard.hpp"

namespace recio {
namespace {

// The end of the last whole record among the first `taken` bytes.
std::size_t end_of_whole_records(const char* data, std::size_t taken) {
    while (taken > 0 && data[taken - 1] != '\n') --taken;
    return taken;
}

// The end of the first record among `size` bytes of whole records.
std::size_t first_record_end(const char* data, std::size_t size) {
    std::size_t end = 0;
    while (end < size && data[end] != '\n') ++end;
    return end < size ? end + 1 : size;
}

int truncate_retrying(int descriptor, off_t length) {
    int result;
    do {
        result = ::ftruncate(descriptor, length);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

}  // namespace

void gathered_records::check_invariants() const {
#if defined(DEPCONV_CHECK_INVARIANTS)
    const auto require = [](bool holds) {
        if (!holds) ::abort();
    };
    for (int slot = 0; slot < max_units; ++slot) {
        const gathered_unit& u = units_[slot];
        if (u.owner == nullptr) continue;
        // (1)
        require(u.begin <= u.size && u.size <= gather_buffer_size && u.first <= u.count && u.count <= max_turns);
        require(u.size == u.begin || u.data[u.size - 1] == '\n');
        // (2)
        std::size_t end = u.begin;
        for (std::size_t i = u.first; i < u.count; ++i) {
            require(u.turns[i].turn <= turn_ && (i == u.first || u.turns[i - 1].turn < u.turns[i].turn));
            require(u.turns[i].end >= end);
            end = u.turns[i].end;
        }
        require(!u.has_pending() || end == u.size);
        // (3)
        require(u.noted <= gathered_max_noted);
        for (std::size_t i = 0; i < u.noted; ++i)
            require(u.notes[i].end >= (i == 0 ? u.settled_end : u.notes[i - 1].end) &&
                    (i == 0 || u.notes[i - 1].turn <= u.notes[i].turn));
        // (5)
        for (int other = slot + 1; other < max_units; ++other) {
            const gathered_unit& o = units_[other];
            if (o.owner == nullptr) continue;
            for (std::size_t i = u.first, j = o.first; i < u.count && j < o.count;) {
                require(u.turns[i].turn != o.turns[j].turn);
                if (u.turns[i].turn < o.turns[j].turn) ++i;
                else ++j;
            }
        }
    }
    // (4)
    if (last_ != nullptr)
        require(last_->owner != nullptr && last_->has_pending() && last_->turns[last_->count - 1].turn == turn_);
#endif
}

int gathered_records::attach(connection& owner, int descriptor, bool seekable, bool cut_pending) {
    for (int slot = 0; slot < max_units; ++slot) {
        gathered_unit& u = units_[slot];
        if (u.owner != nullptr) continue;
        if (!u.data) u.data.reset(new char[gather_buffer_size]);
        u.owner = &owner;
        u.slot = slot;
        u.descriptor = descriptor;
        u.seekable = seekable;
        u.cut_pending = cut_pending;
        drop_pending(u);
        u.offset_known = false;
        u.noted = 0;
        check_invariants();
        return slot;
    }
    return -1;
}

gathered_records::outcome gathered_records::detach(int slot) {
    gathered_unit& u = units_[slot];
    // Once closed, the file can no longer be cut back: what other units hold
    // of lower turns goes first, and the unit's own records in order.
    outcome result = write_below(slot, 0, false, false);
    if (!result.failed() && u.noted > 0) {
        const std::uint64_t last = u.notes[u.noted - 1].turn;
        for (int other;
             !result.failed() && (other = lowest_pending_slot(1u << slot)) >= 0 && units_[other].first_turn() <= last;)
            result = write_below(other, last + 1, true, false);
    }
    if (!result.failed()) release(slot);
    check_invariants();
    return result;
}

void gathered_records::release(int slot) {
    gathered_unit& u = units_[slot];
    u.owner = nullptr;
    drop_pending(u);
    u.noted = 0;
    if (last_ == &u) last_ = nullptr;
    check_invariants();
}

int gathered_records::lowest_pending_slot(unsigned excluded) const {
    int lowest = -1;
    for (int slot = 0; slot < max_units; ++slot) {
        const gathered_unit& u = units_[slot];
        if ((excluded >> slot & 1u) != 0 || u.owner == nullptr || !u.has_pending()) continue;
        if (lowest < 0 || u.first_turn() < units_[lowest].first_turn()) lowest = slot;
    }
    return lowest;
}

void gathered_records::settle_notes(gathered_unit& u, std::uint64_t lowest_other) {
    // A note matters while a failure could still come in a turn at or
    // below it: in a lower turn that another unit holds.
    std::size_t settled = 0;
    while (settled < u.noted && (lowest_other == 0 || u.notes[settled].turn < lowest_other)) ++settled;
    if (settled == 0) return;
    u.settled_end = u.notes[settled - 1].end;
    for (std::size_t i = settled; i < u.noted; ++i) u.notes[i - settled] = u.notes[i];
    u.noted -= settled;
}

void gathered_records::drop_pending(gathered_unit& u) {
    u.count = 0;
    u.first = 0;
    u.begin = 0;
    u.size = 0;
    if (last_ == &u) last_ = nullptr;
}

bool gathered_records::append_in_new_turn(gathered_unit& u, const char* record, std::size_t length) {
    if (u.size + length + 1 > gather_buffer_size) return false;
    if (last_ != &u || u.count == 0) {
        if (u.count == max_turns) return false;
        u.turns[u.count] = {++turn_, u.size};
        u.open_end = &u.turns[u.count].end;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        u.count = u.count + 1;
        last_ = &u;
    }
    const bool appended = append(u, record, length);
    check_invariants();
    return appended;
}

bool gathered_records::wait_for_reader(const gathered_unit& u) {
    // A pipe that a reader empties is waited for; one that nobody reads
    // only for a moment, a few times in all.
    if (ending_waits_ <= 0 || ending_polls_ <= 0) return false;
    --ending_polls_;
    pollfd ready{u.descriptor, POLLOUT, 0};
    if (::poll(&ready, 1, 50) <= 0) --ending_waits_;
    return true;
}

gathered_records::outcome gathered_records::write_turns(int slot, std::size_t turns, bool noting, bool ending_signal) {
    gathered_unit& u = units_[slot];
    const char* const data = u.data.get() + u.begin;
    const std::size_t last = u.first + turns - 1;
    const std::size_t size = u.turns[last].end - u.begin;
    if (!u.offset_known) {
        const off_t position = ::lseek(u.descriptor, 0, SEEK_CUR);
        if (position < 0) u.seekable = false;
        u.offset = position < 0 ? 0 : position;
        u.offset_known = true;
        if (u.noted == 0) u.settled_end = u.offset;
    }
    if (ending_signal) {
        // The handler never waits for a reader.
        const int flags = ::fcntl(u.descriptor, F_GETFL);
        if (flags >= 0) (void)::fcntl(u.descriptor, F_SETFL, flags | O_NONBLOCK);
    }
    std::size_t done = 0;
    int error = 0;
    bool interrupted = false;
    // A file that still holds old content takes its first record alone and
    // is cut right after it, as in the unbuffered run: a SIGKILL between the
    // two leaves that one record in front of the old content (for an output
    // over an older one of its kind, the same first line), never a group.
    std::size_t limit = u.seekable && u.cut_pending ? first_record_end(data, size) : size;
    while (done < size) {
        if (done == limit) {
            const int cut_error = truncate_retrying(u.descriptor, u.offset + static_cast<off_t>(done));
            if (cut_error != 0 && cut_error != EINVAL) {
                error = cut_error;
                break;
            }
            u.cut_pending = false;
            limit = size;
        }
        const ssize_t n = ::write(u.descriptor, data + done, limit - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            // A write to a pipe that blocks after taking part of the group
            // returns that part when an ending signal comes: the run ends by
            // it here too, instead of blocking again on the rest.
            if (done < size && !ending_signal && signals_detail::deferred_signal != 0) {
                interrupted = true;
                break;
            }
        } else if (n < 0 && errno == EINTR) {
            // A write that blocks returns when an ending signal comes: the
            // run ends by it here, with the whole records taken so far.
            if (!ending_signal && signals_detail::deferred_signal != 0) {
                interrupted = true;
                break;
            }
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ending_signal && wait_for_reader(u)) {
            continue;
        } else {
            error = n == 0 ? EIO : errno;
            break;
        }
    }
    const bool whole_write = done == size;
    const std::size_t whole = whole_write ? size : end_of_whole_records(data, done);
    // The file keeps whole records only, and its old content goes with the
    // first of them.
    if (u.seekable && (done > whole || (whole > 0 && u.cut_pending))) {
        const int cut_error = truncate_retrying(u.descriptor, u.offset + static_cast<off_t>(whole));
        if (cut_error != 0 && cut_error != EINVAL && whole_write && error == 0) error = cut_error;
    }
    if (whole > 0) u.cut_pending = false;
    if (u.seekable && done > whole) (void)::lseek(u.descriptor, u.offset + static_cast<off_t>(whole), SEEK_SET);
    // The turns written, noted where a lower failure may still cut them.
    std::size_t index = u.first;
    for (; index <= last && u.turns[index].end - u.begin <= whole; ++index) {
        if (noting && u.seekable)
            u.notes[u.noted++] = {u.turns[index].turn, u.offset + static_cast<off_t>(u.turns[index].end - u.begin)};
    }
    if (!whole_write || error != 0) {
        // The failing turn: its whole records before the failing one stay.
        const std::size_t failing = index <= last ? index : last;
        if (noting && u.seekable && index <= last)
            u.notes[u.noted++] = {u.turns[failing].turn, u.offset + static_cast<off_t>(whole)};
        u.offset += static_cast<off_t>(whole);
        return {slot, u.turns[failing].turn, interrupted ? 0 : error};
    }
    if (!noting) {
        u.noted = 0;
        u.settled_end = u.offset + static_cast<off_t>(size);
    }
    u.offset += static_cast<off_t>(size);
    u.first = last + 1;
    u.begin = u.turns[last].end;
    if (u.first == u.count) drop_pending(u);
    return {};
}

gathered_records::outcome gathered_records::write_below(int slot, std::uint64_t bound, bool allow_ahead,
                                                        bool ending_signal) {
    for (;;) {
        gathered_unit& u = units_[slot];
        if (!u.has_pending() || (bound != 0 && u.first_turn() >= bound)) return {};
        const int other = lowest_pending_slot(1u << slot);
        const std::uint64_t lowest_other = other < 0 ? 0 : units_[other].first_turn();
        settle_notes(u, lowest_other);
        std::size_t below_bound = 0;
        while (u.first + below_bound < u.count && (bound == 0 || u.turns[u.first + below_bound].turn < bound))
            ++below_bound;
        const std::uint64_t last_turn = u.turns[u.first + below_bound - 1].turn;
        if (lowest_other == 0 || lowest_other > last_turn) return write_turns(slot, below_bound, false, ending_signal);
        if (allow_ahead && u.seekable && u.offset_known && !u.cut_pending && u.noted + below_bound <= max_turns)
            return write_turns(slot, below_bound, true, ending_signal);
        outcome result;
        if (lowest_other < u.first_turn()) {
            // Another unit's lower turns first, ahead of the rest where it may.
            result = write_below(other, u.first_turn(), true, ending_signal);
        } else {
            std::size_t in_order = 0;
            while (u.turns[u.first + in_order].turn < lowest_other) ++in_order;
            result = write_turns(slot, in_order, false, ending_signal);
        }
        if (result.failed()) return result;
    }
}

gathered_records::outcome gathered_records::write_unit(int slot) {
    const outcome result = write_below(slot, 0, true, false);
    check_invariants();
    return result;
}

gathered_records::outcome gathered_records::write_all(bool ending_signal) {
    for (;;) {
        const int lowest_slot = lowest_pending_slot(0);
        // (An ending signal may come in the middle of an operation: the
        // invariants hold between operations only.)
        if (lowest_slot < 0) {
            if (!ending_signal) check_invariants();
            return {};
        }
        const outcome result = write_below(lowest_slot, 0, true, ending_signal);
        if (result.failed()) return result;
    }
}

void gathered_records::take_back_from(gathered_unit& u, std::uint64_t f, bool failing_unit) {
    if (!u.seekable) return;
    std::size_t keep = 0;
    while (keep < u.noted && (u.notes[keep].turn < f || (failing_unit && u.notes[keep].turn == f))) ++keep;
    if (keep == u.noted) return;  // nothing written from turn f on
    const off_t end = keep == 0 ? u.settled_end : u.notes[keep - 1].end;
    (void)truncate_retrying(u.descriptor, end);
    u.noted = keep;
    u.offset = end;
}

gathered_records::outcome gathered_records::settle_failure(outcome failure, bool ending_signal) {
    unsigned stopped = 1u << failure.slot;
    drop_pending(units_[failure.slot]);
    // What the unbuffered run wrote before the failing record: every other
    // unit's records of the lower turns, in the order of the run.
    for (;;) {
        // The unit holding the lowest pending turn, and where the next unit's begin.
        const int next = lowest_pending_slot(stopped);
        if (next < 0 || units_[next].first_turn() >= failure.turn) break;
        const int following = lowest_pending_slot(stopped | 1u << next);
        const std::uint64_t after = following >= 0 && units_[following].first_turn() < failure.turn
                                        ? units_[following].first_turn()
                                        : failure.turn;
        gathered_unit& u = units_[next];
        std::size_t turns = 0;
        while (u.first + turns < u.count && u.turns[u.first + turns].turn < after) ++turns;
        const outcome result = write_turns(next, turns, true, ending_signal);
        if (result.failed()) {
            failure = result;
            stopped |= 1u << next;
            drop_pending(u);
        }
    }
    // Nothing from the failing turn on stays, but the failing unit's whole
    // records in it.
    for (int slot = 0; slot < max_units; ++slot) {
        gathered_unit& u = units_[slot];
        if (u.owner == nullptr) continue;
        take_back_from(u, failure.turn, slot == failure.slot);
        drop_pending(u);
    }
    if (!ending_signal) check_invariants();
    return failure;
}

}  // namespace recio
