// The unit table's modes (unit_policies.hpp): what each mode does where the
// modes part, and the choice made once from unit_table_options.
#include "recio/units/unit_policies.hpp"

#include <cerrno>
#include <sys/file.h>
#include <utility>

#include "recio/units/diagnostics.hpp"
#include "recio/units/gathered_records.hpp"
#include "recio/units/signals.hpp"

namespace recio {
namespace {

int flock_retrying(int descriptor, int operation) {
    int result;
    do {
        result = ::flock(descriptor, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

// The run's table: its files, each record written at once. The unusual
// path is a read-only unit's refusal (made before) and bytes read ahead on
// a unit that is also written.
class unit_table::run_mode : public unit_table::mode {
public:
    void open(unit_table& table, int unit, std::string full, open_status status,
              unit_direction direction) const override {
        table.open_for_run(unit, std::move(full), status, direction);
    }
    int lock(int descriptor) const override { return flock_retrying(descriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }
    void emit(unit_table& table, const diagnostic& d) const override {
        table.mode_->write_held(table);  // the records the run wrote before it go first
        print_diagnostic(d);
    }
    bool prepare(unit_table& table, connection& c, std::size_t length) const override {
        table.check_record_length(length);
        table.give_back_read_ahead(c);
        return true;
    }
};

// A buffered table: every written unit the run opened gathers its records
// from the first one on.
class unit_table::buffered_mode final : public unit_table::run_mode {
public:
    bool looks_at_every_record() const override { return true; }

    void start(unit_table& table) const override {
        // Default-initialized: the turn tables are filled as they are used.
        table.gathered_.reset(new gathered_records);
        signals_detail::pending_records = table.gathered_.get();
    }

    void connected(unit_table& table, connection& c, bool truncatable) const override {
        if (!c.written || c.read_only) return;
        // Gathered from its first record: the cut of the old content after
        // the first records written is the gathered records' to make.
        if (const int slot = table.gathered_->attach(c, c.descriptor, c.regular_file, truncatable); slot >= 0) {
            c.gather = &table.gathered_->unit(slot);
            c.pending_truncation = false;
        }
    }

    bool prepare(unit_table& table, connection& c, std::size_t length) const override {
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

    void write_held(unit_table& table) const override { table.write_gathered(); }
};

// An inspecting table: its files, and each record handed to its callback.
class unit_table::inspecting_mode final : public unit_table::mode {
public:
    void open(unit_table& table, int unit, std::string full, open_status status,
              unit_direction direction) const override {
        table.open_inspecting(unit, std::move(full), status, direction);
    }
    // Only asks whether the lock is held: a shared lock is refused exactly
    // while another run holds its exclusive one, and is given back at once.
    int lock(int descriptor) const override {
        if (flock_retrying(descriptor, LOCK_SH | LOCK_NB) != 0) return errno;
        ::flock(descriptor, LOCK_UN);
        return 0;
    }
    void emit(unit_table& table, const diagnostic& d) const override {
        table.captured_diagnostics_.append(diagnostic_text(d));
    }
    bool looks_at_every_record() const override { return true; }
    bool prepare(unit_table& table, connection& c, std::size_t length) const override {
        if (table.discarded_record_) table.discarded_record_(c.unit, {table.record_buffer_.get(), length});
        return false;
    }
};

// An inspecting table changes nothing, so it neither gathers nor writes:
// buffered is of no account there.
const unit_table::mode& unit_table::choose_mode(const unit_table_options& options) {
    static constexpr run_mode run;
    static constexpr buffered_mode buffered;
    static constexpr inspecting_mode inspecting;
    if (options.inspect_only) return inspecting;
    if (options.buffered) return buffered;
    return run;
}

void unit_table::start_mode() { mode_->start(*this); }

}  // namespace recio
