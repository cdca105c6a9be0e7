// Runs a built program as a real process in a fresh temporary directory that
// holds the given files, and reports what it did: exit status, standard
// output, standard error and every file left behind.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The program under test: depconv, or with the accelerators switched off
// (support/accelerator_switch.hpp) its build without them.
std::string depconv_program();

// The words after `sh -c script` for a script that starts a conversion as
// `"$0" "$@"`: the program, and --buffered in the suite's buffered pass.
std::vector<std::string> shell_program_words(const std::string& program);

struct process_options {
    std::string program = depconv_program();                   // path of the program to run
    std::vector<std::string> arguments;                        // argv[1..]
    std::map<std::string, std::string> environment_overrides;  // set (or, with value "\x01unset", removed)
    // Runs in the child's directory before the program starts (make a
    // read-only file, a subdirectory, a FIFO ...).
    std::function<void(const std::filesystem::path& directory)> prepare;
    int timeout_seconds = 120;            // the child is killed after this
    std::optional<long> file_size_limit;  // RLIMIT_FSIZE for the child, SIGXFSZ ignored
    std::string standard_input;           // fed to the child's stdin
};

struct process_result {
    int exit_status = -1;  // exit status, or 128 + signal number
    bool timed_out = false;
    std::string standard_output;
    std::string standard_error;
    // Regular files in the directory after the run (relative path -> content),
    // subdirectories included.
    std::map<std::string, std::string> files;
    std::filesystem::path directory;  // kept until the result is destroyed
    ~process_result();
    process_result() = default;
    process_result(process_result&&) noexcept;
    process_result& operator=(process_result&&) noexcept;
};

// Creates a fresh directory under the system's temporary directory, writes
// each (relative name, content) file there, runs the program in it and
// collects the result. The directory is removed with the result.
process_result run_in_directory(const std::map<std::string, std::string>& files, const process_options& options = {});

// The content of a file under the source tree (examples, fixtures).
std::string read_source_file(const std::string& relative_path);

// Joins records with LF after each one: lines({"a","b"}) == "a\nb\n".
std::string lines(const std::vector<std::string>& records);

}  // namespace test_support
