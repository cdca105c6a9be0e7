// Where a record ends among the bytes read: at an LF, and a CR right before
// the LF belongs to the line end, not to the record. The unit table's
// record reading and the row reader's replay both end records here.
#pragma once

#include <cstddef>

namespace recio {

// The length of the record from begin whose LF is at lf.
inline std::size_t record_length_before_lf(const char* begin, const char* lf) {
    std::size_t length = static_cast<std::size_t>(lf - begin);
    if (length > 0 && lf[-1] == '\r') --length;
    return length;
}

// The characters of the line end right after length characters from p,
// with left bytes there: 1 for an LF, 2 for a CR and an LF, 0 for none.
// A record that does not end in a CR is then the record of those
// characters.
inline std::size_t line_end_after(const char* p, std::size_t left, std::size_t length) {
    if (left > length && p[length] == '\n') return 1;
    if (left > length + 1 && p[length] == '\r' && p[length + 1] == '\n') return 2;
    return 0;
}

}  // namespace recio
