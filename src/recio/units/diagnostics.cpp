// The message table and the form of every diagnostic line.
#include "recio/units/diagnostics.hpp"
#include "recio/units/text_escaping.hpp"
#include "recio/units/write_retrying.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unistd.h>

namespace recio {
namespace {

constexpr message messages[] = {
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

// A number outside the table still gets a diagnostic line of the usual form,
// so that a failure stop never goes silent.
constexpr message unknown_message{0, "severe", "unknown failure, unit %d, file %s"};

const message& find_message(int number) {
    for (const message& m : messages)
        if (m.number == number) return m;
    return unknown_message;
}

// The text of a diagnostic printed at once, built without allocating: a
// file part is at most 4096 bytes, four times that with every byte escaped,
// so a diagnostic always fits.
class fixed_text {
public:
    void append(std::string_view text) {
        const std::size_t n = std::min(text.size(), sizeof bytes_ - size_);
        std::memcpy(bytes_ + size_, text.data(), n);
        size_ += n;
    }
    void push_back(char c) { append(std::string_view(&c, 1)); }
    const char* data() const { return bytes_; }
    std::size_t size() const { return size_; }

private:
    char bytes_[4 * 4096 + 1024];
    std::size_t size_ = 0;
};

template <class Text>
void append_int(Text& out, long long value) {
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// One placeholder argument: either a number or a text (the file part's
// control bytes escaped).
struct argument {
    bool is_text;
    long long number;
    std::string_view text;
    bool file_part = false;
};

}  // namespace

std::span<const message> message_table() { return messages; }

bool is_known_failure(int number) { return find_message(number).number != 0; }

namespace {

// Appends the text of d to out (a std::string or a fixed_text).
template <class Text>
void append_diagnostic_text(Text& out, const diagnostic& d) {
    if (d.os_error != 0) {
        out.append(diagnostic_tag);
        out.append(": ");
        out.append(std::strerror(d.os_error));
        out.push_back('\n');
    }
    const message& m = find_message(d.number);
    out.append(diagnostic_tag);
    out.append(": ");
    out.append(m.severity);
    out.append(" (");
    append_int(out, d.number);
    out.append("): ");

    const std::string_view file_part = d.file_part.empty() ? "\"Unknown\"" : d.file_part;
    argument arguments[5];
    int count = 0;
    if (m.number == failure::capacity_exceeded) {
        arguments[count++] = {true, 0, d.count_name};
        arguments[count++] = {false, d.count_value, {}};
        arguments[count++] = {false, d.count_limit, {}};
    } else if (m.number == failure::already_connected) {
        arguments[count++] = {false, d.other_unit, {}};
    }
    arguments[count++] = {false, d.unit, {}};
    arguments[count++] = {true, 0, file_part, true};

    // The text between placeholders goes in whole runs.
    int next = 0;
    const std::string_view text = m.text;
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 'd' || text[i + 1] == 's') && next < count) {
            out.append(text.substr(run, i - run));
            const argument& a = arguments[next++];
            if (a.file_part) append_escaped(out, a.text, escape_form::file_part);
            else if (a.is_text) out.append(a.text);
            else append_int(out, a.number);
            ++i;
            run = i + 1;
        }
    }
    out.append(text.substr(run));
    out.push_back('\n');
}

}  // namespace

std::string diagnostic_text(const diagnostic& d) {
    std::string out;
    append_diagnostic_text(out, d);
    return out;
}

void print_diagnostic(const diagnostic& d) {
    // Built on the stack: a run that reports an overflowing field once per
    // record allocates nothing for it, and a failed allocation is reported.
    fixed_text text;
    append_diagnostic_text(text, d);
    // One write for the whole diagnostic; a short write continues where it
    // stopped. A standard error that cannot be written is not reported.
    (void)write_retrying(STDERR_FILENO, text.data(), text.size());
}

}  // namespace recio
