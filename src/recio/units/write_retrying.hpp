// Hands bytes to a descriptor until all are taken, a write fails or takes
// nothing; a write interrupted by a signal is tried again. Async-signal-safe
// (only write(2)), so the signal handler uses it too. Returns how many bytes
// the system took.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace recio {

inline std::size_t write_retrying(int descriptor, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(descriptor, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return done;
}

}  // namespace recio
