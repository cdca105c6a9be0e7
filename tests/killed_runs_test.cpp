// SIGKILL, which no handler sees, at random moments of a run of several file
// sets, in the default mode and with --buffered, over older outputs: what
// each file may hold afterwards is exactly what docs/RELIABILITY.md
// ("SIGKILL") says.
//
// - A file set's files are written in the order of the run: every file set
//   before the one the kill met is complete, every one after it untouched
//   (its old content, or no file); in that file set the ion table is
//   untouched until the population file is complete.
// - A file the run has written holds the first bytes of the complete
//   run's file, ending with a whole record, or inside a record at a
//   multiple of 4096 bytes (the kernel stops a write between two pages
//   when the process is killed); or, where the file held old content, the
//   first record alone in front of the old content after it (killed
//   between that record's write and the cut after it).
// - A file that held old content is never empty; one that did not is
//   missing or empty until its first record.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/generated_inputs.hpp"
#include "support/sanitizer.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t page = 4096;

std::optional<std::string> file_content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

// Starts depconv (with --buffered when asked) in `directory`, its console
// and diagnostics to /dev/null; kills it with SIGKILL after `delay` unless
// it has ended. Returns its wait status.
int run_and_kill(const fs::path& directory, bool buffered, std::chrono::microseconds delay) {
    const std::string program = DEPCONV_BINARY;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--buffered"), nullptr};
        if (!buffered) arguments[1] = nullptr;
        ::execv(program.c_str(), arguments);
        ::_exit(127);
    }
    if (delay.count() >= 0) {
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// The outputs depconv-check reports unfinished, "NAME ends inside a record"
// or "NAME ends early" (whole records missing, or empty), in report order.
std::vector<std::string> unfinished_outputs_reported(const fs::path& directory) {
    const std::string program = DEPCONV_BINARY_DIR "/depconv-check";
    const std::string command = "'" + program + "' '" + directory.string() + "'";
    FILE* report = ::popen(command.c_str(), "r");
    std::vector<std::string> found;
    if (report == nullptr) return {"depconv-check did not start"};
    char line[4096];
    while (std::fgets(line, sizeof line, report) != nullptr) {
        const std::string text = line;
        for (const char* role : {"  warning: the population file \"", "  warning: the ion table \""}) {
            if (text.rfind(role, 0) != 0) continue;
            const std::size_t begin = std::string(role).size();
            const std::string name = text.substr(begin, text.find('"', begin) - begin);
            if (text.find("\" ends inside record ") != std::string::npos)
                found.push_back(name + " ends inside a record");
            else if (text.find("\" ends after record ") != std::string::npos ||
                     text.find("\" is empty: ") != std::string::npos)
                found.push_back(name + " ends early");
        }
    }
    const int status = ::pclose(report);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1))
        found.push_back("depconv-check ended with status " + std::to_string(status));
    return found;
}

// One output of the run: its complete content and what it held before.
struct output_file {
    std::string name;
    std::string complete;
    std::optional<std::string> old;
};

enum class state { untouched, whole_records, inside_record, first_record_before_old, complete, not_allowed };

state state_of(const output_file& file, const std::optional<std::string>& now) {
    if (!now) return file.old ? state::not_allowed : state::untouched;
    if (file.old && *now == *file.old) return state::untouched;
    if (now->empty()) return file.old ? state::not_allowed : state::untouched;
    if (*now == file.complete) return state::complete;
    const std::size_t first_end = file.complete.find('\n') + 1;
    if (file.old && file.old->size() > first_end && now->size() == file.old->size() &&
        now->compare(0, first_end, file.complete, 0, first_end) == 0 &&
        now->compare(first_end, std::string::npos, *file.old, first_end) == 0)
        return state::first_record_before_old;
    if (now->size() > file.complete.size() || file.complete.compare(0, now->size(), *now) != 0)
        return state::not_allowed;
    if (now->back() == '\n') return state::whole_records;
    return now->size() % page == 0 ? state::inside_record : state::not_allowed;
}

const char* name_of(state s) {
    switch (s) {
        case state::untouched: return "untouched";
        case state::whole_records: return "whole records";
        case state::inside_record: return "ends inside a record at a page multiple";
        case state::first_record_before_old: return "first record before the old content";
        case state::complete: return "complete";
        case state::not_allowed: return "NOT ALLOWED";
    }
    return "";
}

class KilledRuns : public ::testing::TestWithParam<bool> {};

TEST_P(KilledRuns, LeaveOnlyWhatTheDocumentsSay) {
    const bool buffered = GetParam();
    // Eight file sets of 80 levels and 60 depths: population files of
    // 130 KB (three groups of the buffered mode each, over many pages).
    constexpr int sets = 8;
    test_support::atom_shape shape;
    shape.ion_levels = {40, 40};
    shape.lines = 20;
    shape.file_sets.clear();
    for (int set = 1; set <= sets; ++set)
        shape.file_sets.push_back(
            {"dep.dat", "model.dat", "pop" + std::to_string(set) + ".dat", "ion" + std::to_string(set) + ".dat"});
    const std::map<std::string, std::string> inputs = test_support::generated_run(shape, 60);

    const fs::path directory = fs::temp_directory_path() /
                               ("depconv-killed-" + std::to_string(::getpid()) + (buffered ? "-buffered" : "-default"));
    fs::remove_all(directory);
    fs::create_directories(directory);
    for (const auto& [name, content] : inputs) write_file(directory / name, content);

    // The complete run, and how long it takes.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_and_kill(directory, buffered, std::chrono::microseconds(-1)), 0);
    const auto run_time =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::vector<output_file> outputs;
    for (int set = 1; set <= sets; ++set)
        for (const std::string prefix : {"pop", "ion"}) {
            const std::string name = prefix + std::to_string(set) + ".dat";
            outputs.push_back({name, *file_content(directory / name), std::nullopt});
        }
    outputs.push_back({"comp.lst", *file_content(directory / "comp.lst"), std::nullopt});
    // Old content: for odd file sets an older output of the same layout
    // with other values (a cut-off group in front of it would show), for
    // even ones and the listing a longer file of another kind; the last
    // file set's files are new.
    for (output_file& file : outputs) {
        const int set = file.name == "comp.lst" ? 0 : std::stoi(file.name.substr(3));
        if (set == sets) continue;
        if (set % 2 == 1) {
            std::string older = file.complete;
            for (char& c : older)
                if (c == '5') c = '7';
            file.old = older;
        } else {
            std::string older;
            for (int record = 0; older.size() < file.complete.size() + 3 * page; ++record)
                older += "old record " + std::to_string(record) + " of " + file.name + "\n";
            file.old = older;
        }
    }

    std::mt19937_64 random(buffered ? 2402 : 2401);
    // The buffered run is five times shorter, and its windows are few: a
    // kill between a group's first record and the cut after it (a group in
    // front of the old content before that was mended) came about once in
    // 300 kills. More for a measurement: KILLED_RUNS_TEST_KILLS=3000.
    const char* asked = std::getenv("KILLED_RUNS_TEST_KILLS");
    // A quarter of them in the sanitizer build, whose runs are slower.
    const int kills = asked != nullptr                ? std::atoi(asked)
                      : test_support::under_sanitizer ? (buffered ? 100 : 20)
                                                      : (buffered ? 400 : 60);
    std::map<state, int> seen;
    int checked = 0;
    for (int kill = 0; kill < kills; ++kill) {
        for (const output_file& file : outputs) {
            fs::remove(directory / file.name);
            if (file.old) write_file(directory / file.name, *file.old);
        }
        const auto delay =
            std::chrono::microseconds(static_cast<long>(random() % static_cast<std::uint64_t>(run_time.count() + 1)));
        run_and_kill(directory, buffered, delay);

        std::vector<state> states;
        for (const output_file& file : outputs) {
            states.push_back(state_of(file, file_content(directory / file.name)));
            ++seen[states.back()];
            EXPECT_NE(states.back(), state::not_allowed)
                << file.name << " after a kill at " << delay.count() << " us of " << run_time.count() << " us";
        }
        // The order of the file sets: complete ones, the one the kill met,
        // untouched ones.
        int met = sets + 1;
        for (int set = 1; set <= sets; ++set)
            if (states[2 * (set - 1)] != state::complete || states[2 * (set - 1) + 1] != state::complete) {
                met = set;
                break;
            }
        for (int set = met + 1; set <= sets; ++set) {
            EXPECT_EQ(states[2 * (set - 1)], state::untouched) << "pop" << set << ".dat, the kill met set " << met;
            EXPECT_EQ(states[2 * (set - 1) + 1], state::untouched) << "ion" << set << ".dat, the kill met set " << met;
        }
        if (met <= sets && states[2 * (met - 1)] != state::complete) {
            EXPECT_EQ(states[2 * (met - 1) + 1], state::untouched) << "ion" << met << ".dat before its population file";
        }
        // depconv-check names each file the kill left unfinished, and no
        // other (every fifth kill, and every one that cut a record).
        const bool cut_record = std::count(states.begin(), states.end(), state::inside_record) > 0;
        if (kill % 5 == 0 || cut_record) {
            std::vector<std::string> expected;
            for (std::size_t i = 0; i + 1 < outputs.size(); ++i) {
                const std::optional<std::string> now = file_content(directory / outputs[i].name);
                if (states[i] == state::inside_record) expected.push_back(outputs[i].name + " ends inside a record");
                else if (states[i] == state::whole_records || (now && now->empty()))
                    expected.push_back(outputs[i].name + " ends early");
            }
            EXPECT_EQ(unfinished_outputs_reported(directory), expected) << "after a kill at " << delay.count() << " us";
            ++checked;
        }
    }
    // What the kills left, for the record of a run.
    std::cout << (buffered ? "--buffered" : "default mode") << ", " << kills << " kills over " << run_time.count()
              << " us:";
    for (const auto& [s, count] : seen) std::cout << " " << name_of(s) << " " << count << ";";
    std::cout << " depconv-check after " << checked << " of them\n";
    fs::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(BothModes, KilledRuns, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Buffered") : std::string("Default");
                         });

}  // namespace
