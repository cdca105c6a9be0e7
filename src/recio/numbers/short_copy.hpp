// Copies of the few bytes of a field. Runs of up to 32 bytes (every field the
// system writes) go by two fixed-size moves that overlap in the middle, which
// the compiler turns into a few loads and stores instead of a library call;
// the usual widths, 8 to 16 bytes, are tested first.
#pragma once

#include <cstddef>
#include <cstring>

namespace recio {

inline void copy_short(char* to, const char* from, int n) {
    const auto w = static_cast<std::size_t>(n);
    if (w - 8 <= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + w - 8, from + w - 8, 8);
    } else if (w - 16 <= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + w - 16, from + w - 16, 16);
    } else if (n < 4) {
        if (n > 0) to[0] = from[0];
        if (n > 1) to[1] = from[1];
        if (n > 2) to[2] = from[2];
    } else if (n < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + w - 4, from + w - 4, 4);
    } else {
        std::memcpy(to, from, static_cast<std::size_t>(n));  // more than 32
    }
}

}  // namespace recio
