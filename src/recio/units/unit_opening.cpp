// Opening and closing units: the open of a resolved name (or its
// inspection), the connection of a preconnected unit at its first use, the
// locks of the written files, the close and the disconnection.
#include "recio/units/units.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "recio/units/connection.hpp"
#include "recio/units/diagnostics.hpp"
#include "recio/units/record_write_guard.hpp"
#include "recio/units/unit_policies.hpp"

namespace recio {
namespace {

int map_open_error(int error) {
    switch (error) {
        case ENOENT: return failure::file_not_found;
        // A socket named as a file: ENXIO on Linux, EOPNOTSUPP on macOS and BSD.
        case ENXIO:
        case EOPNOTSUPP: return failure::no_such_device;
        case EACCES:
        case EROFS: return failure::permission_denied;
        case ENOTDIR:
        case ENAMETOOLONG: return failure::file_name_error;
        default: return failure::open_failure;
    }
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

}  // namespace

void unit_table::open_unit(int unit, std::string_view name, open_status status, unit_direction direction) {
    // An open of a unit that is still connected first closes the old connection.
    close_unit(unit);
    // An open may create a file: every record the run wrote before it is in
    // its file first, so that a run stopped by one of them creates nothing
    // more, as the unbuffered run.
    mode_->write_held(*this);
    // An allocation refused from here until the unit is connected is failure
    // 98 on this unit, file part "Unknown"; the next record on any unit goes
    // through use()'s full path, which names its unit again.
    unit_in_progress_ = unit;
    open_in_progress_ = true;
    last_used_ = nullptr;

    // Step 1: the name resolved to an absolute one; steps 2 to 4 as the
    // table's files are opened.
    mode_->open(*this, unit, resolve_name(unit, name), status, direction);
    open_in_progress_ = false;
}

void unit_table::open_for_run(int unit, std::string full, open_status status, unit_direction direction) {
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
    connection& c = connect(unit, std::move(full), fd, file, read_only, truncatable, direction);
    mode_->connected(*this, c, truncatable);
    open_in_progress_ = false;
    // A regular file the run writes is locked before anything reaches it:
    // another run (in another directory, naming the same file) stops here.
    if (c.written && c.regular_file) lock_connection(c, unit);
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
        if (number != unit && c->state == connection_state::connected && c->regular_file && c->device == file.device &&
            c->inode == file.inode && (written || c->written)) {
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
    stop_with({failure::already_connected, unit, full, 0, {}, 0, 0, other});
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
            if (errno == EACCES || errno == EROFS || errno == EPERM) read_only = true;
            else refusal = errno;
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

    // Nothing is ever cut.
    connection& c = connect(unit, std::move(full), fd, file, read_only, false, direction);
    c.end_of_file = created_empty;  // a file that would be new reads as empty
    if (c.written && c.regular_file && fd >= 0) lock_connection(c, unit);
}

connection& unit_table::connect(int unit, std::string full, int fd, const file_identity& file, bool read_only,
                                bool truncatable, unit_direction direction) {
    connection& c = lookup(unit);
    c.name = std::move(full);
    c.descriptor = fd;
    c.owns_descriptor = fd >= 0;
    c.read_only = read_only;
    c.pending_truncation = truncatable;
    c.written = direction == unit_direction::write;
    c.unusual_write = read_only || mode_->looks_at_every_record();
    c.regular_file = file.regular;
    c.device = file.device;
    c.inode = file.inode;
    reset_read_ahead(c);
    c.records_read = 0;
    c.state = connection_state::connected;
    return c;
}

connection& unit_table::connect_at_first_use(connection& c, int unit) {
    if (c.state == connection_state::preconnected) {
        c.descriptor = c.preconnection;
        c.owns_descriptor = false;
        c.read_only = false;
        c.unusual_write = mode_->looks_at_every_record();
        c.name = c.preconnection_name;
        // A standard stream is the shell's descriptor, not the table's: a
        // job log shared by many runs, or one opened for appending, keeps
        // everything others wrote to it, so nothing is ever cut there.
        c.pending_truncation = false;
        reset_read_ahead(c);
        c.records_read = 0;
        c.state = connection_state::connected;
        return c;
    }
    // The run reads and writes only units it has opened.
    fail_with(failure::open_failure, unit, {}, 0);
}

void unit_table::lock_unit(int unit) {
    auto it = units_.find(unit);
    if (it == units_.end() || it->second->state != connection_state::connected || it->second->descriptor < 0) return;
    if (!it->second->locked) lock_connection(*it->second, unit);
}

void unit_table::lock_connection(connection& c, int unit) {
    // Taken by the run, only asked about by an inspecting table.
    const int refusal = mode_->lock(c.descriptor);
    c.locked = true;
    // Only a lock held elsewhere stops the run; a file system that cannot
    // lock (ENOLCK, EOPNOTSUPP, ENOSYS) leaves the file unlocked.
    if (refusal == EWOULDBLOCK) fail_with(failure::file_in_use, unit, c.name, 0);
}

void unit_table::close_unit(int unit) {
    auto it = units_.find(unit);
    if (it == units_.end() || it->second->state != connection_state::connected) return;
    connection& c = *it->second;
    if (c.gather != nullptr) {
        // Its gathered records go out, in order, before the file is closed.
        const record_write_guard guard;
        stop_if_failed(gathered_->detach(c.gather->slot));
        c.gather = nullptr;
    }
    std::string name = c.name;
    if (const int error = disconnect(c); error != 0) fail_with(failure::close_error, unit, name, error);
}

int unit_table::disconnect(connection& c) {
    int error = 0;
    if (c.owns_descriptor && ::close(c.descriptor) != 0 && errno != EINTR) error = errno;
    c.descriptor = -1;
    c.owns_descriptor = false;
    c.read_only = false;
    c.pending_truncation = false;
    c.written = c.regular_file = c.unusual_write = c.locked = false;
    if (c.gather != nullptr) gathered_->release(c.gather->slot);
    c.gather = nullptr;
    if (last_used_ == &c) last_used_ = nullptr;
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

}  // namespace recio
