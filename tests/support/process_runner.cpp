// Runs a program as a child process in a fresh directory and collects what it
// did. Standard input, output and error are pipes, served by one poll loop so
// that a child filling one pipe never blocks on the other.
#include "support/process_runner.hpp"
#include "support/accelerator_switch.hpp"

#include "support/platform.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The work centres on run_in_directory, which fills a temporary directory, prepares arguments and
// environment, forks, and lets exec_child turn the child into the wanted program. The parent then
// feeds input and gathers output until both output pipes close or the deadline passes, reaps the
// child, and reads back the files it finds. The returned process_result owns the directory and
// deletes it when destroyed, so anything a test wants to see on disk must be looked at while the
// result lives.
extern char** environ;

namespace test_support {

std::string depconv_program() { return accelerators_on() ? DEPCONV_BINARY : DEPCONV_BINARY_WITHOUT_ACCELERATORS; }

// Adds the option for any program given, unlike run_in_directory, which adds it only to depconv
// run without arguments.
std::vector<std::string> shell_program_words(const std::string& program) {
    if (buffered_runs()) return {program, "--buffered"};
    return {program};
}

namespace fs = std::filesystem;

namespace {

// An override with exactly this value removes the variable from the child's environment instead of
// setting it.
constexpr std::string_view unset_marker = "\x01unset";

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("process_runner: " + what + ": " + std::strerror(errno));
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("process_runner: cannot write " + path.string());
}

// A file that cannot be opened yields an empty string, not an error; read_source_file throws
// instead.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The child's environment: the parent's, with the overrides applied.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::string name(text.substr(0, text.find('=')));
        // Overridden names are left out here and added below, so the child does not get two
        // entries for one name.
        if (overrides.count(name) == 0) result.emplace_back(text);
    }
    for (const auto& [name, value] : overrides)
        if (value != unset_marker) result.push_back(name + "=" + value);
    return result;
}

// The pointers refer into the strings themselves, so the vector must outlive them and stay
// unchanged until exec. The closing null ends the list for execve.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Makes everything below the directory removable and readable again, in case
// a test made parts of it read-only or inaccessible.
void make_accessible(const fs::path& directory) {
    std::error_code ignored;
    // The top directory comes first, since it cannot be listed without its own permissions. Below
    // it, a directory is opened up in the loop body before the iterator's next step descends into
    // it.
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(directory, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // The status of a link itself is taken, so permissions of a target outside the directory
        // are not touched.
        const fs::file_status status = it->symlink_status(ignored);
        if (fs::is_directory(status)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        else if (fs::is_regular_file(status))
            fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ignored);
        if (ignored) ignored.clear();
    }
}

void remove_directory(const fs::path& directory) {
    // An empty path means there is nothing to delete: no directory was made, or a move took it
    // away.
    if (directory.empty()) return;
    make_accessible(directory);
    std::error_code ignored;
    fs::remove_all(directory, ignored);
}

// The child side after fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const fs::path& directory, int in_fd, int out_fd, int err_fd,
                             const std::optional<long>& file_size_limit, int descriptor_limit, const char* program,
                             char* const* argv, char* const* envp) {
    ::setpgid(0, 0);
    // The copies made by dup2 stay open across exec, although the pipe ends they come from are
    // marked close-on-exec.
    if (::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0)
        ::_exit(127);
    close_descriptors_from(3, descriptor_limit);
    ::signal(SIGPIPE, SIG_DFL);
    if (file_size_limit) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG instead
        // Soft and hard limit are the same, so an unprivileged child cannot raise its limit again.
        const struct rlimit limit { static_cast<rlim_t>(*file_size_limit), static_cast<rlim_t>(*file_size_limit) };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // From here on a relative program path is resolved against the run's directory, and execve
    // does not search PATH.
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    ::execve(program, argv, envp);
    const char message[] = "process_runner: exec failed\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(127);
}

}  // namespace

process_result::~process_result() { remove_directory(directory); }

process_result::process_result(process_result&& other) noexcept
    : exit_status(other.exit_status),
      timed_out(other.timed_out),
      standard_output(std::move(other.standard_output)),
      standard_error(std::move(other.standard_error)),
      files(std::move(other.files)),
      directory(std::move(other.directory)) {
    // A moved-from path may still hold its text; without the clear, the other object's destructor
    // would delete the directory that now belongs here.
    other.directory.clear();
}

process_result& process_result::operator=(process_result&& other) noexcept {
    // Moving an object onto itself would otherwise delete its directory and lose its path.
    if (this != &other) {
        remove_directory(directory);
        exit_status = other.exit_status;
        timed_out = other.timed_out;
        standard_output = std::move(other.standard_output);
        standard_error = std::move(other.standard_error);
        files = std::move(other.files);
        directory = std::move(other.directory);
        other.directory.clear();
    }
    return *this;
}

process_result run_in_directory(const std::map<std::string, std::string>& files, const process_options& options) {
    process_result result;
    std::string pattern = (fs::temp_directory_path() / "depconv-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    // Stored at once, so that an exception in a later step still removes the directory through the
    // result's destructor.
    result.directory = pattern;

    for (const auto& [name, content] : files) write_file(result.directory / name, content);
    // Runs after the input files are written and before the fork, so the child starts with
    // whatever it changed.
    if (options.prepare) options.prepare(result.directory);

    std::vector<std::string> argument_texts{options.program};
    argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
    // A conversion of depconv (no arguments) in the suite's buffered pass.
    if (buffered_runs() && options.arguments.empty() && options.program == depconv_program())
        argument_texts.emplace_back("--buffered");
    // Taken only after the last argument is added, because growth of the vector can move the
    // strings. Both pointer lists are built before the fork, as allocating memory is not
    // async-signal-safe.
    std::vector<char*> argv = pointers(argument_texts);
    std::vector<std::string> environment_texts = child_environment(options.environment_overrides);
    std::vector<char*> envp = pointers(environment_texts);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (open_pipe(in_pipe) != 0) fail("pipe");
    if (open_pipe(out_pipe) != 0) fail("pipe");
    if (open_pipe(err_pipe) != 0) fail("pipe");

    const int open_limit = descriptor_limit();
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0)
        exec_child(result.directory, in_pipe[0], out_pipe[1], err_pipe[1], options.file_size_limit, open_limit,
                   options.program.c_str(), argv.data(), envp.data());

    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // Made non-blocking because a writable pipe promises only some room: a blocking write of a
    // large input could wait for a child that is itself stuck on a full output pipe.
    int stdin_fd = in_pipe[1];
    ::fcntl(stdin_fd, F_SETFL, O_NONBLOCK);
    std::size_t stdin_done = 0;
    // With no input the pipe is closed right away, so the child reads end of file at once.
    if (options.standard_input.empty()) {
        ::close(stdin_fd);
        stdin_fd = -1;
    }
    int stdout_fd = out_pipe[0];
    int stderr_fd = err_pipe[0];

    // A child that ends early must not kill the runner with SIGPIPE.
    struct sigaction ignore_pipe {
    }, previous_pipe{};
    ignore_pipe.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore_pipe, &previous_pipe);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    char block[65536];
    // Ends when both outputs are closed, not when the child exits; a process it leaves behind with
    // an inherited pipe end keeps the loop going until the deadline.
    while (stdout_fd >= 0 || stderr_fd >= 0) {
        pollfd polled[3];
        int count = 0;
        if (stdin_fd >= 0) polled[count++] = {stdin_fd, POLLOUT, 0};
        if (stdout_fd >= 0) polled[count++] = {stdout_fd, POLLIN, 0};
        if (stderr_fd >= 0) polled[count++] = {stderr_fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The negative number kills the process group the child made with setpgid, including
            // its own children; the second kill covers a child that has not yet made its group.
            // Output gathered so far is kept.
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            break;
        }
        // A timeout returns 0 with no events set, and the next turn then finds the deadline
        // passed.
        const int ready = ::poll(polled, count, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        for (int i = 0; i < count; ++i) {
            // Any event counts, since poll also reports hangups and errors that were not asked
            // for; the read or write below then shows what happened.
            if (polled[i].revents == 0) continue;
            const int fd = polled[i].fd;
            if (fd == stdin_fd) {
                const ssize_t n =
                    ::write(fd, options.standard_input.data() + stdin_done, options.standard_input.size() - stdin_done);
                if (n > 0) stdin_done += static_cast<std::size_t>(n);
                // A child that closes its input early makes the write fail with EPIPE, which just
                // ends the feeding and is not reported.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || stdin_done == options.standard_input.size()) {
                    ::close(stdin_fd);
                    stdin_fd = -1;
                }
                continue;
            }
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n > 0) {
                (fd == stdout_fd ? result.standard_output : result.standard_error)
                    .append(block, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fd);
                (fd == stdout_fd ? stdout_fd : stderr_fd) = -1;
            }
        }
    }
    // Descriptors can still be open after a timeout, or when the child finished without reading
    // all its input.
    for (int fd : {stdin_fd, stdout_fd, stderr_fd})
        if (fd >= 0) ::close(fd);
    ::sigaction(SIGPIPE, &previous_pipe, nullptr);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) fail("waitpid");
    }
    // Death by a signal is reported as a shell does it: SIGABRT, 6, gives 134, and the SIGKILL of
    // a timeout gives 137.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    std::error_code ignored;
    for (auto it =
             fs::recursive_directory_iterator(result.directory, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Links and pipes are skipped; opening a named pipe could block. Input files are listed
        // too, under names with forward slashes such as "sub/out.dat".
        if (fs::is_regular_file(it->symlink_status(ignored)))
            result.files[fs::relative(it->path(), result.directory).generic_string()] = read_file(it->path());
    }
    return result;
}

std::string read_source_file(const std::string& relative_path) {
    const fs::path path = fs::path(DEPCONV_SOURCE_DIR) / relative_path;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The last record gets its LF as well: "a" and "b" give "a\nb\n", and an empty list gives an empty
// text.
std::string lines(const std::vector<std::string>& records) {
    std::string text;
    for (const std::string& record : records) {
        text += record;
        text += '\n';
    }
    return text;
}

}  // namespace test_support
