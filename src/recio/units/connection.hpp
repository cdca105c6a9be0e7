// One entry of the unit table: a unit's connection to a file or standard
// stream and its read-ahead. Only the unit table's own files see it
// (units.cpp and the unit_*.cpp beside it, run_termination.cpp, the
// buffered mode's gathered_records.cpp, and the inline record writing of
// built_record_writing.hpp).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace recio {

struct gathered_unit;  // recio/units/gathered_records.hpp

enum class connection_state { unconnected, preconnected, connected };

struct connection {
    int unit = 0;
    connection_state state = connection_state::unconnected;
    std::string name;  // absolute file name, or the standard stream's name
    int descriptor = -1;
    bool owns_descriptor = false;  // opened by open_unit, so close_unit closes it
    bool read_only = false;
    bool pending_truncation = false;
    int line_width = 80;
    // Set by open_unit: written by the run, and the regular file's device and
    // inode (regular_file false for anything else), so that a second
    // connection of a written file is refused.
    bool written = false;
    bool regular_file = false;
    // The file's lock has been asked for: taken, found free (inspecting),
    // or refused by a file system that cannot lock.
    bool locked = false;
    // Set at every connection: its records take the record write's unusual
    // path (read only, an inspecting table, a buffered table).
    bool unusual_write = false;
    // Buffered table: the gathered records of a written unit (a slot of
    // gathered_records), nullptr for none. They then own the cut after the
    // first records (pending_truncation false here).
    gathered_unit* gather = nullptr;
    unsigned long long device = 0;
    unsigned long long inode = 0;

    // The standard stream this unit returns to when it is closed (-1: none).
    int preconnection = -1;
    std::string preconnection_name;

    // Read-ahead: bytes [begin, end) of buffer are read and not yet consumed;
    // [begin, scanned) is known to hold no LF.
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t scanned = 0;
    bool end_of_file = false;
    std::uint64_t records_read = 0;  // since the connection was made
};

// Helpers of the unit table's files.

// The size of the first read-ahead buffer, and of the blocks read into it.
inline constexpr std::size_t initial_buffer_size = 65536;

inline void reset_read_ahead(connection& c) {
    c.buffer.reset();
    c.capacity = c.begin = c.end = c.scanned = 0;
    c.end_of_file = false;
}

// A regular file (not a pipe, socket or terminal) with at least one link is
// cut after its first record; anything else is never truncated.
inline bool is_truncatable(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink >= 1; }

inline int open_retrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace recio
