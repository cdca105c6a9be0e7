// The fast paths are taken on the files users have: the silicon example's
// departure files read as the departure reader reads them (the row reader),
// and the same depth records read statement by statement (remembered
// layouts, then the short step of a plain decimal); and the example
// converted, buffered, for the output side (the F-field memo, the rows
// built in place). The
// agreement tests prove these paths give the general path's bytes; these
// prove they still apply. Each share is the one measured when the floor was
// set, less a margin of 2 points: a change that sends more of these records
// to a slower path fails here.
//
// Always with the accelerators (a table without them takes none of these
// paths): the suite's pass with them off skips these tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "recio/fast/accelerator_caches.hpp"
#include "recio/free_form/free_form.hpp"
#include "recio/units/units.hpp"
#include "run/driver.hpp"
#include "run/run_tables.hpp"
#include "support/accelerator_switch.hpp"
#include "support/flush_to_zero.hpp"
#include "support/process_runner.hpp"

namespace {

struct departure_file {
    std::string path;
    int depths = 0;
    int levels = 0;  // blocks of a name record and `depths` depth records
};

// The example's departure files: ND on the first record, then the blocks.
std::vector<departure_file> silicon_departure_files() {
    std::vector<departure_file> files;
    for (const char* name : {"dep_t4500g150.dat", "dep_t5780g444.dat"}) {
        departure_file f;
        f.path = std::string(DEPCONV_SOURCE_DIR) + "/examples/silicon/input/" + name;
        const std::string text = test_support::read_source_file(std::string("examples/silicon/input/") + name);
        std::size_t records = 0;
        for (char c : text) records += c == '\n' ? 1 : 0;
        f.depths = std::stoi(text);
        f.levels = static_cast<int>((records - 1) / static_cast<std::size_t>(f.depths + 1));
        files.push_back(f);
    }
    return files;
}

struct shares {
    double rows = 0;          // depth records read by the row reader
    double statements = 0;    // depth records read by a remembered layout, statement by statement
    double short_values = 0;  // values converted by the short step or a remembered layout, statement by statement
};

shares measured_shares() {
    std::size_t records = 0;
    recio::accelerator_caches::taken_counts rows, statements;
    for (const departure_file& f : silicon_departure_files()) {
        std::vector<float> populations(static_cast<std::size_t>(f.depths));
        std::vector<float> coefficients(static_cast<std::size_t>(f.depths));
        float index = 0.0f;
        std::int32_t depths = 0;
        for (const bool by_rows : {true, false}) {
            recio::unit_table units;
            units.open_unit(2, f.path, recio::open_status::old);
            recio::read_free(units, 2, {depths});
            EXPECT_EQ(depths, f.depths);
            for (int level = 0; level < f.levels; ++level) {
                recio::read_free(units, 2, {});  // the level's name record
                if (by_rows) {
                    recio::read_free_rows(units, 2, static_cast<std::size_t>(f.depths),
                                          {{&index, 0}, {populations.data(), 1}, {coefficients.data(), 1}});
                } else {
                    for (std::size_t k = 0; k < populations.size(); ++k)
                        recio::read_free(units, 2, {index, populations[k], coefficients[k]});
                }
            }
            const recio::accelerator_caches::taken_counts& taken = units.accelerators()->taken;
            recio::accelerator_caches::taken_counts& sum = by_rows ? rows : statements;
            sum.rows_replayed += taken.rows_replayed;
            sum.statements_replayed += taken.statements_replayed;
            sum.short_values += taken.short_values;
        }
        records += static_cast<std::size_t>(f.levels * f.depths);
    }
    shares s;
    s.rows = static_cast<double>(rows.rows_replayed) / static_cast<double>(records);
    s.statements = static_cast<double>(statements.statements_replayed) / static_cast<double>(records);
    s.short_values = static_cast<double>(statements.short_values + 3 * statements.statements_replayed) /
                     static_cast<double>(3 * records);
    return s;
}

TEST(FastPathCoverage, SiliconDepthRecordsTakeTheFastPaths) {
    if (!test_support::accelerators_on()) GTEST_SKIP() << "the accelerators are off";
    const shares s = measured_shares();
    RecordProperty("row_reader_share", std::to_string(s.rows));
    RecordProperty("remembered_layout_share", std::to_string(s.statements));
    RecordProperty("short_step_share", std::to_string(s.short_values));
    // Measured: 0.9990, 0.9993 and 1.0000 of the depth records.
    EXPECT_GE(s.rows, 0.97) << "row reader";
    EXPECT_GE(s.statements, 0.97) << "remembered layouts";
    EXPECT_GE(s.short_values, 0.98) << "short step";
}

}  // namespace

namespace {

// The silicon example converted in this process, buffered, in a scratch
// copy of its inputs: what the output accelerators took of the population
// files' fields and rows, and the row reader of the depth records.
TEST(FastPathCoverage, SiliconRunTakesTheOutputFastPaths) {
    if (!test_support::accelerators_on()) GTEST_SKIP() << "the accelerators are off";
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("depconv_coverage_" + std::to_string(::getpid()));
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(DEPCONV_SOURCE_DIR) + "/examples/silicon/input"))
        std::filesystem::copy_file(entry.path(), scratch / entry.path().filename());
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(scratch);
    recio::unit_table_options options;
    options.buffered = true;
    recio::unit_table units(options);
    const int status = units.run_to_exit_status([&] {
        std::unique_ptr<run::run_tables> tables(new run::run_tables);
        return run::convert(units, *tables);
    });
    std::filesystem::current_path(before);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test_support::read_source_file("examples/silicon/expected/pop_t5780g444.dat"), [&] {
        std::ifstream in(scratch / "pop_t5780g444.dat", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    const recio::accelerator_caches& caches = *units.accelerators();
    const double fields = static_cast<double>(caches.fixed_fields.replayed() + caches.fixed_fields.rendered());
    const double memo = static_cast<double>(caches.fixed_fields.replayed()) / fields;
    const double in_place =
        static_cast<double>(caches.taken.rows_in_place) / static_cast<double>(caches.taken.rows_offered);
    RecordProperty("fixed_field_memo_share", std::to_string(memo));
    RecordProperty("rows_in_place_share", std::to_string(in_place));
    std::filesystem::remove_all(scratch);
    // Measured: 0.762 of the F fields, every row.
    EXPECT_GE(memo, 0.74) << "F-field memo";
    EXPECT_GE(in_place, 0.98) << "rows in place";
}

}  // namespace

namespace {

// Depth records in mixed notations, one of eight at random per record, as
// a file written by several programs may hold them: E, D and Q exponents,
// commas between the values, no exponent, short and 16-digit significands,
// a repeat factor "1*". levels blocks of a name record and depths depth
// records; the values each text stands for (its population and coefficient
// as strtof reads the text with an E exponent) in order.
std::string mixed_notation_file(int levels, int depths, std::vector<float>& expected) {
    std::mt19937_64 random(20270102);
    const auto unit = [&random] { return static_cast<double>(random() >> 11) * 0x1p-53; };
    std::string out = std::to_string(depths) + "\n";
    for (int level = 1; level <= levels; ++level) {
        out += " LEVEL" + std::to_string(level) + "\n";
        for (int k = 1; k <= depths; ++k) {
            const double population = std::pow(10.0, 2 + 12 * unit());
            const double coefficient = 0.1 + 1.9 * unit();
            char p[40], c[40], line[128];
            std::snprintf(p, sizeof p, "%.4E", population);
            std::snprintf(c, sizeof c, "%.6f", coefficient);
            std::string pd = p, pq = p, cd = c;
            pd[pd.find('E')] = 'D';
            pq[pq.find('E')] = 'Q';
            switch (random() % 8) {
                case 0: std::snprintf(line, sizeof line, "%4d   %s   %s", k, p, c); break;
                case 1:
                    std::snprintf(c, sizeof c, "%.5E", coefficient);
                    cd = c;
                    cd[cd.find('E')] = 'D';
                    std::snprintf(line, sizeof line, "%4d   %s   %s", k, pd.c_str(), cd.c_str());
                    break;
                case 2: std::snprintf(line, sizeof line, "%4d,%s,%s", k, pq.c_str(), c); break;
                case 3:
                    std::snprintf(p, sizeof p, "%.1f", population);
                    std::snprintf(line, sizeof line, "%4d   %s   %s", k, p, c);
                    break;
                case 4:
                    std::snprintf(p, sizeof p, "%.2E", population);
                    std::snprintf(c, sizeof c, "%.2f", coefficient);
                    std::snprintf(line, sizeof line, "%4d   %s   %s", k, p, c);
                    break;
                case 5:
                    std::snprintf(p, sizeof p, "%.15E", population);
                    std::snprintf(c, sizeof c, "%.12f", coefficient);
                    std::snprintf(line, sizeof line, "%4d   %s   %s", k, p, c);
                    break;
                case 6: std::snprintf(line, sizeof line, "%4d   1*%s   %s", k, p, c); break;
                default: std::snprintf(line, sizeof line, "%4d   %s  , %s", k, p, c); break;
            }
            out += line;
            out += '\n';
            expected.push_back(std::strtof(p, nullptr));
            expected.push_back(std::strtof(c, nullptr));
        }
    }
    return out;
}

// The row reader takes the depth records of a file in mixed notations as
// it takes those of the examples, value for value what strtof gives.
TEST(FastPathCoverage, MixedNotationDepthRecordsTakeTheRowReader) {
    if (!test_support::accelerators_on()) GTEST_SKIP() << "the accelerators are off";
    constexpr int levels = 40, depths = 120;
    std::vector<float> expected;
    const std::string content = mixed_notation_file(levels, depths, expected);
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("depconv_mixed_" + std::to_string(::getpid()) + ".dat");
    std::ofstream(path, std::ios::binary) << content;
    recio::unit_table units;
    units.open_unit(2, path.string(), recio::open_status::old);
    std::int32_t count = 0;
    recio::read_free(units, 2, {count});
    ASSERT_EQ(count, depths);
    std::vector<float> populations(depths), coefficients(depths);
    float index = 0.0f;
    std::size_t mismatches = 0;
    for (int level = 0; level < levels; ++level) {
        recio::read_free(units, 2, {});
        recio::read_free_rows(units, 2, depths, {{&index, 0}, {populations.data(), 1}, {coefficients.data(), 1}});
        for (int k = 0; k < depths; ++k) {
            const std::size_t at = 2 * static_cast<std::size_t>(level * depths + k);
            if (std::bit_cast<std::uint32_t>(populations[k]) != std::bit_cast<std::uint32_t>(expected[at]) ||
                std::bit_cast<std::uint32_t>(coefficients[k]) != std::bit_cast<std::uint32_t>(expected[at + 1]))
                ++mismatches;
        }
        EXPECT_EQ(index, static_cast<float>(depths));
    }
    std::filesystem::remove(path);
    EXPECT_EQ(mismatches, 0u);
    const double rows = static_cast<double>(units.accelerators()->taken.rows_replayed) / (levels * depths);
    RecordProperty("mixed_row_reader_share", std::to_string(rows));
    // Measured: 0.938 of the depth records (the rest are the records that
    // teach the layouts, and those whose layouts are pushed out of their
    // set by others of the same first sixteen characters).
    EXPECT_GE(rows, 0.91) << "row reader";
}

}  // namespace
