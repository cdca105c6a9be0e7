// Reading records: the read-ahead of a connection, filled in blocks, cut
// into records at their LF.
#include "recio/units/units.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>
#include <utility>

#include "recio/units/connection.hpp"
#include "recio/units/diagnostics.hpp"
#include "recio/units/record_ends.hpp"

namespace recio {
namespace {

constexpr char end_of_file_mark = 0x1A;

}  // namespace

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
    record = std::string_view(data + c.begin, record_length_before_lf(data + c.begin, data + at));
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

}  // namespace recio
