// depconv-check's findings on files that depconv writes and then reads or
// writes again: on random control files over a directory of links, hard
// links, "./" and "sub/../" spellings, files that exist and files that do
// not, the findings are exactly those of the plain comparison of every
// file set's files with every file written before it (the reference below,
// as the check made it before its outputs were looked up by identity and
// name), in the same order; and a control file of many file sets takes
// time in proportion to their number.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/example_files.hpp"
#include "support/process_runner.hpp"
#include "support/sanitizer.hpp"

namespace {

using test_support::files_map;
using test_support::minimal_example;
using test_support::process_options;
using test_support::process_result;
using test_support::report_lines;
using test_support::run_in_directory;

const std::string check_program = DEPCONV_BINARY_DIR "/depconv-check";

// A name as the reference resolves it: as the open of the run does, the
// blanks around it dropped, "~/" taken from HOME, relative below the
// directory; then, as the system walks it, the canonical form of its
// directory (when that exists) with its last name; with its status when it
// exists. "missing/../x" is no name of "x": the walk fails at "missing".
struct reference_file {
    std::string role;
    std::string given;
    std::filesystem::path full;
    std::optional<struct stat> status;
};

reference_file reference_resolved(const std::filesystem::path& directory, std::string role, std::string record,
                                  const std::string& home) {
    const std::size_t first = record.find_first_not_of(' ');
    record = first == std::string::npos ? std::string() : record.substr(first);
    while (!record.empty() && (record.back() == ' ' || record.back() == '\0')) record.pop_back();
    reference_file file{std::move(role), record, {}, std::nullopt};
    std::string name = record;
    if (name.rfind("~/", 0) == 0) name = home + name.substr(1);
    std::filesystem::path path(name);
    if (path.is_relative()) path = directory / path;
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::canonical(path.parent_path(), error);
    file.full = error ? path : parent / path.filename();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) file.status = st;
    return file;
}

bool reference_same(const reference_file& a, const reference_file& b) {
    if (a.given.empty() || b.given.empty()) return false;
    if (a.status && b.status) return a.status->st_dev == b.status->st_dev && a.status->st_ino == b.status->st_ino;
    return a.full == b.full;
}

// The findings of the three kinds, "file set N: message", in report order.
std::vector<std::string> reference_findings(const std::filesystem::path& directory,
                                            const std::vector<std::vector<std::string>>& file_sets,
                                            const std::string& home) {
    std::vector<std::string> found;
    std::vector<reference_file> written{reference_resolved(directory, "the listing", "comp.lst", home)};
    const reference_file control = reference_resolved(directory, "the control file", "depsiu3ions.inp", home);
    auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    for (std::size_t set = 0; set < file_sets.size(); ++set) {
        const std::string heading = "file set " + std::to_string(set + 1) + ": ";
        const auto& names = file_sets[set];
        const reference_file departure = reference_resolved(directory, "the departure file", names[0], home);
        const reference_file model = reference_resolved(directory, "the model file", names[1], home);
        const reference_file population = reference_resolved(directory, "the population file", names[2], home);
        const reference_file ion_table = reference_resolved(directory, "the ion table", names[3], home);
        for (const reference_file* input : {&departure, &model})
            for (const reference_file& earlier : written)
                if (reference_same(*input, earlier)) {
                    found.push_back(heading + input->role + " " + quoted(input->given) + " is " + earlier.role +
                                    ", which depconv writes before it reads this: it reads that output, not "
                                    "the file as it is now");
                    break;
                }
        for (const reference_file* output : {&population, &ion_table})
            for (const reference_file* input : {&control, &departure, &model})
                if (reference_same(*output, *input))
                    found.push_back(heading + output->role + " " + quoted(output->given) + " is the same file as " +
                                    input->role + ": depconv overwrites it");
        if (reference_same(population, ion_table))
            found.push_back(heading + "the ion table " + quoted(ion_table.given) +
                            " is the same file as the population file: the ion table overwrites it");
        for (const reference_file* output : {&population, &ion_table}) {
            reference_file entry = *output;
            entry.role += " of file set " + std::to_string(set + 1);
            written.push_back(entry);
        }
    }
    return found;
}

// The same findings as depconv-check reports them.
std::vector<std::string> reported_findings(const std::string& report) {
    std::vector<std::string> found;
    std::string heading;
    for (const std::string& line : report_lines(report)) {
        if (line.rfind("file set ", 0) == 0) heading = line.substr(0, line.find(':') + 2);
        if (line.rfind("  warning: ", 0) != 0) continue;
        const std::string message = line.substr(11);
        if (message.find(", which depconv writes before it reads this: ") != std::string::npos ||
            message.find(": depconv overwrites it") != std::string::npos ||
            message.find(": the ion table overwrites it") != std::string::npos)
            found.push_back(heading + message);
    }
    return found;
}

void write_file_into(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::string control_file_of(const std::vector<std::vector<std::string>>& file_sets) {
    std::string control = minimal_example()["depsiu3ions.inp"];
    control = control.substr(0, control.find("dep.dat\n"));
    for (const auto& names : file_sets)
        for (const std::string& name : names) control += name + "\n";
    return control + "none\n";
}

TEST(DepconvCheckWrittenFiles, SameFindingsAsComparingWithEveryEarlierFile) {
    // Names of few files under many spellings: links and hard links, "./",
    // "sub/../", the directory's absolute name, "~/", files that exist and
    // files that do not, the listing and the control file, a blank record.
    const std::vector<std::string> spellings = {"dep.dat",
                                                "./dep.dat",
                                                "sub/../dep.dat",
                                                "link-to-dep.dat",
                                                "model.dat",
                                                "hard-model.dat",
                                                "comp.lst",
                                                "./comp.lst",
                                                "depsiu3ions.inp",
                                                "pop1.dat",
                                                "./pop1.dat",
                                                "pop2.dat",
                                                "sub/pop2.dat",
                                                "sub/./pop2.dat",
                                                "new1.dat",
                                                "sub/../new1.dat",
                                                "new2.dat",
                                                "sub/new2.dat",
                                                "missing/../new2.dat",
                                                "~/pop1.dat",
                                                "~/new1.dat",
                                                "  pop2.dat",
                                                "link-to-new.dat",
                                                "ABSOLUTE/new2.dat",
                                                "ABSOLUTE/pop1.dat",
                                                " "};
    std::mt19937_64 random(20270102);
    int with_findings = 0;
    for (int trial = 0; trial < 24; ++trial) {
        const bool listing_exists = trial % 2 == 0;
        const std::size_t set_count = 1 + random() % 40;
        std::vector<std::vector<std::string>> file_sets(set_count);
        // Inputs mostly the example's, outputs mostly new: a finding now and then.
        for (auto& names : file_sets)
            for (int role = 0; role < 4; ++role) {
                const bool usual = random() % 3 != 0;
                names.push_back(usual ? (role == 0   ? std::string("dep.dat")
                                         : role == 1 ? std::string("model.dat")
                                                     : "out" + std::to_string(random() % 8) + ".dat")
                                      : spellings[random() % spellings.size()]);
            }
        files_map files = minimal_example();
        files["pop1.dat"] = "old\n";
        files["sub/pop2.dat"] = "old\n";
        if (listing_exists) files["comp.lst"] = "old listing\n";
        files["out3.dat"] = "old\n";
        std::vector<std::string> expected;
        process_options options;
        options.program = check_program;
        options.prepare = [&](const std::filesystem::path& directory) {
            std::filesystem::create_symlink("dep.dat", directory / "link-to-dep.dat");
            std::filesystem::create_symlink("new1.dat", directory / "link-to-new.dat");
            std::filesystem::create_hard_link(directory / "model.dat", directory / "hard-model.dat");
            const std::string absolute = std::filesystem::canonical(directory).string();
            for (std::size_t set = 0; set < set_count; ++set)
                for (std::string& name : file_sets[set])
                    if (name.rfind("ABSOLUTE/", 0) == 0) name = absolute + name.substr(8);
            write_file_into(directory / "depsiu3ions.inp", control_file_of(file_sets));
            expected = reference_findings(absolute, file_sets, absolute);
            // HOME is the directory itself, known only once it exists; the
            // child's environment is made after this.
            options.environment_overrides["HOME"] = absolute;
        };
        const process_result result = run_in_directory(files, options);
        ASSERT_EQ(result.standard_error, "");
        EXPECT_EQ(reported_findings(result.standard_output), expected) << "trial " << trial << "\n"
                                                                       << result.standard_output;
        if (!expected.empty()) ++with_findings;
    }
    // The random names reach the findings in most trials.
    EXPECT_GE(with_findings, 12);
}

}  // namespace

namespace {

// CPU seconds depconv-check takes (its own, as the wait for it reports
// them: a loaded machine stretches the wall time, hardly this) on a control
// file of `sets` file sets that all read the example's files and write new
// files of their own.
double seconds_for_file_sets(int sets) {
    std::vector<std::vector<std::string>> file_sets;
    for (int set = 1; set <= sets; ++set)
        file_sets.push_back(
            {"dep.dat", "model.dat", "pop" + std::to_string(set) + ".dat", "ion" + std::to_string(set) + ".dat"});
    files_map files = minimal_example();
    files["depsiu3ions.inp"] = control_file_of(file_sets);
    process_options options;
    options.program = check_program;
    auto children_seconds = [] {
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    const double before = children_seconds();
    const process_result result = run_in_directory(files, options);
    const double taken = children_seconds() - before;
    EXPECT_EQ(result.exit_status, 0) << result.standard_output.substr(0, 2000);
    return taken;
}

TEST(DepconvCheckWrittenFiles, TimeGrowsWithTheFileSetsNotTheirSquare) {
    // Four times the file sets: four times the time, not sixteen (the
    // comparison with every earlier file took 10 times here). The bound
    // leaves room for a loaded machine; each count is measured twice, in
    // turns, and the faster kept.
    const int sets = test_support::under_sanitizer ? 1000 : 2000;
    double small = 1e9, large = 1e9;
    for (int round = 0; round < 2; ++round) {
        small = std::min(small, seconds_for_file_sets(sets));
        large = std::min(large, seconds_for_file_sets(4 * sets));
    }
    EXPECT_LT(large / small, 8.0) << sets << " file sets: " << small << " s, " << 4 * sets << ": " << large << " s";
}

}  // namespace

namespace {

// The checker resolves a name by the open's own rule: where the open cannot
// resolve it ("~/" while HOME is unset) it names no file, and ".." after a
// symbolic link leads where the system's walk of the path leads, not where
// dropping the two components would. Each case runs depconv and the checker
// in the same directory and holds the checker's findings to what depconv did.
struct name_case {
    const char* title;
    std::vector<std::vector<std::string>> file_sets;  // "CWD" stands for the directory's absolute name
    bool home_unset;
    int depconv_status;
    std::vector<std::string> findings;  // reported_findings of the checker's report
    const char* predicted_stop;         // a text the checker's report holds, or ""
};

TEST(DepconvCheckWrittenFiles, NamesResolvedAsTheOpenResolvesThem) {
    const name_case cases[] = {
        {"~/ without HOME names no file: not the listing that CWD/comp.lst is",
         {{"dep.dat", "model.dat", "pop.dat", "ion.dat"}, {"~CWD/comp.lst", "model.dat", "pop2.dat", "ion2.dat"}},
         true,
         43,
         {},
         "depconv would stop with failure 43 opening the departure file"},
        {"link/../pop.dat is far/pop.dat, not the population file pop.dat written before",
         {{"dep.dat", "model.dat", "pop.dat", "ion.dat"}, {"link/../pop.dat", "model.dat", "pop2.dat", "ion2.dat"}},
         false,
         0,
         {},
         ""},
        {"sub/../pop.dat through a real directory is the population file pop.dat",
         {{"dep.dat", "model.dat", "pop.dat", "ion.dat"}, {"sub/../pop.dat", "model.dat", "pop2.dat", "ion2.dat"}},
         false,
         59,
         {"file set 2: the departure file \"sub/../pop.dat\" is the population file of file set 1, which depconv "
          "writes before it reads this: it reads that output, not the file as it is now"},
         ""},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.title);
        files_map files = minimal_example();
        files["far/pop.dat"] = files["dep.dat"];  // a departure file where link/.. leads
        files["sub/keep"] = "";
        std::map<std::string, std::string> environment;
        if (c.home_unset) environment["HOME"] = "\x01unset";
        auto prepare = [&](const std::filesystem::path& directory) {
            std::filesystem::create_directory_symlink("far/inner", directory / "link");
            std::filesystem::create_directory(directory / "far" / "inner");
            std::vector<std::vector<std::string>> sets = c.file_sets;
            const std::string absolute = std::filesystem::canonical(directory).string();
            for (auto& names : sets)
                for (std::string& name : names)
                    if (name.rfind("~CWD", 0) == 0) name = "~/" + absolute.substr(1) + name.substr(4);
            write_file_into(directory / "depsiu3ions.inp", control_file_of(sets));
        };
        process_options run;
        run.environment_overrides = environment;
        run.prepare = prepare;
        const process_result converted = run_in_directory(files, run);
        EXPECT_EQ(converted.exit_status, c.depconv_status) << converted.standard_error;
        if (c.depconv_status == 0) {
            EXPECT_EQ(converted.files.at("far/pop.dat"), files["far/pop.dat"]);
        }

        process_options check = run;
        check.program = check_program;
        const process_result checked = run_in_directory(files, check);
        EXPECT_EQ(checked.standard_error, "");
        EXPECT_EQ(reported_findings(checked.standard_output), c.findings) << checked.standard_output;
        if (*c.predicted_stop) {
            EXPECT_NE(checked.standard_output.find(c.predicted_stop), std::string::npos) << checked.standard_output;
        }
    }
}

}  // namespace
