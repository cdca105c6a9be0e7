// The unit table's policies (unit_policies.hpp): the choice made once from
// unit_table_options, and what each mode does where the modes part.
#include "recio/units/unit_policies.hpp"

#include <cerrno>
#include <sys/file.h>
#include <utility>

#include "recio/units/diagnostics.hpp"
#include "recio/units/gathered_records.hpp"
#include "recio/units/signals.hpp"

namespace recio {

// An inspecting table changes nothing, so it neither gathers nor writes:
// buffered is of no account there.
const unit_table::file_access& unit_table::choose_access(const unit_table_options& options) {
    static constexpr run_access run;
    static constexpr inspecting_access inspecting;
    if (options.inspect_only) return inspecting;
    return run;
}

const unit_table::record_delivery& unit_table::choose_delivery(const unit_table_options& options) {
    static constexpr records_at_once at_once;
    static constexpr records_gathered gathered;
    static constexpr records_discarded discarded;
    if (options.inspect_only) return discarded;
    if (options.buffered) return gathered;
    return at_once;
}

void unit_table::start_delivery() { delivery_->start(*this); }

// The run's files.

void unit_table::run_access::open(unit_table& table, int unit, std::string full, open_status status,
                                  unit_direction direction) const {
    table.open_for_run(unit, std::move(full), status, direction);
}

int unit_table::run_access::lock(int descriptor) const {
    int result;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

void unit_table::run_access::emit(unit_table& table, const diagnostic& d) const {
    table.delivery_->write_held(table);  // the records the run wrote before it go first
    print_diagnostic(d);
}

// An inspecting table's files.

void unit_table::inspecting_access::open(unit_table& table, int unit, std::string full, open_status status,
                                         unit_direction direction) const {
    table.open_inspecting(unit, std::move(full), status, direction);
}

// Only asks whether the lock is held: a shared lock is refused exactly
// while another run holds its exclusive one, and is given back at once.
int unit_table::inspecting_access::lock(int descriptor) const {
    int result;
    do {
        result = ::flock(descriptor, LOCK_SH | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return errno;
    ::flock(descriptor, LOCK_UN);
    return 0;
}

void unit_table::inspecting_access::emit(unit_table& table, const diagnostic& d) const {
    table.captured_diagnostics_.append(diagnostic_text(d));
}

// Records written at once: the unusual path is a read-only unit's refusal
// (made before) and bytes read ahead on a unit that is also written.

bool unit_table::records_at_once::prepare(unit_table& table, connection& c, std::size_t length) const {
    table.check_record_length(length);
    table.give_back_read_ahead(c);
    return true;
}

// Records gathered: every written unit the run opened gathers its records
// from the first one on.

void unit_table::records_gathered::start(unit_table& table) const {
    // Default-initialized: the turn tables are filled as they are used.
    table.gathered_.reset(new gathered_records);
    signals_detail::pending_records = table.gathered_.get();
}

void unit_table::records_gathered::connected(unit_table& table, connection& c, bool truncatable) const {
    if (!c.written || c.read_only) return;
    // Gathered from its first record: the cut of the old content after
    // the first records written is the gathered records' to make.
    if (const int slot = table.gathered_->attach(c, c.descriptor, c.regular_file, truncatable); slot >= 0) {
        c.gather = &table.gathered_->unit(slot);
        c.pending_truncation = false;
    }
}

bool unit_table::records_gathered::prepare(unit_table& table, connection& c, std::size_t length) const {
    table.check_record_length(length);
    // A gathered unit takes the record once it has written what it holds.
    // Anything else (the console, a unit that has been read from, which is
    // written where its reading stopped, a record too long to gather) goes
    // out at once, after every record the run wrote before.
    if (c.gather != nullptr && c.capacity == 0) {
        if (!table.gather_record(c, length)) return false;
    } else {
        table.write_gathered();
    }
    if (c.gather != nullptr) {
        // Written outside its gathered records: the cut after the first
        // record, if still due, goes with this one.
        c.pending_truncation = c.gather->cut_pending;
        c.gather->cut_pending = false;
        table.gathered_->forget_offset(c.gather->slot);
    }
    table.gathered_->break_turn();
    table.give_back_read_ahead(c);
    // A gathered unit read to its last byte gathers again from the next
    // record on, where this one ends.
    if (c.gather != nullptr && c.begin == c.end) reset_read_ahead(c);
    return true;
}

// Records discarded: an inspecting table hands each to its callback.

bool unit_table::records_discarded::prepare(unit_table& table, connection& c, std::size_t length) const {
    if (table.discarded_record_) table.discarded_record_(c.unit, {table.record_buffer_.get(), length});
    return false;
}

}  // namespace recio
