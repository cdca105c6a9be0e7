// Shared pieces of the fuzz targets: a scratch directory, capture of the
// standard streams around one statement or run, and the check that every
// diagnostic a stop printed has the one form of the message table.
//
// Standard error is redirected into a memory file (an unlinked temporary
// file where there is no memfd_create) while the code under test runs;
// sanitizer reports go to a copy of the original standard error, so a crash
// inside the capture is still reported.
#pragma once

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "recio/units/diagnostics.hpp"
#include "run/fp_mode.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace fuzz_support {

// The original standard error, kept for reports of the harness itself.
inline int& report_descriptor() {
    static int descriptor = [] {
        const int copy = ::dup(STDERR_FILENO);
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(copy)));
        return copy;
    }();
    return descriptor;
}

// Prints what went wrong to the original standard error and aborts, so that
// libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    std::string text = "fuzz check failed: ";
    text.append(what);
    text.append("\n");
    if (!detail.empty()) {
        text.append("---\n");
        text.append(detail);
        text.append("\n---\n");
    }
    [[maybe_unused]] ssize_t n = ::write(report_descriptor(), text.data(), text.size());
    std::abort();
}

inline void write_file(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create " + path);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) fail("cannot write " + path);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

inline std::string read_file(const std::string& path) {
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return content;
    char block[65536];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) content.append(block, static_cast<std::size_t>(n));
    ::close(fd);
    return content;
}

// A fresh directory in memory-backed storage when there is one.
class scratch_directory {
public:
    scratch_directory() {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/depconv-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
        path_ = pattern;
    }
    ~scratch_directory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// Sends standard error into a memory file and standard output into another
// between begin() and end(); end() returns what reached standard error,
// output() what reached standard output.
class stream_capture {
public:
    stream_capture() {
        report_descriptor();
        error_file_ = memory_file("depconv-fuzz-stderr");
        output_file_ = memory_file("depconv-fuzz-stdout");
        saved_output_ = ::dup(STDOUT_FILENO);
        if (error_file_ < 0 || output_file_ < 0 || saved_output_ < 0) fail("stream_capture setup");
    }
    void begin() {
        for (int fd : {error_file_, output_file_}) {
            if (::ftruncate(fd, 0) != 0) fail("stream_capture reset");
            ::lseek(fd, 0, SEEK_SET);
        }
        ::dup2(error_file_, STDERR_FILENO);
        ::dup2(output_file_, STDOUT_FILENO);
    }
    std::string end() {
        ::dup2(report_descriptor(), STDERR_FILENO);
        ::dup2(saved_output_, STDOUT_FILENO);
        output_ = contents(output_file_);
        return contents(error_file_);
    }
    const std::string& output() const { return output_; }

private:
    static int memory_file([[maybe_unused]] const char* name) {
#if defined(__linux__)
        return ::memfd_create(name, MFD_CLOEXEC);
#else
        char pattern[] = "/tmp/depconv-fuzz-XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd >= 0) {
            ::unlink(pattern);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        return fd;
#endif
    }
    static std::string contents(int fd) {
        std::string text;
        const off_t size = ::lseek(fd, 0, SEEK_END);
        text.resize(static_cast<std::size_t>(size > 0 ? size : 0));
        if (size > 0 && ::pread(fd, text.data(), text.size(), 0) != size) fail("captured stream read back");
        return text;
    }

    int error_file_ = -1;
    int output_file_ = -1;
    int saved_output_ = -1;
    std::string output_;
};

// The program's floating-point mode (flush-to-zero, denormals-are-zero)
// while the code under test runs, as the real program has it from its start;
// the harness's own references run in the mode saved before it, restored on
// the way out (MXCSR on x86-64, FPCR on aarch64).
class program_fp_mode {
public:
    program_fp_mode() : saved_(control_word()) { run::set_flush_to_zero_mode(); }
    ~program_fp_mode() { set_control_word(saved_); }
    program_fp_mode(const program_fp_mode&) = delete;
    program_fp_mode& operator=(const program_fp_mode&) = delete;

private:
#if defined(__x86_64__) || defined(__i386__)
    static std::uint64_t control_word() { return _mm_getcsr(); }
    static void set_control_word(std::uint64_t word) { _mm_setcsr(static_cast<unsigned>(word)); }
#elif defined(__aarch64__)
    static std::uint64_t control_word() {
        std::uint64_t fpcr;
        __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
        return fpcr;
    }
    static void set_control_word(std::uint64_t word) { __asm__ volatile("msr fpcr, %0" : : "r"(word)); }
#else
#error "the fuzz harness saves and restores MXCSR (x86-64) or FPCR (aarch64); this processor has neither"
#endif
    std::uint64_t saved_;
};

// The message table, written out independently of the product: "%d" matches
// a decimal number, "%s" any text.
struct expected_message {
    int number;
    std::string_view severity;
    std::string_view text;
};
inline constexpr expected_message message_templates[] = {
    {9, "severe", "permission to access file denied, unit %d, file %s"},
    {24, "severe", "end-of-file during read, unit %d, file %s"},
    {28, "severe", "CLOSE error, unit %d, file %s"},
    {29, "severe", "file not found, unit %d, file %s"},
    {30, "severe", "open failure, unit %d, file %s"},
    {38, "severe", "error during write, unit %d, file %s"},
    {39, "severe", "error during read, unit %d, file %s"},
    {42, "severe", "no such device, unit %d, file %s"},
    {43, "severe", "file name specification error, unit %d, file %s"},
    {47, "severe", "write to READONLY file, unit %d, file %s"},
    {59, "severe", "list-directed I/O syntax error, unit %d, file %s"},
    {61, "severe", "format/variable-type mismatch, unit %d, file %s"},
    {63, "error", "output conversion error, unit %d, file %s"},
    {64, "severe", "input conversion error, unit %d, file %s"},
    {67, "severe", "%s of %d exceeds the capacity of %d, unit %d, file %s"},
    {68, "severe", "file already connected to unit %d, unit %d, file %s"},
    {69, "severe", "file in use by another run, unit %d, file %s"},
    {98, "severe", "cannot allocate memory for the file buffer - out of memory, unit %d, file %s"},
    {108, "severe", "cannot stat file, unit %d, file %s"},
    {121, "severe", "Cannot access current working directory for unit %d, file %s"},
};

inline bool matches_template(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return text.empty();
    if (pattern.size() >= 2 && pattern[0] == '%' && pattern[1] == 'd') {
        std::size_t i = 0;
        if (i < text.size() && text[i] == '-') ++i;
        const std::size_t digits_start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > digits_start && matches_template(text.substr(i), pattern.substr(2));
    }
    if (pattern.size() >= 2 && pattern[0] == '%' && pattern[1] == 's') {
        for (std::size_t i = 0; i <= text.size(); ++i)
            if (matches_template(text.substr(i), pattern.substr(2))) return true;
        return false;
    }
    return !text.empty() && text[0] == pattern[0] && matches_template(text.substr(1), pattern.substr(1));
}

// True when line is "depconv: <severity> (<number>): <message>" for that number.
inline bool is_diagnostic_line(std::string_view line, int number) {
    for (const expected_message& m : message_templates) {
        if (m.number != number) continue;
        const std::string head =
            std::string(recio::diagnostic_tag) + ": " + std::string(m.severity) + " (" + std::to_string(number) + "): ";
        return line.substr(0, head.size()) == head && matches_template(line.substr(head.size()), m.text);
    }
    return false;
}

inline bool is_table_number(int number) {
    for (const expected_message& m : message_templates)
        if (m.number == number) return true;
    return false;
}

// What a statement or run that ended with `status` may have printed: any
// number of 63 lines (non-fatal), and for a failure stop exactly one final
// severe line of that number, optionally preceded by one OS error line.
inline void check_diagnostics(int status, std::string_view errors) {
    if (status != 0 && (!is_table_number(status) || !recio::is_known_failure(status) || status == 63))
        fail("stop status " + std::to_string(status) + " is no failure of the message table", errors);
    if (!errors.empty() && errors.back() != '\n') fail("diagnostics do not end with LF", errors);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < errors.size();) {
        const std::size_t end = errors.find('\n', start);
        lines.push_back(errors.substr(start, end - start));
        start = end + 1;
    }
    std::size_t nonfatal_end = lines.size();
    if (status != 0) {
        if (lines.empty() || !is_diagnostic_line(lines.back(), status))
            fail("failure " + std::to_string(status) + " without its diagnostic line", errors);
        nonfatal_end = lines.size() - 1;
        const std::string tag = std::string(recio::diagnostic_tag) + ": ";
        if (nonfatal_end > 0 && !is_diagnostic_line(lines[nonfatal_end - 1], 63)) {
            // Only failures of a system call carry the line with the system's error text.
            static constexpr int with_os_error[] = {9, 28, 29, 30, 38, 39, 42, 43, 108};
            bool allowed = false;
            for (int number : with_os_error) allowed = allowed || number == status;
            const std::string_view os_line = lines[nonfatal_end - 1];
            if (!allowed || os_line.substr(0, tag.size()) != tag || os_line.size() == tag.size())
                fail("line before the failure is neither an OS error line nor a 63", errors);
            --nonfatal_end;
        }
    }
    for (std::size_t i = 0; i < nonfatal_end; ++i)
        if (!is_diagnostic_line(lines[i], 63)) fail("unexpected diagnostic line", errors);
}

// The records a reader gets from a file's bytes: lines up to each LF, one CR
// before the LF removed, a last line without LF still a record; a record of
// the single byte 0x1A ends the file.
inline std::vector<std::string_view> records_of(std::string_view content) {
    std::vector<std::string_view> records;
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        const bool has_lf = end != std::string_view::npos;
        if (!has_lf) end = content.size();
        std::string_view record = content.substr(start, end - start);
        if (has_lf && !record.empty() && record.back() == '\r') record.remove_suffix(1);
        if (record == "\x1a") break;
        records.push_back(record);
        start = has_lf ? end + 1 : end;
    }
    return records;
}

// Columns first..first+count-1 (1-based) of a record, blanks beyond its end.
inline std::string columns(std::string_view record, std::size_t first, std::size_t count) {
    std::string text(count, ' ');
    for (std::size_t i = 0; i < count; ++i)
        if (first - 1 + i < record.size()) text[i] = record[first - 1 + i];
    return text;
}

}  // namespace fuzz_support
