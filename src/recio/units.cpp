// The unit table: connections of unit numbers to files and standard streams,
// record reading and writing, and the two ends of a run.
#include "recio/units.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "recio/built_record_writing.hpp"
#include "recio/diagnostics.hpp"
#include "recio/signals.hpp"

namespace recio {

namespace {

constexpr std::size_t initial_buffer_size = 65536;
constexpr std::size_t name_limit = 4096;
constexpr char end_of_file_mark = 0x1A;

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

// A regular file (not a pipe, socket or terminal) with at least one link is
// cut after its first record; anything else is never truncated.
bool is_truncatable(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink >= 1; }

int map_open_error(int error) {
    switch (error) {
    case ENOENT: return failure::file_not_found;
    case ENXIO: return failure::no_such_device;
    case EACCES:
    case EROFS: return failure::permission_denied;
    case ENOTDIR:
    case ENAMETOOLONG: return failure::file_name_error;
    default: return failure::open_failure;
    }
}

int open_retrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// An absolute name without empty and "." components, so that "./pop.dat"
// and "pop.dat" name one file; ".." is kept, as the system walks it.
std::string path_key(std::string_view full) {
    std::string key;
    std::size_t at = 0;
    while (at < full.size()) {
        std::size_t slash = full.find('/', at);
        if (slash == std::string_view::npos) slash = full.size();
        const std::string_view component = full.substr(at, slash - at);
        if (!component.empty() && component != ".") {
            key.push_back('/');
            key.append(component);
        }
        at = slash + 1;
    }
    return key;
}

// The entry use() starts from: no unit, never connected, never changed.
connection& never_connected_entry() {
    static connection entry;
    return entry;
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

void reset_read_ahead(connection& c) {
    c.buffer.reset();
    c.capacity = c.begin = c.end = c.scanned = 0;
    c.end_of_file = false;
}

}  // namespace

unit_table::unit_table() : unit_table(unit_table_options{}) {}

unit_table::unit_table(unit_table_options options)
    : options_(std::move(options)), last_used_(&never_connected_entry()) {
    // Before anything is opened: no standard stream stays closed. The
    // console and the diagnostics write into standard output and standard
    // error, so a regular file there must not be opened on a unit either.
    file_identity ignored_input;
    for (auto [descriptor, identity] : {std::pair{STDIN_FILENO, &ignored_input},
                                        std::pair{STDOUT_FILENO, &standard_output_file_},
                                        std::pair{STDERR_FILENO, &standard_error_file_}}) {
        struct stat st;
        if (status_of_standard_stream(descriptor, st) && S_ISREG(st.st_mode))
            *identity = {true, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    }
    // An allocation refused here is reported by run_to_exit_status, on a
    // table that has what it could get.
    try {
        preconnect();
    } catch (const std::bad_alloc&) {
        out_of_memory_at_start_ = true;
    }
}

void unit_table::preconnect() {
    struct preconnected_unit {
        int unit;
        int descriptor;
    };
    for (const preconnected_unit p : {preconnected_unit{5, STDIN_FILENO},
                                      preconnected_unit{6, STDOUT_FILENO},
                                      preconnected_unit{0, STDERR_FILENO},
                                      preconnected_unit{default_output_unit, STDOUT_FILENO}}) {
        connection& c = lookup(p.unit);
        c.preconnection = p.descriptor;
        c.preconnection_name = stream_name(p.descriptor);
        c.state = connection_state::preconnected;
        c.name = c.preconnection_name;
    }
    last_used_unit_ = default_output_unit;
    last_used_ = &lookup(default_output_unit);
    record_scratch_.reserve(256);
    outgoing_record_.reserve(256);
    grow_record_buffer(255);
}

unit_table::~unit_table() {
    // Reached only when a run ends without stop_run or fail_run; descriptors
    // are still released, errors are no longer reported.
    for (auto& [unit, c] : units_)
        if (c->state == connection_state::connected && c->owns_descriptor) ::close(c->descriptor);
}

connection& unit_table::lookup_in_map(int unit) {
    auto& slot = units_[unit];
    if (!slot) {
        slot = std::make_unique<connection>();
        slot->unit = unit;
    }
    const unsigned cached = static_cast<unsigned>(unit) - static_cast<unsigned>(first_cached_unit);
    if (cached < cached_units_.size()) cached_units_[cached] = slot.get();
    return *slot;
}

connection& unit_table::connect_at_first_use(connection& c, int unit) {
    if (c.state == connection_state::preconnected) {
        c.descriptor = c.preconnection;
        c.owns_descriptor = false;
        c.read_only = false;
        c.name = c.preconnection_name;
        struct stat st;
        c.pending_truncation = ::fstat(c.descriptor, &st) == 0 && is_truncatable(st);
        reset_read_ahead(c);
        c.records_read = 0;
        c.state = connection_state::connected;
        return c;
    }
    // The run reads and writes only units it has opened.
    fail_with(failure::open_failure, unit, {}, 0);
}

int unit_table::disconnect(connection& c) {
    int error = 0;
    if (c.owns_descriptor && ::close(c.descriptor) != 0 && errno != EINTR) error = errno;
    c.descriptor = -1;
    c.owns_descriptor = false;
    c.read_only = false;
    c.pending_truncation = false;
    c.written = c.regular_file = false;
    reset_read_ahead(c);
    if (c.preconnection >= 0) {
        c.state = connection_state::preconnected;
        c.name = c.preconnection_name;
    } else {
        c.state = connection_state::unconnected;
        c.name.clear();
    }
    return error;
}

int unit_table::disconnect_all(int& failed_unit, std::string& failed_name) {
    int first_error = 0;
    for (auto& [unit, c] : units_) {
        if (c->state != connection_state::connected) continue;
        std::string name = std::move(c->name);  // disconnect gives the unit a new name
        const int error = disconnect(*c);
        if (error != 0 && first_error == 0) {
            first_error = error;
            failed_unit = unit;
            failed_name = std::move(name);
        }
    }
    return first_error;
}

void unit_table::emit(const diagnostic& d) {
    if (options_.inspect_only)
        captured_diagnostics_.append(diagnostic_text(d));
    else
        print_diagnostic(d);
}

void unit_table::fail_with(int number, int unit, std::string_view file_part, int os_error) {
    emit({number, unit, file_part, os_error});
    int failed_unit = 0;
    std::string failed_name;
    disconnect_all(failed_unit, failed_name);  // the run is already failing
    throw run_stopped{number};
}

void unit_table::fail_run(int number, int unit, int os_error) {
    // A view of the name: the diagnostic is printed before anything is
    // closed, and nothing is allocated on the way (the failure may be 98).
    std::string_view file_part;
    if (auto it = units_.find(unit); it != units_.end() &&
                                     it->second->state != connection_state::unconnected)
        file_part = it->second->name;
    fail_with(number, unit, file_part, os_error);
}

void unit_table::fail_capacity(std::string_view count_name, int value, int limit, int unit) {
    std::string_view file_part;
    if (auto it = units_.find(unit); it != units_.end() &&
                                     it->second->state != connection_state::unconnected)
        file_part = it->second->name;
    emit({failure::capacity_exceeded, unit, file_part, 0, count_name, value, limit});
    int failed_unit = 0;
    std::string failed_name;
    disconnect_all(failed_unit, failed_name);
    throw run_stopped{failure::capacity_exceeded};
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

unit_table::allocation_failure_handler::allocation_failure_handler(unit_table& table) {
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
    table_of_running_run = nullptr;
}

void unit_table::end_run_out_of_memory() noexcept {
    std::string_view file_part;
    if (!open_in_progress_) {
        if (auto it = units_.find(unit_in_progress_);
            it != units_.end() && it->second->state != connection_state::unconnected)
            file_part = it->second->name;
    }
    // print_diagnostic allocates nothing.
    print_diagnostic({failure::out_of_memory, unit_in_progress_, file_part, 0});
    int failed_unit = 0;
    std::string failed_name;
    disconnect_all(failed_unit, failed_name);
    ::_exit(failure::out_of_memory);
}

void unit_table::stop_run() {
    int failed_unit = 0;
    std::string failed_name;
    if (const int error = disconnect_all(failed_unit, failed_name); error != 0)
        fail_with(failure::close_error, failed_unit, failed_name, error);
    throw run_stopped{0};
}

void unit_table::report_error(int number, int unit) {
    std::string_view file_part;
    if (auto it = units_.find(unit); it != units_.end() &&
                                     it->second->state != connection_state::unconnected)
        file_part = it->second->name;
    emit({number, unit, file_part, 0});
}

void unit_table::open_unit(int unit, std::string_view name, open_status status, unit_direction direction) {
    // An open of a unit that is still connected first closes the old connection.
    close_unit(unit);
    // An allocation refused from here until the unit is connected is failure
    // 98 on this unit, file part "Unknown"; the next record on any unit goes
    // through use()'s full path, which names its unit again.
    unit_in_progress_ = unit;
    open_in_progress_ = true;
    last_used_unit_ = 0;
    last_used_ = &never_connected_entry();

    // Step 1: resolve the name. Leading blanks, trailing blanks and trailing
    // NULs are not part of it.
    std::size_t first = 0;
    while (first < name.size() && name[first] == ' ') ++first;
    std::size_t last = name.size();
    while (last > first && (name[last - 1] == ' ' || name[last - 1] == '\0')) --last;
    std::string_view given = name.substr(first, last - first);
    // A NUL inside the name cannot reach the system as part of a path.
    if (given.empty() || given.find('\0') != std::string_view::npos)
        fail_with(failure::file_name_error, unit, {}, 0);

    std::string full;
    if (given.size() >= 2 && given[0] == '~' && given[1] == '/') {
        // Without a home directory "~/" would become "/": the name cannot
        // be resolved.
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') fail_with(failure::file_name_error, unit, {}, 0);
        full = home;
        full.append(given.substr(1));
    } else {
        full.assign(given);
    }
    if (full.empty() || full[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) fail_with(errno == ENOMEM ? failure::out_of_memory : failure::working_directory, unit, {}, 0);
        std::string absolute = cwd;
        std::free(cwd);
        absolute.push_back('/');
        absolute.append(full);
        full = std::move(absolute);
    }
    if (full.size() > name_limit) fail_with(failure::file_name_error, unit, {}, 0);
    if (options_.inspect_only) {
        open_inspecting(unit, std::move(full), status, direction);
        open_in_progress_ = false;
        return;
    }

    // Step 2: open for reading and writing; a refusal of the permission kind
    // is retried for reading only, and the second refusal is the one reported.
    const int create = status == open_status::unknown ? O_CREAT : 0;
    bool read_only = false;
    int fd = open_retrying(full.c_str(), O_RDWR | create | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = open_retrying(full.c_str(), O_RDONLY | create | O_CLOEXEC, 0666);
        read_only = true;
    }
    if (fd < 0) {
        const int error = errno;
        fail_with(map_open_error(error), unit, full, error);
    }
    if (fd <= STDERR_FILENO) [[unlikely]] {
        // A standard stream that was closed and could not get /dev/null: the
        // file moves above them, so that no console line or diagnostic
        // reaches it (they fail instead).
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int error = errno;
        ::close(fd);
        if (moved < 0) fail_with(failure::open_failure, unit, full, error);
        fd = moved;
    }

    // Step 3: the file's status decides whether the first record cuts it.
    struct stat st;
    bool truncatable = false;
    file_identity file;
    if (::fstat(fd, &st) == 0) {
        truncatable = is_truncatable(st);
        if (S_ISREG(st.st_mode))
            file = {true, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    } else if (errno != EOPNOTSUPP) {
        const int error = errno;
        ::close(fd);
        fail_with(failure::cannot_stat, unit, full, error);
    }
    if (file.regular) refuse_second_connection(unit, full, fd, file, direction, true);

    // Step 4: connected, positioned at the start of the file.
    connection& c = lookup(unit);
    c.name = std::move(full);
    c.descriptor = fd;
    c.owns_descriptor = true;
    c.read_only = read_only;
    c.pending_truncation = truncatable;
    c.written = direction == unit_direction::write;
    c.regular_file = file.regular;
    c.device = file.device;
    c.inode = file.inode;
    reset_read_ahead(c);
    c.records_read = 0;
    c.state = connection_state::connected;
    open_in_progress_ = false;
}

// Two connections of one regular file each have their own offset: records
// written through one overwrite what the other reads or writes. Two
// connections that only read are harmless (a departure file that is also
// the model file).
void unit_table::refuse_second_connection(int unit, const std::string& full, int fd, const file_identity& file,
                                          unit_direction direction, bool with_standard_streams) {
    const bool written = direction == unit_direction::write;
    int other = unit;
    for (const auto& [number, c] : units_) {
        if (number != unit && c->state == connection_state::connected && c->regular_file &&
            c->device == file.device && c->inode == file.inode && (written || c->written)) {
            other = number;
            break;
        }
    }
    const auto same = [&](const file_identity& stream) {
        return stream.regular && stream.device == file.device && stream.inode == file.inode;
    };
    if (with_standard_streams && other == unit && same(standard_output_file_)) other = default_output_unit;
    if (with_standard_streams && other == unit && same(standard_error_file_)) other = 0;
    if (other == unit) return;
    if (fd >= 0) ::close(fd);
    emit({failure::already_connected, unit, full, 0, {}, 0, 0, other});
    int failed_unit = 0;
    std::string failed_name;
    disconnect_all(failed_unit, failed_name);
    throw run_stopped{failure::already_connected};
}

void unit_table::open_inspecting(int unit, std::string full, open_status status, unit_direction direction) {
    // The run opens for reading and writing, creating with status unknown.
    // Here the file is opened for reading only (without waiting for a FIFO's
    // writer), and the system is asked whether the run's open would have
    // been refused, and why.
    bool read_only = false;
    bool created_empty = false;
    file_identity file;
    int fd = open_retrying(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd >= 0) {
        int refusal = 0;
        struct stat st;
        const bool known = ::fstat(fd, &st) == 0;
        if (known && S_ISREG(st.st_mode))
            file = {true, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
        if (known && S_ISDIR(st.st_mode)) {
            refusal = EISDIR;  // a directory is never opened for writing
        } else if (::faccessat(AT_FDCWD, full.c_str(), W_OK, AT_EACCESS) != 0) {
            // A refusal of the permission kind is the run's read-only retry,
            // which has just succeeded; any other refusal is final.
            if (errno == EACCES || errno == EROFS || errno == EPERM)
                read_only = true;
            else
                refusal = errno;
        }
        if (refusal != 0) {
            ::close(fd);
            fail_with(map_open_error(refusal), unit, full, refusal);
        }
        if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    } else {
        int error = errno;
        const std::string key = path_key(full);
        // A file this table would have created stands on a device of its own.
        constexpr unsigned long long created_device = ~0ULL;
        if (const auto it = created_names_.find(key); error == ENOENT && it != created_names_.end()) {
            created_empty = true;  // created by an earlier open of this table
            file = {true, created_device, it->second};
        } else if (error == ENOENT && status == open_status::unknown) {
            // The run would create the file: its directory must let it.
            const std::size_t slash = full.rfind('/');
            const std::string directory = slash == 0 ? std::string("/") : full.substr(0, slash);
            error = ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
            created_empty = error == 0;
            if (created_empty) {
                const unsigned long long number = created_names_.size();
                created_names_.emplace(key, number);
                file = {true, created_device, number};
            }
        }
        if (!created_empty) fail_with(map_open_error(error), unit, full, error);
    }
    // The run's refusal of a second connection; this table's standard
    // streams are not the run's, so only its units count.
    if (file.regular) refuse_second_connection(unit, full, fd, file, direction, false);

    connection& c = lookup(unit);
    c.name = std::move(full);
    c.descriptor = fd;
    c.owns_descriptor = fd >= 0;
    c.read_only = read_only;
    c.pending_truncation = false;  // nothing is ever cut
    c.written = direction == unit_direction::write;
    c.regular_file = file.regular;
    c.device = file.device;
    c.inode = file.inode;
    reset_read_ahead(c);
    c.end_of_file = created_empty;  // a file that would be new reads as empty
    c.records_read = 0;
    c.state = connection_state::connected;
}

void unit_table::lock_unit(int unit) {
    auto it = units_.find(unit);
    if (it == units_.end() || it->second->state != connection_state::connected || it->second->descriptor < 0) return;
    const connection& c = *it->second;
    // An inspecting table only asks whether the lock is held: a shared lock
    // is refused exactly while another run holds its exclusive one.
    const int operation = options_.inspect_only ? LOCK_SH | LOCK_NB : LOCK_EX | LOCK_NB;
    int result;
    do {
        result = ::flock(c.descriptor, operation);
    } while (result != 0 && errno == EINTR);
    if (result == 0 && options_.inspect_only) ::flock(c.descriptor, LOCK_UN);
    // Only a lock held elsewhere stops the run; a file system that cannot
    // lock (ENOLCK, EOPNOTSUPP) leaves the file unlocked.
    if (result != 0 && errno == EWOULDBLOCK) fail_with(failure::listing_in_use, unit, c.name, 0);
}

void unit_table::close_unit(int unit) {
    auto it = units_.find(unit);
    if (it == units_.end() || it->second->state != connection_state::connected) return;
    connection& c = *it->second;
    std::string name = c.name;
    if (const int error = disconnect(c); error != 0)
        fail_with(failure::close_error, unit, name, error);
}

inline void unit_table::hand_over(connection& c, int unit, const char* data, std::size_t size) {
    // Bytes read ahead and not consumed belong after the position of the
    // last record read: a write goes there, not after the read-ahead.
    if (c.begin < c.end) {
        const off_t unread = static_cast<off_t>(c.end - c.begin);
        if (::lseek(c.descriptor, -unread, SEEK_CUR) >= 0) reset_read_ahead(c);
    }

    // The record and its LF go to the system in one write.
    const ssize_t n = ::write(c.descriptor, data, size);
    if (n != static_cast<ssize_t>(size)) [[unlikely]]
        write_remainder(c, unit, data, size, n);

    if (c.pending_truncation) [[unlikely]]
        cut_after_first_record(c, unit);
}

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
    if (done == 0) return;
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
    connection& c = use(unit);
    if (c.read_only) fail_with(failure::write_to_read_only, unit, c.name, 0);
    if (options_.inspect_only) {
        if (options_.discarded_record) options_.discarded_record(unit, text);
        return;
    }
    // An ending signal waits until the record and the cut after it are done.
    const record_write_guard guard;

    // A record built in the shared scratch (every free-form record, and the
    // fixed-field records of formats too large to compile) takes
    // its LF in place for the write, and gives it back afterwards, also when
    // the write fails; any other text is copied first.
    if (text.data() == record_scratch_.data() && text.size() == record_scratch_.size()) {
        record_scratch_.push_back('\n');
        struct lf_removal {
            std::string& record;
            ~lf_removal() { record.pop_back(); }
        } const remove_lf{record_scratch_};
        hand_over(c, unit, record_scratch_.data(), record_scratch_.size());
        return;
    }
    outgoing_record_.assign(text);
    outgoing_record_.push_back('\n');
    hand_over(c, unit, outgoing_record_.data(), outgoing_record_.size());
    if (outgoing_record_.capacity() > 4 * initial_buffer_size) {
        // A record of many megabytes does not pin its memory for the run.
        std::string().swap(outgoing_record_);
    }
}

void unit_table::write_built_record(int unit, std::size_t length) { write_built_record_inline(unit, length); }

void unit_table::write_built_record_in_full(connection& c, int unit, std::size_t length) {
    if (c.read_only) fail_with(failure::write_to_read_only, unit, c.name, 0);
    if (options_.inspect_only) {
        if (options_.discarded_record) options_.discarded_record(unit, {record_buffer_.get(), length});
        return;
    }
    // record_buffer(length) left room for the LF after the record.
    if (length >= record_buffer_capacity_)
        throw std::logic_error("write_built_record: the record is longer than the record buffer");
    const record_write_guard guard;
    record_buffer_[length] = '\n';
    hand_over(c, unit, record_buffer_.get(), length + 1);
}

void unit_table::finish_hand_over(connection& c, int unit, const char* data, std::size_t size, long first_result) {
    if (first_result != static_cast<long>(size)) write_remainder(c, unit, data, size, first_result);
    if (c.pending_truncation) cut_after_first_record(c, unit);
}

void unit_table::grow_record_buffer(std::size_t length) {
    const std::size_t capacity = std::max(length + 1, 2 * record_buffer_capacity_);
    record_buffer_.reset(new char[capacity]);
    record_buffer_capacity_ = capacity;
}

bool unit_table::fill_buffer(connection& c) {
    if (c.end_of_file) return false;
    if (!c.buffer) {
        try {
            c.buffer.reset(new char[initial_buffer_size]);
        } catch (const std::bad_alloc&) {
            fail_with(failure::out_of_memory, c.unit, c.name, 0);
        }
        c.capacity = initial_buffer_size;
    }
    // Keep the unconsumed bytes at the front, then make room by doubling
    // when they fill the whole buffer (a record longer than the buffer).
    if (c.begin > 0) {
        std::memmove(c.buffer.get(), c.buffer.get() + c.begin, c.end - c.begin);
        c.end -= c.begin;
        c.scanned -= c.begin;
        c.begin = 0;
    }
    if (c.end == c.capacity) {
        std::unique_ptr<char[]> larger;
        try {
            if (c.capacity > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
            larger.reset(new char[c.capacity * 2]);
        } catch (const std::bad_alloc&) {
            fail_with(failure::out_of_memory, c.unit, c.name, 0);
        }
        std::memcpy(larger.get(), c.buffer.get(), c.end);
        c.buffer = std::move(larger);
        c.capacity *= 2;
    }
    for (;;) {
        const ssize_t n = ::read(c.descriptor, c.buffer.get() + c.end, c.capacity - c.end);
        if (n > 0) {
            c.end += static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            c.end_of_file = true;
            return false;
        }
        if (errno != EINTR) fail_with(failure::read_error, c.unit, c.name, errno);
    }
}

namespace {

// The next record when its LF is already among the bytes read ahead, as it
// is for every record but the one that meets the end of a block.
bool buffered_record(connection& c, std::string_view& record) {
    if (c.scanned >= c.end) return false;
    const char* const data = c.buffer.get();
    const void* const lf = std::memchr(data + c.scanned, '\n', c.end - c.scanned);
    if (lf == nullptr) {
        c.scanned = c.end;
        return false;
    }
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
    std::size_t length = at - c.begin;
    if (length > 0 && data[at - 1] == '\r') --length;
    record = std::string_view(data + c.begin, length);
    c.begin = c.scanned = at + 1;
    return true;
}

}  // namespace

bool unit_table::read_record_filling(connection& c, std::string_view& record) {
    for (;;) {
        if (!fill_buffer(c)) {
            // A last line without LF is still a record.
            if (c.begin == c.end) return false;
            record = std::string_view(c.buffer.get() + c.begin, c.end - c.begin);
            c.begin = c.scanned = c.end;
            return true;
        }
        if (buffered_record(c, record)) return true;
    }
}

std::string_view unit_table::read_record(int unit) {
    std::string_view record;
    if (!read_record_or_end(unit, record)) fail_with(failure::end_of_file, unit, use(unit).name, 0);
    return record;
}

bool unit_table::read_record_or_end(int unit, std::string_view& record) {
    connection& c = use(unit);
    if (!buffered_record(c, record) && !read_record_filling(c, record)) return false;
    // A record of the single byte 0x1A marks the end of the file.
    if (record.size() == 1 && record[0] == end_of_file_mark) return false;
    ++c.records_read;
    return true;
}

std::string_view unit_table::read_ahead(int unit) {
    const connection& c = use(unit);
    return std::string_view(c.buffer.get() + c.begin, c.end - c.begin);
}

void unit_table::take_read_ahead(int unit, std::size_t length) {
    connection& c = use(unit);
    // [begin, begin + length) holds no LF, so nothing past it was scanned.
    c.begin = c.scanned = c.begin + length + 1;
    ++c.records_read;
}

void unit_table::take_read_ahead_records(int unit, std::size_t bytes, std::size_t records) {
    connection& c = use(unit);
    // The bytes taken end with an LF, so nothing past them was scanned.
    c.begin = c.scanned = c.begin + bytes;
    c.records_read += records;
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
    if (auto it = units_.find(unit);
        it != units_.end() && it->second->state != connection_state::unconnected)
        return it->second->name;
    return {};
}

}  // namespace recio
