// Real runs of depconv under the slips of a real session: standard streams
// closed, one file named for two units, a write nobody reads, too little
// memory, two runs in one directory. Each checks the exit status, the exact
// diagnostic and the bytes of every file left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/generated_inputs.hpp"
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
        const process_result result = run_in_directory(files, shell(std::string("exec \"$0\" \"$@\" ") + c.redirections));
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.files, open.files);  // the control file byte for byte, and every output
        EXPECT_EQ(result.standard_output, c.output_open ? open.standard_output : "");
        EXPECT_EQ(anonymous(result.standard_error, result), c.error_open ? anonymous(open.standard_error, open) : "");
    }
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
        {"population file = departure file", {"dep.dat", "model.dat", "./dep.dat", "ion2.dat"}, "", 2, 12,
         "@/./dep.dat", {}},
        {"ion table = control file", {"dep.dat", "model.dat", "pop2.dat", "depsiu3ions.inp"}, "", 1, 9,
         "@/depsiu3ions.inp", {"pop2.dat"}},
        {"ion table = population file", {"dep.dat", "model.dat", "pop2.dat", "pop2.dat"}, "", 12, 9, "@/pop2.dat",
         {"pop2.dat"}},
        {"departure file = listing", {"comp.lst", "model.dat", "pop2.dat", "ion2.dat"}, "", 6, 2, "@/comp.lst", {}},
        {"model file = population file", {"dep.dat", "pop2.dat", "pop2.dat", "ion2.dat"}, "", 12, 5, "@/pop2.dat",
         {"pop2.dat"}},
        {"population file = standard output, a file", {"dep.dat", "model.dat", "/dev/stdout", "ion2.dat"},
         " > console.txt", -1, 12, "/dev/stdout", {}},
        {"ion table = standard error, a file", {"dep.dat", "model.dat", "pop2.dat", "/dev/stderr"},
         " 2> errors.txt", 0, 9, "/dev/stderr", {"pop2.dat"}},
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
        {"control file as departure file", {"depsiu3ions.inp", "model.dat", "pop2.dat", "ion2.dat"},
         {"copy.inp", "model.dat", "pop2.dat", "ion2.dat"}, "depsiu3ions.inp", "copy.inp"},
        {"one file as departure and model file", {"dep.dat", "dep.dat", "pop2.dat", "ion2.dat"},
         {"dep.dat", "copy.dat", "pop2.dat", "ion2.dat"}, "dep.dat", "copy.dat"},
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
        for (std::size_t at; (at = errors.find(c.copy)) != std::string::npos;) errors.replace(at, std::strlen(c.copy), c.original);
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

// ---- A write that blocks ----

TEST_F(reliability, ASignalEndsARunBlockedOnAFifoNobodyReads) {
    // The second population file is a FIFO that a process holds open and
    // never reads: after 64 KiB the write blocks. The signal comes 1 s after
    // the start.
    for (const auto& [name, number] : {std::pair{"TERM", SIGTERM}, std::pair{"INT", SIGINT}, std::pair{"HUP", SIGHUP}}) {
        SCOPED_TRACE(name);
        const process_options options = shell(
            std::string("mkfifo pop2.dat || exit 125\n"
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

// ---- Out of memory ----

TEST_F(reliability, EveryAddressSpaceLimitEndsWithAStatusNeverASignal) {
#if !defined(__linux__)
    GTEST_SKIP() << "the address-space limit (ulimit -v) is enforced as this test needs on Linux only";
#endif
    if (test_support::under_sanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space at start";
    const auto limited = [](long kilobytes) {
        return shell("ulimit -v " + std::to_string(kilobytes) + " || exit 125\nexec \"$0\" \"$@\"");
    };
    // The smallest limit at which the program itself starts: below it the
    // dynamic loader or the C++ runtime's own start-up fails, before main.
    // An empty directory ends with 24 (a new, empty control file) or 98.
    long start = 1024;
    for (; start < 65536; start += 16) {
        const process_result probe = run_in_directory({}, limited(start));
        if (probe.exit_status == 24 || probe.exit_status == 98) break;
    }
    ASSERT_LT(start, 65536) << "the program never started";

    int normal = 0, out_of_memory = 0, not_started = 0;
    for (long limit = start; limit <= 65536; limit += limit < start + 4096 ? 16 : 512) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        const process_result result = run_in_directory(two_file_sets(), limited(limit));
        ASSERT_FALSE(result.timed_out);
        // Just above the start the layout of a new process image (its
        // randomised addresses) can still leave exec itself without room: the
        // shell reports the failed exec (126 or 127) and depconv never ran.
        // Only there, and only without a word of depconv's, is that allowed.
        if ((result.exit_status == 126 || result.exit_status == 127) && limit < start + 1024 &&
            result.standard_error.find("depconv") == std::string::npos && result.files.count("comp.lst") == 0) {
            ++not_started;
            continue;
        }
        ASSERT_TRUE(result.exit_status == 0 || result.exit_status == 98)
            << "status " << result.exit_status << ", standard error:\n" << result.standard_error;
        if (result.exit_status == 0) {
            ++normal;
            EXPECT_EQ(result.standard_error, "");
        } else {
            ++out_of_memory;
            const std::string line = "depconv: severe (98): cannot allocate memory for the file buffer - out of memory, unit ";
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
    EXPECT_EQ(out.at("second.err"), "depconv: severe (69): listing file in use by another run, unit 6, file " +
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

}  // namespace
