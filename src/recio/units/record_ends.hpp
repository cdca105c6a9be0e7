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

// Whether the LineEnd characters right after length characters from p,
// with left bytes there, are a line end: an LF (LineEnd 1), or a CR and an
// LF (LineEnd 2).
template <std::size_t LineEnd>
inline bool line_end_is(const char* p, std::size_t left, std::size_t length) {
    static_assert(LineEnd == 1 || LineEnd == 2);
    if constexpr (LineEnd == 1) return left > length && p[length] == '\n';
    else return left > length + 1 && p[length] == '\r' && p[length + 1] == '\n';
}

// The characters of the line end right after length characters from p,
// with left bytes there: 1 for an LF, 2 for a CR and an LF, 0 for none.
// A record that does not end in a CR is then the record of those
// characters.
inline std::size_t line_end_after(const char* p, std::size_t left, std::size_t length) {
    if (line_end_is<1>(p, left, length)) return 1;
    if (line_end_is<2>(p, left, length)) return 2;
    return 0;
}

}  // namespace recio
