// Loaded into a program with LD_PRELOAD: open(2) refuses a socket as macOS
// and the BSDs do, with EOPNOTSUPP (Linux says ENXIO), and opens everything
// else as the C library does. The process tests see macOS's refusal here.
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using open_function = int (*)(const char*, int, ...);

int refusing_sockets(const char* symbol, const char* path, int flags, mode_t mode) {
    struct stat st;
    if (::stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const auto next = reinterpret_cast<open_function>(::dlsym(RTLD_NEXT, symbol));
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(path, flags, mode);
}

mode_t mode_argument(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return refusing_sockets("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return refusing_sockets("open64", path, flags, mode);
}
