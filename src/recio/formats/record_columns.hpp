// How a fixed-field output record grows: the one rule of its columns and
// extent, followed by the format walk's editor as it builds a record and by
// the output plan's compiler as it works the same columns out in advance.
// A record starts at column 0 with nothing in it; nX moves the column on by
// n and adds nothing; a literal or field of w columns stands at the column,
// fills any columns passed over since the extent with blanks, and ends
// where both the column and the extent move to. So an advance at the end of
// a record adds nothing to it.
#pragma once

#include <cstddef>

namespace recio {

class record_columns {
public:
    // Where a literal or field goes: the blanks [gap_start, start) before
    // it (none when they are equal), its columns [start, end).
    struct placement {
        std::size_t gap_start;
        std::size_t start;
        std::size_t end;
    };

    void advance(std::size_t columns) { column_ += columns; }
    placement place(std::size_t width) {
        const placement at{extent_, column_, column_ + width};
        column_ = extent_ = at.end;
        return at;
    }
    void new_record() { column_ = extent_ = 0; }

    // The record's length so far: the furthest column a literal or field reached.
    std::size_t extent() const { return extent_; }
    // Where the next literal or field would start (at or past the extent).
    std::size_t column() const { return column_; }

private:
    std::size_t column_ = 0;
    std::size_t extent_ = 0;
};

}  // namespace recio
