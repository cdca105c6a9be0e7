// Real runs of depconv under the slips of a real session: standard streams
// closed, one file named for two units, a write nobody reads, too little
// memory, two runs in one directory. Each checks the exit status, the exact
// diagnostic and the bytes of every file left behind.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/example_files.hpp"
#include "support/generated_inputs.hpp"
#include "support/platform.hpp"
#include "support/process_runner.hpp"
#include "support/sanitizer.hpp"

namespace {

using test_support::atom_shape;
using test_support::file_set_names;
using test_support::process_options;
using test_support::process_result;
using test_support::run_in_directory;
using file_map = std::map<std::string, std::string>;

bool whole_records(const std::string& text) { return text.empty() || text.back() == '\n'; }

bool is_prefix(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// depconv started by /bin/sh running the script, in which "$0" is depconv.
process_options shell(const std::string& script) {
    process_options options;
    options.program = "/bin/sh";
    options.arguments = {"-c", script};
    for (const std::string& word : test_support::shell_program_words(DEPCONV_BINARY)) options.arguments.push_back(word);
    options.timeout_seconds = 60;
    return options;
}

// Every occurrence of the run directory replaced by "<dir>".
std::string anonymous(std::string text, const process_result& result) {
    const std::string directory = result.directory.string();
    for (std::size_t at; (at = text.find(directory)) != std::string::npos;) text.replace(at, directory.size(), "<dir>");
    return text;
}

std::string diagnostic_68(int other, int unit, const std::string& file) {
    return "depconv: severe (68): file already connected to unit " + std::to_string(other) + ", unit " +
           std::to_string(unit) + ", file " + file + "\n";
}

// Two file sets sharing dep.dat and model.dat: the first writes pop1.dat
// and ion1.dat; the second is given. 40 levels of 99 depths: a population
// file of about 110 KB, more than a pipe holds.
file_map two_file_sets(const file_set_names& second = {"dep.dat", "model.dat", "pop2.dat", "ion2.dat"}) {
    atom_shape shape;
    shape.ion_levels = {20, 20};
    shape.file_sets = {{"dep.dat", "model.dat", "pop1.dat", "ion1.dat"}, second};
    return test_support::generated_run(shape, 99);
}

class reliability : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        complete_ = new process_result(run_in_directory(two_file_sets()));
        ASSERT_EQ(complete_->exit_status, 0) << complete_->standard_error;
        ASSERT_GT(complete("pop2.dat").size(), 65536u);
    }
    static void TearDownTestSuite() {
        delete complete_;
        complete_ = nullptr;
    }
    // A file of the run of two_file_sets() without any slip.
    static const std::string& complete(const std::string& name) { return complete_->files.at(name); }
    static const process_result& complete_run() { return *complete_; }

    static process_result* complete_;
};
process_result* reliability::complete_ = nullptr;

// ---- Standard streams closed ----

TEST(closed_standard_streams, TheControlFileStaysAsItIsAndTheOutputsAreThoseOfARunWithOpenStreams) {
    // A control file beyond 64 KiB (200 file sets, each name behind 80
    // blanks), and levels from 100 on, whose I2 fields give a 63 on every
    // population file: both the console and the diagnostics are written.
    atom_shape shape;
    shape.ion_levels = {60, 50};
    shape.file_sets.clear();
    const std::string pad(80, ' ');
    for (int set = 0; set < 200; ++set)
        shape.file_sets.push_back({pad + "dep.dat", pad + "model.dat", pad + "pop.dat", pad + "ion.dat"});
    const file_map files = test_support::generated_run(shape, 3);
    ASSERT_GT(files.at("depsiu3ions.inp").size(), 65536u);

    const process_result open = run_in_directory(files);
    ASSERT_EQ(open.exit_status, 0) << open.standard_error;
    ASSERT_NE(open.standard_error.find("error (63)"), std::string::npos);

    struct closed_case {
        const char* redirections;
        bool output_open, error_open;
    };
    for (const closed_case c : {closed_case{"<&-", true, true}, closed_case{">&-", false, true},
                                closed_case{"2>&-", true, false}, closed_case{"<&- >&- 2>&-", false, false}}) {
        SCOPED_TRACE(c.redirections);
        const process_result result =
            run_in_directory(files, shell(std::string("exec \"$0\" \"$@\" ") + c.redirections));
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.files, open.files);  // the control file byte for byte, and every output
        EXPECT_EQ(result.standard_output, c.output_open ? open.standard_output : "");
        EXPECT_EQ(anonymous(result.standard_error, result), c.error_open ? anonymous(open.standard_error, open) : "");
    }
}

// ---- Standard output shared with other processes ----

// The minimal example's inputs in each of the directories.
file_map minimal_in(const std::vector<std::string>& directories) {
    const file_map example = test_support::minimal_example();
    file_map files;
    for (const std::string& directory : directories)
        for (const auto& [name, content] : example) files[directory + "/" + name] = content;
    return files;
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> result;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        result.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(result.begin(), result.end());
    return result;
}

TEST(shared_logs, ManyRunsWritingOneJobLogLoseNoLineAndLeaveNoHole) {
    // A grid's job script: 100 runs side by side, every one's standard
    // output the one job log (one open file, one offset, as the shell opened
    // it). Each run's console lines must be there, whole, once, and nothing
    // else: no run cuts what the others wrote after its own first line.
    constexpr int runs = 100;
    std::vector<std::string> directories;
    for (int i = 1; i <= runs; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "r%d", i);
        directories.emplace_back(name);
    }
    const process_result alone = run_in_directory(test_support::minimal_example());
    ASSERT_EQ(alone.exit_status, 0) << alone.standard_error;

    process_options options = shell("{ i=1; while [ $i -le " + std::to_string(runs) +
                                    " ]; do (cd r$i && exec \"$0\" \"$@\") & i=$((i+1)); done; wait; } > job.log");
    const process_result result = run_in_directory(minimal_in(directories), options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_error, "");
    const std::string& log = result.files.at("job.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\0'), 0) << "holes in the job log";
    std::string every_console;
    for (int i = 0; i < runs; ++i) every_console += alone.standard_output;
    EXPECT_EQ(log.size(), every_console.size());
    EXPECT_EQ(sorted_lines(log), sorted_lines(every_console));
    for (const std::string& directory : directories)
        for (const auto& [name, content] : alone.files)
            EXPECT_EQ(result.files.at(directory + "/" + name), content) << directory << "/" << name;
}

TEST(shared_logs, RunsAppendingToALogKeepTheLinesAnotherProcessAppends) {
    // 100 runs one after another append to a log (>>) while another process
    // appends numbered lines to it all the time. Every numbered line must
    // stay, in order, and every run's console lines, whole and in order.
    constexpr int runs = 100;
    const process_result alone = run_in_directory(test_support::minimal_example());
    ASSERT_EQ(alone.exit_status, 0) << alone.standard_error;
    process_options options = shell(
        ": > log\n"
        "(i=0; while [ ! -e stop ]; do i=$((i+1)); echo \"line $i\" >> log; done; echo $i > count) &\n"
        "until [ -s log ]; do sleep 0.01; done\n"
        "k=0; while [ $k -lt " +
        std::to_string(runs) +
        " ]; do\n"
        "  (cd r && exec \"$0\" \"$@\" >> ../log) || exit $?\n"
        "  k=$((k+1))\n"
        "done\n"
        "touch stop; wait\n");
    const process_result result = run_in_directory(minimal_in({"r"}), options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_error, "");
    const std::string& log = result.files.at("log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\0'), 0) << "holes in the log";
    const long appended = std::stol(result.files.at("count"));
    long next = 1, lost = 0;
    std::string consoles;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = log.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
        const std::string line = log.substr(at, end - at);
        if (line.rfind("line ", 0) == 0) {
            const long number = std::stol(line.substr(5));
            EXPECT_GE(number, next) << "numbered lines out of order";
            lost += number - next;
            next = number + 1;
        } else {
            consoles += line + "\n";
        }
        at = end + 1;
    }
    lost += appended - (next - 1);
    EXPECT_EQ(lost, 0) << "numbered lines lost, of " << appended;
    EXPECT_GT(appended, runs);
    std::string every_console;
    for (int i = 0; i < runs; ++i) every_console += alone.standard_output;
    EXPECT_EQ(consoles, every_console);
}

// ---- One file, two units ----

TEST_F(reliability, AWrittenFileOnASecondUnitStopsWith68AndNothingIsWrittenToEither) {
    struct alias_case {
        const char* name;
        file_set_names second;
        const char* redirection;  // of depconv's standard streams
        int other, unit;
        const char* file;                  // as the diagnostic shows it; "@" the run directory
        std::vector<std::string> created;  // opened by the second file set, still empty
    };
    const std::vector<alias_case> cases = {
        {"population file = listing", {"dep.dat", "model.dat", "comp.lst", "ion2.dat"}, "", 6, 12, "@/comp.lst", {}},
        {"population file = departure file",
         {"dep.dat", "model.dat", "./dep.dat", "ion2.dat"},
         "",
         2,
         12,
         "@/./dep.dat",
         {}},
        {"ion table = control file",
         {"dep.dat", "model.dat", "pop2.dat", "depsiu3ions.inp"},
         "",
         1,
         9,
         "@/depsiu3ions.inp",
         {"pop2.dat"}},
        {"ion table = population file",
         {"dep.dat", "model.dat", "pop2.dat", "pop2.dat"},
         "",
         12,
         9,
         "@/pop2.dat",
         {"pop2.dat"}},
        {"departure file = listing", {"comp.lst", "model.dat", "pop2.dat", "ion2.dat"}, "", 6, 2, "@/comp.lst", {}},
        {"model file = population file",
         {"dep.dat", "pop2.dat", "pop2.dat", "ion2.dat"},
         "",
         12,
         5,
         "@/pop2.dat",
         {"pop2.dat"}},
        {"population file = standard output, a file",
         {"dep.dat", "model.dat", "/dev/stdout", "ion2.dat"},
         " > console.txt",
         -1,
         12,
         "/dev/stdout",
         {}},
        {"ion table = standard error, a file",
         {"dep.dat", "model.dat", "pop2.dat", "/dev/stderr"},
         " 2> errors.txt",
         0,
         9,
         "/dev/stderr",
         {"pop2.dat"}},
    };
    for (const alias_case& c : cases) {
        SCOPED_TRACE(c.name);
        const file_map files = two_file_sets(c.second);
        const process_result result = run_in_directory(files, shell(std::string("exec \"$0\" \"$@\"") + c.redirection));
        std::string file = c.file;
        if (file[0] == '@') file.replace(0, 1, result.directory.string());

        EXPECT_EQ(result.exit_status, 68);
        const bool errors_to_file = c.other == 0;
        const bool console_to_file = c.other == -1;
        EXPECT_EQ(errors_to_file ? result.files.at("errors.txt") : result.standard_error,
                  diagnostic_68(c.other, c.unit, file));
        const std::string& console = console_to_file ? result.files.at("console.txt") : result.standard_output;
        EXPECT_TRUE(whole_records(console));
        EXPECT_TRUE(is_prefix(console, complete_run().standard_output));

        // The inputs as they were, the first file set complete, the listing
        // as far as it had come, the second set's files empty, nothing else.
        file_map expected = files;
        expected["pop1.dat"] = complete("pop1.dat");
        expected["ion1.dat"] = complete("ion1.dat");
        expected["comp.lst"] = result.files.count("comp.lst") ? result.files.at("comp.lst") : "";
        for (const std::string& name : c.created) expected[name] = "";
        if (errors_to_file) expected["errors.txt"] = result.files.at("errors.txt");
        if (console_to_file) expected["console.txt"] = console;
        EXPECT_EQ(result.files, expected);
        EXPECT_TRUE(whole_records(expected["comp.lst"]));
        EXPECT_TRUE(is_prefix(expected["comp.lst"], complete("comp.lst")));
        EXPECT_GT(expected["comp.lst"].size(), 0u);
    }
}

TEST_F(reliability, TwoReadingConnectionsOfOneFileAndDevicesAreAllowed) {
    // Each run behaves exactly as the same run with a copy of the file under
    // another name: what it reads is the same, and nothing is refused.
    struct shared_case {
        const char* name;
        file_set_names second, with_copy;
        const char* original;
        const char* copy;
    };
    const shared_case cases[] = {
        {"control file as departure file",
         {"depsiu3ions.inp", "model.dat", "pop2.dat", "ion2.dat"},
         {"copy.inp", "model.dat", "pop2.dat", "ion2.dat"},
         "depsiu3ions.inp",
         "copy.inp"},
        {"one file as departure and model file",
         {"dep.dat", "dep.dat", "pop2.dat", "ion2.dat"},
         {"dep.dat", "copy.dat", "pop2.dat", "ion2.dat"},
         "dep.dat",
         "copy.dat"},
    };
    for (const shared_case& c : cases) {
        SCOPED_TRACE(c.name);
        const file_map files = two_file_sets(c.second);
        file_map copied = two_file_sets(c.with_copy);
        copied[c.copy] = copied.at(c.original);
        const process_result shared = run_in_directory(files);
        const process_result separate = run_in_directory(copied);
        EXPECT_NE(shared.exit_status, 68);
        EXPECT_EQ(shared.exit_status, separate.exit_status);
        std::string errors = anonymous(separate.standard_error, separate);
        for (std::size_t at; (at = errors.find(c.copy)) != std::string::npos;)
            errors.replace(at, std::strlen(c.copy), c.original);
        EXPECT_EQ(anonymous(shared.standard_error, shared), errors);
        EXPECT_EQ(shared.standard_output, separate.standard_output);
        file_map expected = separate.files;
        expected.erase(c.copy);
        expected["depsiu3ions.inp"] = files.at("depsiu3ions.inp");
        EXPECT_EQ(shared.files, expected);
    }

    // A device is no regular file: /dev/null takes the second population file.
    const process_result result = run_in_directory(two_file_sets({"dep.dat", "model.dat", "/dev/null", "ion2.dat"}));
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.files.at("ion2.dat"), complete("ion2.dat"));
    EXPECT_EQ(result.files.count("pop2.dat"), 0u);
}

TEST_F(reliability, StandardOutputAppendedToTheDepartureFileIsRefusedAfterTheFirstConsoleLines) {
    // `depconv >> dep.dat`: the departure file of the first file set is the
    // file of standard output. Its names come after the control file's atom
    // description and line list, whose console lines are written before any
    // file set is read, so those lines reach the file before the open of
    // unit 2 finds it and stops with 68; nothing more is written to it.
    const file_map files = two_file_sets();
    const process_result result = run_in_directory(files, shell("exec \"$0\" \"$@\" >> dep.dat"));
    EXPECT_EQ(result.exit_status, 68);
    EXPECT_EQ(result.standard_error, diagnostic_68(-1, 2, result.directory.string() + "/dep.dat"));
    EXPECT_EQ(result.standard_output, "");
    const std::string console = complete_run().standard_output;
    file_map expected = files;
    expected["dep.dat"] = files.at("dep.dat") + console.substr(0, console.rfind(" finish\n"));
    expected["comp.lst"] = result.files.count("comp.lst") ? result.files.at("comp.lst") : "<missing>";
    EXPECT_EQ(result.files, expected);
    EXPECT_TRUE(is_prefix(expected["comp.lst"], complete("comp.lst")));
}

// ---- Names that would split a diagnostic ----

TEST(diagnostic_lines, ALineFeedInTheWorkingDirectoryOrHomeStaysInsideOneDiagnosticLine) {
    // Control bytes of a file part are written as \xNN (as depconv-check
    // quotes names), every other byte as it is; each diagnostic stays one line.
    struct name_case {
        const char* name;
        std::string directory;    // below the run directory, where depconv runs
        std::string home_suffix;  // HOME is the run directory and this, when not empty
        std::string departure;    // the departure file's name in the control file
        std::string shown;        // its file part after the run directory
    };
    const name_case cases[] = {
        {"a line feed in the working directory", "run\nnext", "", "missing.dat", "/run\\x0Anext/missing.dat"},
        {"a tab, an escape and a byte above 127", "t\tab\x1b[31m\xc3\xa9", "", "missing.dat",
         "/t\\x09ab\\x1B[31m\xc3\xa9/missing.dat"},
        {"a line feed in HOME", "run", "/home\n", "~/missing.dat", "/home\\x0A/missing.dat"},
        {"a carriage return and DEL", "cr\r\x7f", "", "missing.dat", "/cr\\x0D\\x7F/missing.dat"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        file_map files;
        for (const auto& [name, content] : test_support::minimal_example()) files[c.directory + "/" + name] = content;
        std::string& control = files[c.directory + "/depsiu3ions.inp"];
        control = test_support::replaced(control, "dep.dat", c.departure);
        process_options options = shell(
            "if [ -n \"$HOME_SUFFIX\" ]; then HOME=\"$PWD$HOME_SUFFIX\"; export HOME; fi\n"
            "cd \"$DIRECTORY\" && exec \"$0\" \"$@\"");
        options.environment_overrides["DIRECTORY"] = c.directory;
        options.environment_overrides["HOME_SUFFIX"] = c.home_suffix;
        const process_result result = run_in_directory(files, options);
        EXPECT_EQ(result.exit_status, 29);
        EXPECT_EQ(result.standard_error, test_support::os_error_line(ENOENT) +
                                             "depconv: severe (29): file not found, unit 2, file " +
                                             result.directory.string() + c.shown + "\n");
        EXPECT_EQ(std::count(result.standard_error.begin(), result.standard_error.end(), '\n'), 2);
    }
}

TEST(diagnostic_lines, ASocketNamedAsADepartureFileStopsWith42) {
    // open(2) refuses a socket with ENXIO on Linux and EOPNOTSUPP on macOS
    // and the BSDs: both are "no such device". The second run has macOS's
    // refusal preloaded (tests/preload/open_refuses_sockets.cpp).
    file_map files = test_support::minimal_example();
    files["depsiu3ions.inp"] = test_support::replaced(files["depsiu3ions.inp"], "dep.dat", "sock.dat");
    process_options options;
    options.prepare = [](const std::filesystem::path& directory) {
        const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(listening, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (directory / "sock.dat").string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(listening);  // the socket's name stays in the directory
    };
    for (const bool as_on_macos : {false, true}) {
        SCOPED_TRACE(as_on_macos ? "EOPNOTSUPP, as on macOS" : "this system's refusal");
        process_options run = options;
        if (as_on_macos) {
            run.environment_overrides["LD_PRELOAD"] = OPEN_REFUSES_SOCKETS;
            // The sanitizers' runtime would insist on coming first.
            const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
            run.environment_overrides["ASAN_OPTIONS"] =
                std::string(sanitizer_options ? sanitizer_options : "") + ":verify_asan_link_order=0";
        }
        const process_result result = run_in_directory(files, run);
        EXPECT_EQ(result.exit_status, 42) << result.standard_error;
        const std::string line =
            "depconv: severe (42): no such device, unit 2, file " + result.directory.string() + "/sock.dat\n";
        if (as_on_macos) EXPECT_EQ(result.standard_error, test_support::os_error_line(EOPNOTSUPP) + line);
        else
            EXPECT_TRUE(result.standard_error == test_support::os_error_line(ENXIO) + line ||
                        result.standard_error == test_support::os_error_line(EOPNOTSUPP) + line)
                << result.standard_error;
        EXPECT_TRUE(whole_records(result.standard_output));
        EXPECT_EQ(result.standard_output.find("finish"), std::string::npos);
    }
}

// ---- A write that blocks ----

TEST_F(reliability, ASignalEndsARunBlockedOnAFifoNobodyReads) {
    // The second population file is a FIFO that a process holds open and
    // never reads: after 64 KiB the write blocks. The signal comes 1 s after
    // the start.
    for (const auto& [name, number] :
         {std::pair{"TERM", SIGTERM}, std::pair{"INT", SIGINT}, std::pair{"HUP", SIGHUP}}) {
        SCOPED_TRACE(name);
        const process_options options = shell(std::string("mkfifo pop2.dat || exit 125\n"
                                                          "(sleep 20 <> pop2.dat) > /dev/null 2>&1 &\n"
                                                          "(sleep 1; kill -") +
                                              name + " $$) > /dev/null 2>&1 &\n" + "exec \"$0\" \"$@\"");
        const auto start = std::chrono::steady_clock::now();
        const process_result result = run_in_directory(two_file_sets(), options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        ASSERT_FALSE(result.timed_out) << "the signal did not end the blocked write";
        EXPECT_EQ(result.exit_status, 128 + number);
        EXPECT_LT(seconds, 3.0) << "1 s to the signal, at most 2 s more to the end";
        EXPECT_EQ(result.standard_error, "");
        EXPECT_TRUE(whole_records(result.standard_output));
        EXPECT_TRUE(is_prefix(result.standard_output, complete_run().standard_output));
        // Every regular file: the first set complete, the ion table of the
        // second opened and not yet written, the listing whole records.
        file_map expected = two_file_sets();
        expected["pop1.dat"] = complete("pop1.dat");
        expected["ion1.dat"] = complete("ion1.dat");
        expected["ion2.dat"] = "";
        expected["comp.lst"] = result.files.count("comp.lst") ? result.files.at("comp.lst") : "<missing>";
        EXPECT_EQ(result.files, expected);
        EXPECT_TRUE(whole_records(expected["comp.lst"]));
        EXPECT_TRUE(is_prefix(expected["comp.lst"], complete("comp.lst")));
    }
}

TEST_F(reliability, ASignalEndsAWriteAPipeOrFifoHasTakenInPart) {
    // The second population file is the run's own standard output, a pipe
    // or a FIFO whose reader reads nothing until depconv has ended, and
    // which another writer has filled to 40,001 bytes first: the next write
    // of more than the room left is taken in part and then blocks (a group
    // of the buffered mode; in the default mode each record's write blocks
    // whole). SIGTERM comes 1 s after the start and must end the run at
    // once, as a blocked write with nothing taken does.
    struct output_case {
        const char* name;
        const char* population;  // the second file set's population file
        std::string script;
    };
    const std::string filler = "printf '%040000d\\n' 0\n";
    const std::string run_and_note =
        "\"$0\" \"$@\" 2> depconv.err & echo $! > depconv.pid; wait $! 2> /dev/null; echo $? > depconv.status\n";
    const std::string signal_after_a_second =
        "(until [ -s depconv.pid ]; do sleep 0.01; done; sleep 1; kill -TERM $(cat depconv.pid)) &\n";
    const std::string read_once_ended = "until [ -s depconv.status ]; do sleep 0.05; done; cat > output.copy";
    const output_case cases[] = {
        {"a pipe", "/dev/stdout",
         signal_after_a_second + "{ " + filler + run_and_note + "} | { " + read_once_ended + "; }\n"},
        {"a FIFO", "out.fifo",
         "mkfifo out.fifo || exit 125\n" + signal_after_a_second + "{ " + read_once_ended + "; } < out.fifo &\n" +
             "{ " + filler + run_and_note + "} > out.fifo\nwait\n"},
    };
    const std::string complete_console = complete_run().standard_output;
    const std::string first_console = complete_console.substr(0, complete_console.rfind(" finish\n"));
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.name);
        const file_map files = two_file_sets({"dep.dat", "model.dat", c.population, "ion2.dat"});
        process_options options = shell(c.script);
        options.timeout_seconds = 30;
        const auto start = std::chrono::steady_clock::now();
        const process_result result = run_in_directory(files, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        ASSERT_FALSE(result.timed_out) << "the signal did not end the write taken in part";
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        EXPECT_EQ(result.files.at("depconv.status"), std::to_string(128 + SIGTERM) + "\n");
        EXPECT_LT(seconds, 4.0) << "1 s to the signal, at most 3 s more to the end";
        EXPECT_EQ(result.files.at("depconv.err"), "");
        // The stream: the filler, the console lines before the second file
        // set, and a part of the population file (maybe ending inside a
        // record, as a pipe keeps what it took).
        const std::string& stream = result.files.at("output.copy");
        const std::string expected_stream = std::string(40000, '0') + "\n" + first_console + complete("pop2.dat");
        EXPECT_TRUE(is_prefix(stream, expected_stream));
        EXPECT_GT(stream.size(), 40001u + first_console.size());
        // Every regular file: the first set complete, the second set's ion
        // table opened and not yet written, the listing whole records.
        file_map expected = files;
        expected["pop1.dat"] = complete("pop1.dat");
        expected["ion1.dat"] = complete("ion1.dat");
        expected["ion2.dat"] = "";
        expected["comp.lst"] = result.files.count("comp.lst") ? result.files.at("comp.lst") : "<missing>";
        for (const char* noted : {"depconv.pid", "depconv.status", "depconv.err", "output.copy"})
            expected[noted] = result.files.at(noted);
        EXPECT_EQ(result.files, expected);
        EXPECT_TRUE(whole_records(expected["comp.lst"]));
        EXPECT_TRUE(is_prefix(expected["comp.lst"], complete("comp.lst")));
    }
}

// ---- Out of memory ----

TEST_F(reliability, EveryAddressSpaceLimitEndsWithAStatusNeverASignal) {
#if !defined(__linux__)
    GTEST_SKIP() << "the address-space limit (ulimit -v) is enforced as this test needs on Linux only";
#endif
    if (test_support::under_sanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space at start";
    const auto limited = [](long kilobytes) {
        return shell("ulimit -v " + std::to_string(kilobytes) + " || exit 125\nexec \"$0\" \"$@\"");
    };
    // The smallest limit at which the dynamic loader maps the program and
    // its libraries: below it the loader fails (exit status 127, its own
    // message) before any code of the program runs. From there on every
    // run is the program's own; an empty directory ends with 24 (a new,
    // empty control file) or 98, never by a signal (the unit table's first
    // allocations once ended by SIGABRT just above this limit).
    const auto loader_failed = [](const process_result& result) {
        // 127 is no status of depconv's: the loader's messages ("error while
        // loading shared libraries", "cannot allocate TLS data structures").
        return result.exit_status == 127 && result.standard_error.find("depconv: severe") == std::string::npos &&
               result.files.count("comp.lst") == 0;
    };
    long start = 1024;
    for (; start < 65536; start += 16) {
        const process_result probe = run_in_directory({}, limited(start));
        if (!loader_failed(probe)) break;
    }
    ASSERT_LT(start, 65536) << "the program never started";
    for (long limit = start; limit < start + 1024; limit += 8) {
        SCOPED_TRACE("empty directory, ulimit -v " + std::to_string(limit));
        const process_result probe = run_in_directory({}, limited(limit));
        if (loader_failed(probe)) continue;  // randomised addresses, just above the loader's limit
        EXPECT_TRUE(probe.exit_status == 24 || probe.exit_status == 98)
            << "status " << probe.exit_status << ", standard error:\n"
            << probe.standard_error;
    }

    int normal = 0, out_of_memory = 0, not_started = 0;
    for (long limit = start; limit <= 65536; limit += limit < start + 4096 ? 16 : 512) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        const process_result result = run_in_directory(two_file_sets(), limited(limit));
        ASSERT_FALSE(result.timed_out);
        // Just above the start the layout of a new process image (its
        // randomised addresses) can still leave the loader without room: it
        // reports that (127) and depconv never ran. Only there is that allowed.
        if (limit < start + 1024 && loader_failed(result)) {
            ++not_started;
            continue;
        }
        ASSERT_TRUE(result.exit_status == 0 || result.exit_status == 98)
            << "status " << result.exit_status << ", standard error:\n"
            << result.standard_error;
        if (result.exit_status == 0) {
            ++normal;
            EXPECT_EQ(result.standard_error, "");
        } else {
            ++out_of_memory;
            const std::string line =
                "depconv: severe (98): cannot allocate memory for the file buffer - out of memory, unit ";
            EXPECT_EQ(result.standard_error.compare(0, line.size(), line), 0) << result.standard_error;
            EXPECT_EQ(std::count(result.standard_error.begin(), result.standard_error.end(), '\n'), 1);
            EXPECT_TRUE(whole_records(result.standard_error));
        }
        EXPECT_TRUE(is_prefix(result.standard_output, complete_run().standard_output));
        EXPECT_TRUE(whole_records(result.standard_output));
        for (const auto& [name, content] : result.files) {
            EXPECT_TRUE(whole_records(content)) << name;
            EXPECT_TRUE(is_prefix(content, complete_run().files.at(name))) << name;
        }
    }
    EXPECT_GT(out_of_memory, 0);
    EXPECT_GT(normal, 0);
    std::printf("address-space limits from %ld KiB: %d runs ended with 98, %d normally, %d never started\n", start,
                out_of_memory, normal, not_started);
}

// ---- Two runs in one directory ----

TEST_F(reliability, ASecondRunInTheSameDirectoryStopsWith69AndLeavesTheFirstAlone) {
    // The first run blocks on its second population file, a FIFO, holding
    // the listing's lock. A second run starts in the same directory, a third
    // in another one. Then the FIFO is drained, and the first run finishes.
    file_map files = two_file_sets();
    for (const auto& [name, content] : two_file_sets()) files["other/" + name] = content;
    const process_options options = shell(
        "mkfifo pop2.dat || exit 125\n"
        "\"$0\" \"$@\" > first.out 2> first.err & first=$!\n"
        "until [ -e ion2.dat ]; do sleep 0.01; done; sleep 0.2\n"
        "cp comp.lst listing.before\n"
        "\"$0\" \"$@\" > second.out 2> second.err; echo $? > second.status\n"
        "(cd other && exec \"$0\" \"$@\" > ../third.out 2> ../third.err); echo $? > third.status\n"
        "cat pop2.dat > pop2.copy\n"
        "wait $first; echo $? > first.status\n");
    const process_result result = run_in_directory(files, options);
    ASSERT_FALSE(result.timed_out);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const auto& out = result.files;

    EXPECT_EQ(out.at("second.status"), "69\n");
    EXPECT_EQ(out.at("second.err"), "depconv: severe (69): file in use by another run, unit 6, file " +
                                        result.directory.string() + "/comp.lst\n");
    EXPECT_EQ(out.at("second.out"), "");
    EXPECT_TRUE(is_prefix(out.at("listing.before"), complete("comp.lst")));

    // The first run is unharmed: its files are those of a run alone.
    EXPECT_EQ(out.at("first.status"), "0\n");
    EXPECT_EQ(out.at("first.out"), complete_run().standard_output);
    EXPECT_EQ(out.at("first.err"), "");
    EXPECT_EQ(out.at("pop2.copy"), complete("pop2.dat"));
    for (const char* name : {"depsiu3ions.inp", "dep.dat", "model.dat", "comp.lst", "pop1.dat", "ion1.dat", "ion2.dat"})
        EXPECT_EQ(out.at(name), complete(name)) << name;

    // A run in another directory does not meet the lock.
    EXPECT_EQ(out.at("third.status"), "0\n");
    EXPECT_EQ(out.at("third.err"), "");
    for (const char* name : {"comp.lst", "pop1.dat", "ion1.dat", "pop2.dat", "ion2.dat"})
        EXPECT_EQ(out.at(std::string("other/") + name), complete(name)) << name;
}

TEST_F(reliability, ARunElsewhereNamingARunningRunsListingAsItsPopulationFileStopsWith69) {
    // The first run blocks on its second population file, a FIFO, holding
    // its listing. A run in the directory "other" names "../comp.lst", that
    // listing, as its population file: it must not write into it.
    file_map files = two_file_sets();
    for (const auto& [name, content] : two_file_sets({"dep.dat", "model.dat", "../comp.lst", "ion2.dat"}))
        files["other/" + name] = content;
    files["other/depsiu3ions.inp"] = test_support::replaced(files["other/depsiu3ions.inp"], "pop1.dat", "../comp.lst");
    const process_options options = shell(
        "mkfifo pop2.dat || exit 125\n"
        "\"$0\" \"$@\" > first.out 2> first.err & first=$!\n"
        "until [ -e ion2.dat ]; do sleep 0.01; done; sleep 0.2\n"
        "(cd other && exec \"$0\" \"$@\" > ../other.out 2> ../other.err); echo $? > other.status\n"
        "cat pop2.dat > pop2.copy\n"
        "wait $first; echo $? > first.status\n");
    const process_result result = run_in_directory(files, options);
    ASSERT_FALSE(result.timed_out);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const auto& out = result.files;

    EXPECT_EQ(out.at("other.status"), "69\n");
    EXPECT_EQ(out.at("other.err"), "depconv: severe (69): file in use by another run, unit 12, file " +
                                       result.directory.string() + "/other/../comp.lst\n");
    // It came as far as the open of its population file: the console lines
    // and the listing of the control file, nothing of a file set.
    const std::string console = complete_run().standard_output;
    EXPECT_EQ(out.at("other.out"), console.substr(0, console.rfind(" finish\n")));
    EXPECT_TRUE(whole_records(out.at("other/comp.lst")));
    EXPECT_TRUE(is_prefix(out.at("other/comp.lst"), complete("comp.lst")));
    EXPECT_GT(out.at("other/comp.lst").size(), 0u);
    EXPECT_EQ(out.count("other/ion1.dat"), 0u);

    // The first run is unharmed: its files are those of a run alone.
    EXPECT_EQ(out.at("first.status"), "0\n");
    EXPECT_EQ(out.at("first.out"), complete_run().standard_output);
    EXPECT_EQ(out.at("first.err"), "");
    EXPECT_EQ(out.at("pop2.copy"), complete("pop2.dat"));
    for (const char* name : {"depsiu3ions.inp", "dep.dat", "model.dat", "comp.lst", "pop1.dat", "ion1.dat", "ion2.dat"})
        EXPECT_EQ(out.at(name), complete(name)) << name;
}

TEST_F(reliability, TwoRunsNamingOneAbsolutePopulationFileDoNotMixIt) {
    // Runs in the directories "a" and "b" both name <dir>/shared.dat as their
    // population file. The run in "a" holds it open while it waits for its
    // model file, a FIFO; the run in "b" starts then and must stop with 69
    // at that open. Then "a" gets its model file and finishes.
    file_map files;
    for (const char* run : {"a", "b"})
        for (const auto& [name, content] : two_file_sets()) files[std::string(run) + "/" + name] = content;
    files["model.txt"] = files.at("a/model.dat");
    process_options options = shell(
        "mkfifo a/model.fifo || exit 125\n"
        "(cd a && exec \"$0\" \"$@\" > ../a.out 2> ../a.err) & a=$!\n"
        "until [ -e a/ion1.dat ]; do sleep 0.01; done; sleep 0.2\n"
        "(cd b && exec \"$0\" \"$@\" > ../b.out 2> ../b.err); echo $? > b.status\n"
        "cat model.txt > a/model.fifo\n"
        "wait $a; echo $? > a.status\n");
    std::string shared;
    options.prepare = [&](const std::filesystem::path& directory) {
        shared = directory.string() + "/shared.dat";
        for (const char* run : {"a", "b"}) {
            const std::filesystem::path control = directory / run / "depsiu3ions.inp";
            std::string text = files.at(std::string(run) + "/depsiu3ions.inp");
            text = std::string(run) == "a"
                       ? test_support::replaced(text, "model.dat\npop1.dat", "model.fifo\n" + shared)
                       : test_support::replaced(text, "pop1.dat", shared);
            std::FILE* out = std::fopen(control.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
        }
    };
    const process_result result = run_in_directory(files, options);
    ASSERT_FALSE(result.timed_out);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const auto& out = result.files;

    EXPECT_EQ(out.at("b.status"), "69\n");
    EXPECT_EQ(out.at("b.err"), "depconv: severe (69): file in use by another run, unit 12, file " + shared + "\n");
    const std::string console = complete_run().standard_output;
    EXPECT_EQ(out.at("b.out"), console.substr(0, console.rfind(" finish\n")));
    EXPECT_TRUE(is_prefix(out.at("b/comp.lst"), complete("comp.lst")));
    EXPECT_EQ(out.count("b/ion1.dat"), 0u);

    EXPECT_EQ(out.at("a.status"), "0\n");
    EXPECT_EQ(out.at("a.err"), "");
    EXPECT_EQ(out.at("a.out"), console);
    EXPECT_EQ(out.at("shared.dat"), complete("pop1.dat"));
    for (const char* name : {"comp.lst", "ion1.dat", "pop2.dat", "ion2.dat"})
        EXPECT_EQ(out.at(std::string("a/") + name), complete(name)) << name;
}

}  // namespace
