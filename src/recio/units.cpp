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
#include <sys/stat.h>
#include <unistd.h>

#include "recio/built_record_writing.hpp"
#include "recio/diagnostics.hpp"
#include "recio/fast/accelerator_caches.hpp"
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

void reset_read_ahead(connection& c) {
    c.buffer.reset();
    c.capacity = c.begin = c.end = c.scanned = 0;
    c.end_of_file = false;
}

}  // namespace

unit_table::unit_table() : unit_table(unit_table_options{}) {}

unit_table::unit_table(unit_table_options options)
    : options_(std::move(options)),
      accelerators_(options_.accelerators ? std::make_unique<accelerator_caches>() : nullptr) {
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
        std::string name = c->name;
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
        print_diagnostic(d, diagnostic_text_);
}

void unit_table::fail_with(int number, int unit, std::string_view file_part, int os_error) {
    emit({number, unit, file_part, os_error});
    int failed_unit = 0;
    std::string failed_name;
    disconnect_all(failed_unit, failed_name);  // the run is already failing
    throw run_stopped{number};
}

void unit_table::fail_run(int number, int unit, int os_error) {
    std::string file_part;
    if (auto it = units_.find(unit); it != units_.end() &&
                                     it->second->state != connection_state::unconnected)
        file_part = it->second->name;
    fail_with(number, unit, file_part, os_error);
}

void unit_table::fail_capacity(std::string_view count_name, int value, int limit, int unit) {
    std::string file_part;
    if (auto it = units_.find(unit); it != units_.end() &&
                                     it->second->state != connection_state::unconnected)
        file_part = it->second->name;
    emit({failure::capacity_exceeded, unit, file_part, 0, count_name, value, limit});
    int failed_unit = 0;
    std::string failed_name;
    disconnect_all(failed_unit, failed_name);
    throw run_stopped{failure::capacity_exceeded};
}

int unit_table::stop_run() {
    int failed_unit = 0;
    std::string failed_name;
    if (const int error = disconnect_all(failed_unit, failed_name); error != 0)
        fail_with(failure::close_error, failed_unit, failed_name, error);
    return 0;
}

void unit_table::report_error(int number, int unit) {
    std::string_view file_part;
    if (auto it = units_.find(unit); it != units_.end() &&
                                     it->second->state != connection_state::unconnected)
        file_part = it->second->name;
    emit({number, unit, file_part, 0});
}

void unit_table::open_unit(int unit, std::string_view name, open_status status) {
    // An open of a unit that is still connected first closes the old connection.
    close_unit(unit);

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
        if (const char* home = std::getenv("HOME")) full = home;
        full.append(given.substr(1));
    } else {
        full.assign(given);
    }
    if (full.empty() || full[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) fail_with(failure::working_directory, unit, {}, 0);
        std::string absolute = cwd;
        std::free(cwd);
        absolute.push_back('/');
        absolute.append(full);
        full = std::move(absolute);
    }
    if (full.size() > name_limit) fail_with(failure::file_name_error, unit, {}, 0);
    if (options_.inspect_only) return open_inspecting(unit, std::move(full), status);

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

    // Step 3: the file's status decides whether the first record cuts it.
    struct stat st;
    bool truncatable = false;
    if (::fstat(fd, &st) == 0) {
        truncatable = is_truncatable(st);
    } else if (errno != EOPNOTSUPP) {
        const int error = errno;
        ::close(fd);
        fail_with(failure::cannot_stat, unit, full, error);
    }

    // Step 4: connected, positioned at the start of the file.
    connection& c = lookup(unit);
    c.name = std::move(full);
    c.descriptor = fd;
    c.owns_descriptor = true;
    c.read_only = read_only;
    c.pending_truncation = truncatable;
    reset_read_ahead(c);
    c.records_read = 0;
    c.state = connection_state::connected;
}

void unit_table::open_inspecting(int unit, std::string full, open_status status) {
    // The run opens for reading and writing, creating with status unknown.
    // Here the file is opened for reading only (without waiting for a FIFO's
    // writer), and the system is asked whether the run's open would have
    // been refused, and why.
    bool read_only = false;
    bool created_empty = false;
    int fd = open_retrying(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd >= 0) {
        int refusal = 0;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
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
        if (error == ENOENT && created_names_.count(key) != 0) {
            created_empty = true;  // created by an earlier open of this table
        } else if (error == ENOENT && status == open_status::unknown) {
            // The run would create the file: its directory must let it.
            const std::size_t slash = full.rfind('/');
            const std::string directory = slash == 0 ? std::string("/") : full.substr(0, slash);
            error = ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
            created_empty = error == 0;
            if (created_empty) created_names_.insert(key);
        }
        if (!created_empty) fail_with(map_open_error(error), unit, full, error);
    }

    connection& c = lookup(unit);
    c.name = std::move(full);
    c.descriptor = fd;
    c.owns_descriptor = fd >= 0;
    c.read_only = read_only;
    c.pending_truncation = false;  // nothing is ever cut
    reset_read_ahead(c);
    c.end_of_file = created_empty;  // a file that would be new reads as empty
    c.records_read = 0;
    c.state = connection_state::connected;
}

void unit_table::close_unit(int unit) {
    auto it = units_.find(unit);
    if (it == units_.end() || it->second->state != connection_state::connected) return;
    connection& c = *it->second;
    std::string name = c.name;
    if (const int error = disconnect(c); error != 0)
        fail_with(failure::close_error, unit, name, error);
}

// The old content of an existing file goes with its first new record.
void unit_table::cut_after_first_record(connection& c, int unit) {
    c.pending_truncation = false;
    const off_t position = ::lseek(c.descriptor, 0, SEEK_CUR);
    if (position >= 0 && ::ftruncate(c.descriptor, position) != 0 && errno != EINVAL)
        fail_with(failure::write_error, unit, c.name, errno);
}

void unit_table::write_remainder(connection& c, int unit, const char* data, std::size_t size, long first_result) {
    // A short write (signal, full pipe) continues with the rest.
    std::size_t done = 0;
    for (ssize_t n = first_result;; n = ::write(c.descriptor, data + done, size - done)) {
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            if (done == size) return;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            const int error = n < 0 ? errno : EIO;
            // A record the system took only in part (a full disk, a file-size
            // limit) is taken back, so that the file ends with its last whole
            // record. Streams that cannot seek keep what they got.
            if (done > 0) {
                const off_t position = ::lseek(c.descriptor, 0, SEEK_CUR);
                if (position >= static_cast<off_t>(done))
                    (void)::ftruncate(c.descriptor, position - static_cast<off_t>(done));
            }
            fail_with(failure::write_error, unit, c.name, error);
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
    if (options_.inspect_only) {
        if (options_.discarded_record) options_.discarded_record(unit, {record_buffer_.get(), length});
        return false;
    }
    // record_buffer(length) left room for the LF after the record.
    if (length >= record_buffer_capacity_)
        throw std::logic_error("write_built_record: the record is longer than the record buffer");
    // Bytes read ahead and not consumed belong after the position of the
    // last record read: a write goes there, not after the read-ahead.
    if (c.begin < c.end) {
        const off_t unread = static_cast<off_t>(c.end - c.begin);
        if (::lseek(c.descriptor, -unread, SEEK_CUR) >= 0) reset_read_ahead(c);
    }
    return true;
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
        c.buffer.reset(new char[initial_buffer_size]);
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
    if (auto it = units_.find(unit);
        it != units_.end() && it->second->state == connection_state::connected)
        return it->second->records_read;
    return 0;
}

std::string_view unit_table::file_name(int unit) const {
    if (auto it = units_.find(unit);
        it != units_.end() && it->second->state != connection_state::unconnected)
        return it->second->name;
    return {};
}

}  // namespace recio
