/*
 * Drives write(2) in a loop, shrinking the view to what remains unsent.
 */
#include "standard_streams.hpp"

#include <cerrno>
#include <unistd.h>

bool write_all(int descriptor, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            // Nothing was written, so the same remainder is offered again.
            continue;
        } else {
            return false;
        }
    }
    // Empty text succeeds without a system call.
    return true;
}
