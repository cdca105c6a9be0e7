// What the tests need of the operating system beyond POSIX, with a stand-in
// where a system lacks it (macOS has no pipe2, close_range, /proc or
// /dev/full), and the system's own texts for the errors the tests expect.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace test_support {

// A pipe whose two ends are closed on exec; 0 or -1 as pipe().
inline int open_pipe(int ends[2]) {
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
    return ::pipe2(ends, O_CLOEXEC);
#else
    if (::pipe(ends) != 0) return -1;
    for (int i = 0; i < 2; ++i) ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
    return 0;
#endif
}

// One past the highest descriptor a process may have open; taken before a
// fork, as sysconf is not async-signal-safe.
inline int descriptor_limit() {
    const long limit = ::sysconf(_SC_OPEN_MAX);
    return limit > 0 && limit < 1 << 20 ? static_cast<int>(limit) : 1 << 16;
}

// Closes every descriptor from `first` on, in a child between fork and exec
// (only async-signal-safe calls).
inline void close_descriptors_from(int first, [[maybe_unused]] int limit) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
#endif
    for (int fd = first; fd < limit; ++fd) ::close(fd);
}

// The directory that lists this process's open descriptors by number
// (/proc/self/fd on Linux, /dev/fd elsewhere); empty when there is none.
inline std::string descriptor_directory() {
    for (const char* directory : {"/proc/self/fd", "/dev/fd"})
        if (std::filesystem::is_directory(directory)) return directory;
    return {};
}

// A file name that opens the object behind descriptor fd again.
inline std::string descriptor_path(int fd) { return descriptor_directory() + "/" + std::to_string(fd); }

// A connected pair of local sequenced-packet sockets, which keep the
// boundary of every write; "" when opened, else why there is none here.
inline std::string open_sequenced_packet_pair(int pair[2]) {
#if defined(SOCK_SEQPACKET)
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) == 0) return {};
    return std::string("no local sequenced-packet sockets here: ") + std::strerror(errno);
#else
    (void)pair;
    return "no sequenced-packet sockets on this system";
#endif
}

// The device on which every write fails with "no space" (ENOSPC).
inline constexpr const char* full_device = "/dev/full";
inline bool has_full_device() { return std::filesystem::exists(full_device); }

// The line that precedes a diagnostic when a system call failed: the
// system's own text for the error.
inline std::string os_error_line(int error) { return std::string("depconv: ") + std::strerror(error) + "\n"; }

}  // namespace test_support
