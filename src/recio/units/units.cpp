// The unit table: its entries, the preconnections of the standard streams,
// and what it tells about a unit. Opening, reading, writing and ending a run
// are in unit_opening.cpp, unit_reading.cpp, unit_writing.cpp and
// run_termination.cpp; name resolution in unit_names.cpp; what the run's
// table, an inspecting one and a buffered one do differently in
// unit_policies.cpp.
#include "recio/units/units.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "recio/units/connection.hpp"
#include "recio/units/signals.hpp"

namespace recio {
namespace {

// The name of a standard stream: its terminal device when it is a terminal.
std::string stream_name(int descriptor) {
    if (::isatty(descriptor)) {
        if (const char* tty = ::ttyname(descriptor)) return tty;
    }
    switch (descriptor) {
        case STDIN_FILENO: return "stdin";
        case STDOUT_FILENO: return "stdout";
        default: return "stderr";
    }
}

// A standard stream's descriptor that is not open when the run starts (a
// shell's `depconv >&-`) gets /dev/null, 0 for reading, 1 and 2 for writing:
// the first file opened would otherwise take the lowest free descriptor, and
// the console lines or the diagnostics, written to 1 and 2, would land in the
// control file or the listing. Taken in the order 0, 1, 2, each open of
// /dev/null gets the descriptor it fills. Returns the stream's status.
bool status_of_standard_stream(int descriptor, struct stat& st) {
    if (::fstat(descriptor, &st) == 0) return true;
    if (errno != EBADF) return false;
    const int placeholder = open_retrying("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    if (placeholder >= 0 && placeholder != descriptor) {
        ::dup2(placeholder, descriptor);
        ::close(placeholder);
    }
    return false;  // /dev/null, or nothing: no regular file either way
}

}  // namespace

unit_table::unit_table() : unit_table(unit_table_options{}) {}

unit_table::unit_table(unit_table_options options)
    : mode_(&choose_mode(options)), discarded_record_(std::move(options.discarded_record)) {
    // Before anything is opened: no standard stream stays closed. The
    // console and the diagnostics write into standard output and standard
    // error, so a regular file there must not be opened on a unit either.
    file_identity ignored_input;
    for (auto [descriptor, identity] :
         {std::pair{STDIN_FILENO, &ignored_input}, std::pair{STDOUT_FILENO, &standard_output_file_},
          std::pair{STDERR_FILENO, &standard_error_file_}}) {
        struct stat st;
        if (status_of_standard_stream(descriptor, st) && S_ISREG(st.st_mode))
            *identity = {true, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    }
    // An allocation refused here ends the process with failure 98 on unit 1
    // (nothing is open yet) from the allocator's failure handler, as during
    // the run: a std::bad_alloc thrown this early may find no memory for
    // itself, and the runtime would end the process by SIGABRT.
    const allocation_failure_handler handler(*this);
    if (options.accelerators) accelerators_ = make_accelerator_caches();
    start_mode();
    preconnect();
}

void unit_table::preconnect() {
    for (const auto& [unit, descriptor] :
         {std::pair{5, STDIN_FILENO}, std::pair{6, STDOUT_FILENO}, std::pair{0, STDERR_FILENO},
          std::pair{default_output_unit, STDOUT_FILENO}}) {
        connection& c = lookup(unit);
        c.preconnection = descriptor;
        c.preconnection_name = stream_name(descriptor);
        c.state = connection_state::preconnected;
        c.name = c.preconnection_name;
    }
    record_scratch_.reserve(256);
    grow_record_buffer(255);
}

unit_table::~unit_table() {
    if (gathered_ && signals_detail::pending_records == gathered_.get()) signals_detail::pending_records = nullptr;
    // Reached only when a run ends without stop_run or fail_run; descriptors
    // are still released, errors are no longer reported.
    for (auto& [unit, c] : units_)
        if (c->state == connection_state::connected && c->owns_descriptor) ::close(c->descriptor);
}

// Units -1 to 16 are one array index away (the unsigned difference puts
// every other number, negative or large, past the array's end); the rest
// are found in the map.
connection& unit_table::lookup(int unit) {
    const unsigned slot = static_cast<unsigned>(unit) - static_cast<unsigned>(first_cached_unit);
    const bool cached = slot < cached_units_.size();
    if (cached && cached_units_[slot] != nullptr) return *cached_units_[slot];
    auto& entry = units_[unit];
    if (!entry) {
        entry = std::make_unique<connection>();
        entry->unit = unit;
    }
    if (cached) cached_units_[slot] = entry.get();
    return *entry;
}

connection& unit_table::use_other(int unit) {
    unit_in_progress_ = unit;  // the unit an allocation failure is reported on
    connection& c = lookup(unit);
    if (c.state != connection_state::connected) connect_at_first_use(c, unit);
    last_used_unit_ = unit;
    last_used_ = &c;
    return c;
}

int unit_table::line_width(int unit) const {
    if (auto it = units_.find(unit); it != units_.end()) return it->second->line_width;
    return 80;
}

std::uint64_t unit_table::records_read(int unit) const {
    // The count is reset by the next open, not by a close.
    if (auto it = units_.find(unit); it != units_.end()) return it->second->records_read;
    return 0;
}

std::string_view unit_table::file_name(int unit) const {
    if (auto it = units_.find(unit); it != units_.end() && it->second->state != connection_state::unconnected)
        return it->second->name;
    return {};
}

}  // namespace recio
