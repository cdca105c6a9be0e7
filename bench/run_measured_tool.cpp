// run-measured: runs one program in a given directory with its standard
// output and standard error sent to files, and appends one line of
// measurements to a result file.
//
//   run-measured --cwd DIR --stdout FILE --stderr FILE --result FILE
//                [--excluded FILE] -- PROGRAM [ARGUMENTS...]
//
// The line reads "wall_s=W cpu_s=C user_s=U sys_s=S maxrss_kb=R minflt=F
// status=X": wall time from just before fork to the return of wait4, user and
// system time, peak resident set size and minor page faults of the child as
// wait4 reports them, and the child's exit status (128 + signal number when
// it was killed). The kernel splits the exact CPU time into user and system
// time by sampling, so cpu_s is the figure to compare; the split is a guide.
//
// --excluded names a file that the child may write with the line
// "excluded_wall_ns=N excluded_cpu_ns=M": time that the child spent on
// harness work (the system-call floor loading its reference records). It is
// subtracted from wall_s and cpu_s (user_s and sys_s in proportion), and
// the file is removed before the child starts so that a stale one is never used.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "run-measured: %s: %s\n", what, std::strerror(errno));
    std::exit(125);
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const char* cwd = nullptr;
    const char* out_path = nullptr;
    const char* err_path = nullptr;
    const char* result_path = nullptr;
    const char* excluded_path = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) break;
        const char* value = argv[++i];
        if (option == "--cwd") cwd = value;
        else if (option == "--stdout") out_path = value;
        else if (option == "--stderr") err_path = value;
        else if (option == "--result") result_path = value;
        else if (option == "--excluded") excluded_path = value;
        else {
            std::fprintf(stderr, "run-measured: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (cwd == nullptr || out_path == nullptr || err_path == nullptr || result_path == nullptr || i >= argc) {
        std::fprintf(stderr,
                     "usage: run-measured --cwd DIR --stdout FILE --stderr FILE --result FILE"
                     " [--excluded FILE] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    if (excluded_path != nullptr) unlink(excluded_path);

    double start = now();
    pid_t child = fork();
    if (child < 0) die("fork");
    if (child == 0) {
        int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        close(out);
        close(err);
        if (chdir(cwd) != 0) _exit(126);
        execv(argv[i], argv + i);
        _exit(127);
    }
    int wait_status = 0;
    rusage usage{};
    if (wait4(child, &wait_status, 0, &usage) < 0) die("wait4");
    double wall = now() - start;
    int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);

    double user = seconds(usage.ru_utime);
    double sys = seconds(usage.ru_stime);
    if (excluded_path != nullptr) {
        if (std::FILE* excluded = std::fopen(excluded_path, "r")) {
            long long wall_ns = 0;
            long long cpu_ns = 0;
            if (std::fscanf(excluded, "excluded_wall_ns=%lld excluded_cpu_ns=%lld", &wall_ns, &cpu_ns) == 2) {
                wall -= wall_ns * 1e-9;
                double cpu = user + sys;
                if (cpu > 0) {
                    double keep = (cpu - cpu_ns * 1e-9) / cpu;
                    user *= keep;
                    sys *= keep;
                }
            }
            std::fclose(excluded);
        }
    }
    std::FILE* result = std::fopen(result_path, "a");
    if (result == nullptr) die(result_path);
    std::fprintf(result, "wall_s=%.6f cpu_s=%.6f user_s=%.6f sys_s=%.6f maxrss_kb=%ld minflt=%ld status=%d\n", wall,
                 user + sys, user, sys, usage.ru_maxrss, usage.ru_minflt, status);
    std::fclose(result);
    return 0;
}
