// The ends of a run: the failure stop, the normal end, the non-fatal
// diagnostic and the end of a run out of memory.
#include "recio/units/units.hpp"

#include <new>
#include <string>
#include <unistd.h>

#include "recio/units/connection.hpp"
#include "recio/units/diagnostics.hpp"
#include "recio/units/signals.hpp"
#include "recio/units/unit_policies.hpp"

namespace recio {

void unit_table::emit(const diagnostic& d) { mode_->emit(*this, d); }

void unit_table::stop_with(const diagnostic& d) {
    emit(d);
    int failed_unit = 0;
    std::string failed_name;
    disconnect_all(failed_unit, failed_name);  // the run is already failing
    throw run_stopped{d.number};
}

void unit_table::fail_with(int number, int unit, std::string_view file_part, int os_error) {
    stop_with({number, unit, file_part, os_error});
}

// The file part is a view of the unit's name: the diagnostic is printed
// before anything is closed, and nothing is allocated on the way (the
// failure may be 98).
void unit_table::fail_run(int number, int unit, int os_error) { fail_with(number, unit, file_name(unit), os_error); }

void unit_table::fail_capacity(std::string_view count_name, int value, int limit, int unit) {
    stop_with({failure::capacity_exceeded, unit, file_name(unit), 0, count_name, value, limit});
}

void unit_table::fail_out_of_memory() {
    if (open_in_progress_) fail_with(failure::out_of_memory, unit_in_progress_, {}, 0);
    fail_run(failure::out_of_memory, unit_in_progress_);
}

namespace {

// The table whose run_to_exit_status is running. The allocator calls its
// failure handler without any context, so this one pointer, set and cleared
// by allocation_failure_handler only, is how the handler finds the table.
unit_table* table_of_running_run = nullptr;
bool ending_out_of_memory = false;

}  // namespace

unit_table::allocation_failure_handler::allocation_failure_handler(unit_table& table)
    : previous_table_(table_of_running_run) {
    table_of_running_run = &table;
    previous_ = std::set_new_handler([] {
        // An allocation made while ending (a name copied back) must not
        // come here again.
        if (ending_out_of_memory || table_of_running_run == nullptr) ::_exit(failure::out_of_memory);
        ending_out_of_memory = true;
        table_of_running_run->end_run_out_of_memory();
    });
}

unit_table::allocation_failure_handler::~allocation_failure_handler() {
    std::set_new_handler(previous_);
    table_of_running_run = previous_table_;
}

void unit_table::end_run_out_of_memory() noexcept {
    const std::string_view file_part = open_in_progress_ ? std::string_view() : file_name(unit_in_progress_);
    // Neither allocates anything; the gathered records go first, whole.
    signals_detail::write_pending_records();
    print_diagnostic({failure::out_of_memory, unit_in_progress_, file_part, 0});
    int failed_unit = 0;
    std::string failed_name;
    disconnect_all(failed_unit, failed_name);
    ::_exit(failure::out_of_memory);
}

int unit_table::stop_run() {
    mode_->write_held(*this);
    int failed_unit = 0;
    std::string failed_name;
    if (const int error = disconnect_all(failed_unit, failed_name); error != 0)
        fail_with(failure::close_error, failed_unit, failed_name, error);
    return 0;
}

void unit_table::report_error(int number, int unit) { emit({number, unit, file_name(unit), 0}); }

}  // namespace recio
