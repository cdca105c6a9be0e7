// The buffered table against the unbuffered one at every kind of stop. A
// script of records for three written units (a listing, a population file,
// an ion table), with console lines, 63 diagnostics, closes and reopens,
// runs in a child process on a unit table of each mode, in the same
// directory over the same old files: under a file-size limit, with a unit on
// /dev/full or on a FIFO, with an ending signal raised between two records, or with one
// arriving from a timer at any moment. Each stop must leave byte for byte
// the files, console and diagnostics of the unbuffered run, and its exit
// status; a timer's signal, whose moment differs, must leave the first
// records of the script, whole, as the unbuffered run leaves them at some
// record.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "recio/formats/format.hpp"
#include "recio/formats/output_editing.hpp"
#include "recio/formats/output_records.hpp"
#include "recio/units/signals.hpp"
#include "recio/units/units.hpp"

namespace {

namespace fs = std::filesystem;

// Rows: depth records written at once (write_formatted_rows), in the
// population file's two layouts.
struct rows_of_records {
    std::vector<std::uint8_t> layout_of;
    std::vector<float> first;
    std::vector<float> second;
};
constexpr const char* row_layouts[2] = {"(E13.5,F13.5)", "(F13.0,F13.5)"};

struct step {
    enum class kind { record, console, diagnostic, reopen, signal, rows } type;
    int unit = 0;
    std::string text;  // the record; for a reopen, the new file's name
    rows_of_records rows = {};
};

// The records of a rows step, as the statements one by one give them.
std::vector<std::string> texts_of_rows(const rows_of_records& rows) {
    struct record_list final : recio::output_record_sink {
        std::vector<std::string> records;
        void put_record(std::string_view text) override { records.emplace_back(text); }
    } list;
    const recio::format layouts[2] = {recio::format{row_layouts[0]}, recio::format{row_layouts[1]}};
    std::string buffer;
    for (std::size_t row = 0; row < rows.first.size(); ++row) {
        const recio::out_item items[2] = {rows.first[row], rows.second[row]};
        recio::build_output_records_by_walking(layouts[rows.layout_of[row] != 0], items, buffer, list);
    }
    return list.records;
}

struct scenario {
    std::vector<step> steps;
    std::map<std::string, std::string> old_files;  // the directory before the run
    std::map<int, std::string> first_names;        // unit -> file opened first
    long file_size_limit = -1;                     // RLIMIT_FSIZE, -1 for none
    long timer_microseconds = 0;                   // SIGTERM from a timer, 0 for none
};

struct outcome {
    int status = -1;
    std::map<std::string, std::string> files;
    bool operator==(const outcome&) const = default;
};

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr int written_units[] = {6, 12, 9};

// Runs the scenario on a fresh table in a child, in `directory` (emptied and
// filled with the old files first); the console goes to console.txt and
// the diagnostics to diagnostics.txt there.
outcome run_child(const scenario& s, const fs::path& directory, bool buffered) {
    fs::remove_all(directory);
    fs::create_directories(directory);
    for (const auto& [name, content] : s.old_files) std::ofstream(directory / name, std::ios::binary) << content;
    // A unit on a FIFO: a reader copies what comes through it to a file
    // (fifo.out), until the run and this process have closed it.
    pid_t reader = -1;
    int fifo_writer = -1;
    const fs::path fifo = directory / "ion.fifo";
    if (std::any_of(s.first_names.begin(), s.first_names.end(),
                    [](const auto& entry) { return entry.second == "ion.fifo"; })) {
        if (::mkfifo(fifo.c_str(), 0644) != 0) return {};
        reader = ::fork();
        if (reader == 0) {
            const int in = ::open(fifo.c_str(), O_RDONLY);
            const int out = ::open((directory / "fifo.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            char buffer[65536];
            for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;)
                if (::write(out, buffer, static_cast<std::size_t>(n)) != n) ::_exit(1);
            ::_exit(0);
        }
        fifo_writer = ::open(fifo.c_str(), O_WRONLY);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (fifo_writer >= 0) ::close(fifo_writer);
        if (::chdir(directory.c_str()) != 0) ::_exit(120);
        const int console = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int diagnostics = ::open("diagnostics.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(console, 1);
        ::dup2(diagnostics, 2);
        ::close(console);
        ::close(diagnostics);
        if (s.file_size_limit >= 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(s.file_size_limit), static_cast<rlim_t>(s.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        recio::end_on_signals_between_records();
        recio::unit_table_options options;
        options.buffered = buffered;
        recio::unit_table units(options);
        const recio::format layouts[2] = {recio::format{row_layouts[0]}, recio::format{row_layouts[1]}};
        const int status = units.run_to_exit_status([&] {
            for (const auto& [unit, name] : s.first_names)
                units.open_unit(unit, name, recio::open_status::unknown, recio::unit_direction::write);
            if (s.timer_microseconds > 0) {
                // From the first record on.
                itimerval timer{};
                timer.it_value.tv_sec = s.timer_microseconds / 1000000;
                timer.it_value.tv_usec = s.timer_microseconds % 1000000;
                ::signal(SIGALRM, [](int) { ::raise(SIGTERM); });
                ::setitimer(ITIMER_REAL, &timer, nullptr);
            }
            for (const step& st : s.steps) {
                switch (st.type) {
                    case step::kind::record: units.write_record(st.unit, st.text); break;
                    case step::kind::console: units.write_record(recio::default_output_unit, st.text); break;
                    case step::kind::diagnostic: units.report_error(63, st.unit); break;
                    case step::kind::reopen:
                        units.close_unit(st.unit);
                        units.open_unit(st.unit, st.text, recio::open_status::unknown, recio::unit_direction::write);
                        break;
                    case step::kind::signal: ::kill(::getpid(), SIGTERM); break;
                    case step::kind::rows:
                        recio::write_formatted_rows(units, st.unit, layouts[0], layouts[1], st.rows.layout_of,
                                                    st.rows.first, st.rows.second);
                        break;
                }
            }
            return units.stop_run();
        });
        ::_exit(status);
    }
    outcome result;
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    if (reader > 0) {
        ::close(fifo_writer);
        int reader_status = 0;
        ::waitpid(reader, &reader_status, 0);
    }
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.is_regular_file()) result.files[entry.path().filename().string()] = read_whole(entry.path());
    return result;
}

std::string record_text(std::mt19937& random, int unit, int index) {
    // Mostly short records; now and then one of several KiB, and rarely one
    // longer than a gather buffer.
    const unsigned c = random() % 100;
    std::size_t length = c < 80 ? random() % 90 : c < 98 ? random() % 6000 : 65536 + random() % 5000;
    std::string text = "u" + std::to_string(unit) + "r" + std::to_string(index) + ":";
    while (text.size() < length) text.push_back(static_cast<char>('a' + (text.size() + index) % 26));
    text.resize(std::max<std::size_t>(length, 0));
    return text;
}

// Up to 300 depth records: coefficients of every size, some above 1.0E6,
// now and then one too large for F13.0 (a 63); column masses that recur.
rows_of_records random_rows(std::mt19937& random) {
    rows_of_records rows;
    const std::size_t count = random() % 301;
    for (std::size_t row = 0; row < count; ++row) {
        const unsigned c = random() % 200;
        const float coefficient = c == 0   ? 3.0e30f
                                  : c < 20 ? 1.0e6f + static_cast<float>(random() % 1000000)
                                           : static_cast<float>(random() % 100000) * 1.0e-4f;
        rows.first.push_back(coefficient);
        rows.second.push_back(static_cast<float>(row % 120) * 0.037f - 2.0f);
        rows.layout_of.push_back(coefficient > 1.0e6f ? 1 : 0);
    }
    return rows;
}

scenario random_scenario(unsigned seed) {
    std::mt19937 random(seed);
    // The rows' values, apart from the script's own choices.
    std::mt19937 rows_random(seed ^ 0x5EEDu);
    scenario s;
    s.first_names = {{6, "comp.lst"}, {12, "pop.dat"}, {9, "ion.dat"}};
    // Old content that the first record cuts (or that stays when none comes).
    for (const char* name : {"comp.lst", "pop.dat", "ion.dat", "pop2.dat"})
        if (random() % 2 == 0) s.old_files[name] = std::string(random() % 200000, 'o') + "\n";
    if (random() % 5 == 0) s.first_names[9] = "/dev/full";
    if (random() % 4 == 0) s.first_names[9] = "ion.fifo";
    int steps = 50 + static_cast<int>(random() % 3000);
    // Runs on one unit, as the run writes them, or (in one script of five)
    // short records that change units every time, more turns than a unit
    // keeps before it writes.
    const bool alternating = random() % 5 == 0;
    if (alternating) steps = 5000 + static_cast<int>(random() % 5000);
    int unit = 6;
    for (int i = 0; i < steps; ++i) {
        // The alternating scripts have few console lines and diagnostics,
        // which write every unit's records.
        const unsigned what = random() % (alternating ? 100000 : 1000);
        if (what < 2) {
            s.steps.push_back({step::kind::console, 0, "console " + std::to_string(i)});
        } else if (what < 6) {
            s.steps.push_back({step::kind::diagnostic, written_units[random() % 3], {}});
        } else if (what < 7) {
            s.steps.push_back({step::kind::reopen, 12, random() % 2 ? "pop2.dat" : "pop3.dat"});
        } else if (what < 27 && !alternating) {
            s.steps.push_back({step::kind::rows, unit, {}, random_rows(rows_random)});
        } else {
            if (alternating) {
                unit = written_units[(i + random() % 2) % 3];
                s.steps.push_back({step::kind::record, unit, std::string(random() % 30, 'a' + i % 26)});
                continue;
            }
            if (random() % 8 == 0) unit = written_units[random() % 3];
            s.steps.push_back({step::kind::record, unit, record_text(random, unit, i)});
        }
    }
    return s;
}

fs::path scratch_directory(const std::string& name) {
    return fs::temp_directory_path() / ("depconv-buffered-stops-" + std::to_string(::getpid()) + "-" + name);
}

void expect_same_stop(const scenario& s, const std::string& name) {
    const fs::path directory = scratch_directory(name);
    const outcome plain = run_child(s, directory, false);
    const outcome buffered = run_child(s, directory, true);
    fs::remove_all(directory);
    EXPECT_EQ(buffered.status, plain.status);
    const auto names = [](const outcome& o) {
        std::string list;
        for (const auto& [file, content] : o.files) list += file + " ";
        return list;
    };
    ASSERT_EQ(names(buffered), names(plain));
    for (const auto& [file, content] : plain.files) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(buffered.files.count(file));
        const std::string& other = buffered.files.at(file);
        if (other != content) {
            const auto mismatch = std::mismatch(content.begin(), content.end(), other.begin(), other.end());
            ADD_FAILURE() << "unbuffered " << content.size() << " bytes, buffered " << other.size()
                          << " bytes, first difference at " << (mismatch.first - content.begin());
        }
    }
}

// The scripts of seeds [first, last), each changed by `vary` (with a random
// source of its own), in both modes.
template <class Vary>
void expect_same_stops(unsigned first, unsigned last, const std::string& name, Vary vary) {
    for (unsigned seed = first; seed < last; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        scenario s = random_scenario(seed);
        std::mt19937 random(seed * 7919u);
        vary(s, seed, random);
        expect_same_stop(s, name);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(BufferedStops, FileSizeLimitsGiveTheUnbufferedFiles) {
    // Each limit falls somewhere in a different file, also inside a record
    // (cut back) and inside a record longer than the gather buffer.
    expect_same_stops(1, 121, "limit", [](scenario& s, unsigned seed, std::mt19937& random) {
        s.file_size_limit = seed % 10 == 0 ? -1 : static_cast<long>(random() % 150000);
    });
}

TEST(BufferedStops, SmallLimitsAndTheFullDevice) {
    // The first writes of each file fail, with records of other units
    // gathered ahead of them; a unit on /dev/full fails at its first record.
    expect_same_stops(1000, 1080, "small", [](scenario& s, unsigned seed, std::mt19937& random) {
        s.file_size_limit = static_cast<long>(random() % 3000);
        if (seed % 4 == 0) {
            s.first_names[9] = "/dev/full";
            s.file_size_limit = -1;
        }
    });
}

TEST(BufferedStops, ASignalBetweenTwoRecordsGivesTheUnbufferedFiles) {
    expect_same_stops(2000, 2080, "signal", [](scenario& s, unsigned seed, std::mt19937& random) {
        const std::size_t at = random() % s.steps.size();
        s.steps.insert(s.steps.begin() + static_cast<long>(at), {step::kind::signal, 0, {}});
        if (seed % 3 == 0) s.file_size_limit = static_cast<long>(random() % 150000);
    });
}

// What the unbuffered run leaves after each step of a script without
// failures (no limit, no /dev/full): every file written by then holds its
// records, every other file its old content. True when `files` is that
// after some step.
bool is_left_after_some_step(const scenario& s, const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> expected = s.old_files;
    std::map<int, std::string> names = s.first_names;
    std::map<std::string, bool> cut;
    expected["console.txt"];
    for (const auto& [unit, name] : names) expected[name == "ion.fifo" ? "fifo.out" : name];
    for (std::size_t i = 0;; ++i) {
        if (expected == files) return true;
        if (i == s.steps.size()) return false;
        const step& st = s.steps[i];
        if (st.type == step::kind::record && names[st.unit] == "ion.fifo") {
            expected["fifo.out"] += st.text + "\n";
        } else if (st.type == step::kind::record) {
            std::string& file = expected[names[st.unit]];
            if (!cut[names[st.unit]]) file.clear();
            cut[names[st.unit]] = true;
            file += st.text + "\n";
        } else if (st.type == step::kind::rows) {
            // Each row is a record of its own: a stop may come between two.
            for (const std::string& text : texts_of_rows(st.rows)) {
                std::string& file = expected[names[st.unit] == "ion.fifo" ? "fifo.out" : names[st.unit]];
                if (names[st.unit] != "ion.fifo" && !cut[names[st.unit]]) file.clear();
                cut[names[st.unit]] = true;
                file += text + "\n";
                if (expected == files) return true;
            }
        } else if (st.type == step::kind::console) {
            expected["console.txt"] += st.text + "\n";
        } else if (st.type == step::kind::reopen) {
            names[st.unit] = st.text;
            expected[st.text];
            cut[st.text] = false;
        }
    }
}

TEST(BufferedStops, ATimersSignalLeavesTheRecordsOfAPrefixOfTheRun) {
    int ended_by_the_signal = 0;
    for (unsigned seed = 300; seed < 340; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        scenario s = random_scenario(seed);
        if (s.first_names[9] == "/dev/full") s.first_names[9] = "ion.dat";
        // No 63 diagnostics: their text names the directory's files, which
        // the prefix below does not model.
        std::erase_if(s.steps, [](const step& st) { return st.type == step::kind::diagnostic; });
        for (step& st : s.steps)
            std::replace_if(
                st.rows.first.begin(), st.rows.first.end(), [](float v) { return v > 1.0e20f; }, 1.0f);
        std::mt19937 random(seed);
        s.timer_microseconds = 1 + static_cast<long>(random() % (seed % 2 != 0 ? 3000 : 20000));
        const fs::path directory = scratch_directory("timer");
        outcome buffered = run_child(s, directory, true);
        fs::remove_all(directory);
        if (buffered.status == 0) continue;  // the run ended before the timer
        EXPECT_EQ(buffered.status, 128 + SIGTERM);
        ++ended_by_the_signal;
        buffered.files.erase("diagnostics.txt");
        // A pipe that is full when the signal comes may take part of a
        // record, which nothing can take back (the unbuffered run's write
        // that blocks there leaves such a part too).
        if (auto fifo = buffered.files.find("fifo.out"); fifo != buffered.files.end())
            fifo->second.erase(fifo->second.find_last_of('\n') + 1);
        EXPECT_TRUE(is_left_after_some_step(s, buffered.files)) << "the files are no prefix of the run";
    }
    EXPECT_GT(ended_by_the_signal, 0);
}

}  // namespace
