// Rows of two real items written at once (write_formatted_rows) against the
// same records written statement by statement on a table without
// accelerators: the same bytes in every file, the same diagnostics and the
// same exit status, unbuffered and buffered, with every kind of value, every
// row count from 0 on, records of another unit between the rows, full
// gather buffers and fields that overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "recio/formats/format.hpp"
#include "recio/formats/output_editing.hpp"
#include "recio/units/units.hpp"
#include "run/fp_mode.hpp"
#include "support/stderr_capture.hpp"

namespace {

constexpr int rows_unit = 12;
constexpr int other_unit = 9;

// One batch of rows, or (rows empty, other true) one record of the other unit.
struct batch {
    std::vector<std::uint8_t> layout_of;
    std::vector<float> first;
    std::vector<float> second;
    bool other = false;
};

// A value of every class the depth records meet: zeros of both signs,
// subnormals (zero under flush-to-zero), infinities, NaN, values about
// 1.0E6 and about powers of ten, where the rounding reaches the next decade,
// values too large for any F field, and any bit pattern at all.
float value_of_any_class(std::mt19937& random) {
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    switch (pick(10)) {
        case 0: {
            const float specials[] = {0.0f,
                                      -0.0f,
                                      1.401298e-45f,
                                      -1.1754942e-38f,
                                      1.1754944e-38f,
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::max(),
                                      -std::numeric_limits<float>::max(),
                                      1.0f,
                                      -1.0f};
            return specials[pick(std::size(specials))];
        }
        case 1: {
            float v = 1.0e6f;
            for (std::uint32_t steps = pick(5); steps > 0; --steps) v = std::nextafter(v, 0.0f);
            for (std::uint32_t steps = pick(5); steps > 0; --steps) v = std::nextafter(v, 2.0e6f);
            return v;
        }
        case 2: {
            // Just below a power of ten: 9.99999x, which rounds up to 1.00000 of the next.
            const float power = std::pow(10.0f, static_cast<float>(static_cast<int>(pick(76)) - 38));
            float v = power;
            for (std::uint32_t steps = 1 + pick(40); steps > 0; --steps) v = std::nextafter(v, 0.0f);
            return pick(2) != 0 ? -v : v;
        }
        case 3: return std::bit_cast<float>(static_cast<std::uint32_t>(random()) & 0x807FFFFFu);  // subnormal
        case 4: return (pick(2) != 0 ? 1.0f : -1.0f) * std::pow(10.0f, 9.0f + static_cast<float>(pick(30)));
        case 5:
        case 6: return std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        default: {
            std::uniform_real_distribution<float> exponent(-30.0f, 8.0f);
            return (pick(8) == 0 ? -1.0f : 1.0f) * std::pow(10.0f, exponent(random));
        }
    }
}

// A plan of batches: row counts 0 to longest_batch in turn, then random
// ones; a record of the other unit now and then. The column masses recur
// (a pool of 120, as the population file's do), now and then a value of
// any class; with repeated_columns, one batch in two has the last batch's
// second column again, now and then with one bit pattern changed (a zero's
// sign, a NaN's payload, the last bit).
std::vector<batch> batches_of(std::uint32_t seed, std::size_t records, std::size_t longest_batch,
                              bool layout_by_threshold, bool repeated_columns = false) {
    std::mt19937 random(seed);
    std::vector<float> masses;
    std::uniform_real_distribution<float> mass(-6.0f, 3.0f);
    for (int i = 0; i < 120; ++i) masses.push_back(mass(random));
    std::vector<batch> plan;
    std::size_t written = 0;
    for (std::size_t round = 0; written < records; ++round) {
        if (random() % 6 == 0) plan.push_back({{}, {}, {}, true});
        std::size_t rows = round <= longest_batch ? round : random() % (longest_batch + 1);
        const batch* last = nullptr;
        for (auto it = plan.rbegin(); it != plan.rend() && last == nullptr; ++it)
            if (!it->other) last = &*it;
        const bool repeat = repeated_columns && last != nullptr && random() % 2 == 0;
        if (repeat) rows = last->second.size();
        batch b;
        for (std::size_t row = 0; row < rows; ++row) {
            const float coefficient = value_of_any_class(random);
            const float column_mass = random() % 50 == 0 ? value_of_any_class(random) : masses[row % masses.size()];
            const bool large = layout_by_threshold ? coefficient > 1.0e6f : random() % 2 != 0;
            b.layout_of.push_back(large ? 1 : 0);
            b.first.push_back(coefficient);
            b.second.push_back(column_mass);
        }
        if (repeat) {
            b.second = last->second;
            if (rows > 0 && random() % 6 == 0) {
                float& changed = b.second[random() % rows];
                const std::uint32_t flips[] = {0x80000000u, 0x00000001u, 0x00200000u};
                changed = std::bit_cast<float>(std::bit_cast<std::uint32_t>(changed) ^ flips[random() % 3]);
            }
        }
        written += rows;
        plan.push_back(std::move(b));
    }
    return plan;
}

struct outcome {
    int status = -1;
    std::string rows_file;
    std::string other_file;
    std::string diagnostics;
};

std::string content_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the batches on a fresh table in a directory of its own: as rows,
// or statement by statement.
outcome write_batches(const std::vector<batch>& plan, const char* layout_0, const char* layout_1, bool as_rows,
                      recio::unit_table_options options) {
    run::set_flush_to_zero_mode();
    const auto dir = std::filesystem::temp_directory_path() / ("output-rows-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const recio::format small{layout_0};
    const recio::format large{layout_1};
    const recio::format other{"('OTHER',I6)"};
    outcome result;
    {
        test_support::stderr_capture capture;
        recio::unit_table units(options);
        result.status = units.run_to_exit_status([&] {
            units.open_unit(rows_unit, (dir / "rows.dat").string(), recio::open_status::unknown,
                            recio::unit_direction::write);
            units.open_unit(other_unit, (dir / "other.dat").string(), recio::open_status::unknown,
                            recio::unit_direction::write);
            int others = 0;
            for (const batch& b : plan) {
                if (b.other) {
                    recio::write_formatted(units, other_unit, other, {++others});
                } else if (as_rows) {
                    recio::write_formatted_rows(units, rows_unit, small, large, b.layout_of, b.first, b.second);
                } else {
                    for (std::size_t row = 0; row < b.first.size(); ++row)
                        recio::write_formatted(units, rows_unit, b.layout_of[row] != 0 ? large : small,
                                               {b.first[row], b.second[row]});
                }
            }
            return units.stop_run();
        });
        result.diagnostics = capture.text();
    }
    result.rows_file = content_of(dir / "rows.dat");
    result.other_file = content_of(dir / "other.dat");
    std::filesystem::remove_all(dir);
    return result;
}

void expect_same(const outcome& got, const outcome& expected, const std::string& what) {
    EXPECT_EQ(got.status, expected.status) << what;
    EXPECT_EQ(got.diagnostics, expected.diagnostics) << what;
    ASSERT_EQ(got.rows_file.size(), expected.rows_file.size()) << what;
    EXPECT_TRUE(got.rows_file == expected.rows_file) << what << ": the rows' file differs";
    EXPECT_TRUE(got.other_file == expected.other_file) << what << ": the other unit's file differs";
}

struct layout_case {
    const char* name;
    const char* layout_0;
    const char* layout_1;
    bool by_threshold;  // the population file's choice, else at random
    bool repeated_columns = false;
};

const layout_case layout_cases[] = {
    {"depth_records", "(E13.5,F13.5)", "(F13.0,F13.5)", true},
    {"depth_records_either_layout", "(E13.5,F13.5)", "(F13.0,F13.5)", false},
    // The same second column again and again, as a population file's
    // column masses come, kept whole or changed in one bit; in the other
    // layouts too, and beside fields that differ (F13.5 and F13.4).
    {"depth_records_repeated_columns", "(E13.5,F13.5)", "(F13.0,F13.5)", true, true},
    {"repeated_columns_other_fields", "(E10.3,F9.2)", "(F5.1,F9.2)", false, true},
    {"repeated_columns_different_fields", "(E13.5,F13.5)", "(F13.0,F13.4)", false, true},
    // Other real fields the rows take in place: E of other decimals, F
    // beyond the memo's widths, records of different lengths.
    {"other_real_fields", "(E10.3,F30.2)", "(F5.1,E15.7)", false},
    // Layouts the rows leave to the statement's general path: a gap, a
    // literal, a record end.
    {"general_layouts", "(E13.5,2X,F13.5)", "('C=',F13.0,/,F8.3)", false},
};

TEST(OutputRows, RowsWriteWhatTheirStatementsWrite) {
    std::uint32_t seed = 20261220;
    for (const layout_case& c : layout_cases) {
        const auto plan = batches_of(seed++, 30000, 130, c.by_threshold, c.repeated_columns);
        recio::unit_table_options plain;
        plain.accelerators = false;
        const outcome reference = write_batches(plan, c.layout_0, c.layout_1, false, plain);
        ASSERT_EQ(reference.status, 0) << c.name << reference.diagnostics;
        for (bool buffered : {false, true}) {
            for (bool accelerators : {true, false}) {
                recio::unit_table_options options;
                options.buffered = buffered;
                options.accelerators = accelerators;
                const std::string what = std::string(c.name) + (buffered ? " buffered" : " unbuffered") +
                                         (accelerators ? "" : " without accelerators");
                expect_same(write_batches(plan, c.layout_0, c.layout_1, true, options), reference, what + ", as rows");
                if (buffered && accelerators)
                    expect_same(write_batches(plan, c.layout_0, c.layout_1, false, options), reference,
                                what + ", statement by statement");
            }
        }
    }
}

// A field that overflows is reported after its own row, before the next
// one is written: a diagnostic that writes the gathered records first finds
// every row before it and none after.
TEST(OutputRows, AnOverflowIsReportedAfterItsOwnRow) {
    std::vector<batch> plan(1);
    for (int row = 0; row < 200; ++row) {
        plan[0].layout_of.push_back(row % 3 == 0 ? 1 : 0);
        plan[0].first.push_back(row % 17 == 5 ? 3.0e30f : static_cast<float>(row) * 1.5e-3f);
        plan[0].second.push_back(row % 29 == 7 ? -2.0e20f : static_cast<float>(row));
    }
    recio::unit_table_options plain;
    plain.accelerators = false;
    const outcome reference = write_batches(plan, "(E13.5,F13.5)", "(F13.0,F13.5)", false, plain);
    ASSERT_NE(reference.diagnostics.find("63"), std::string::npos) << reference.diagnostics;
    for (bool buffered : {false, true}) {
        recio::unit_table_options options;
        options.buffered = buffered;
        expect_same(write_batches(plan, "(E13.5,F13.5)", "(F13.0,F13.5)", true, options), reference,
                    buffered ? "buffered" : "unbuffered");
    }
}

// The same on an inspecting table, which hands each record over as it is
// written: each 63 comes between its own row and the next.
TEST(OutputRows, EachOverflowComesBetweenItsRowAndTheNext) {
    const recio::format small{"(E13.5,F13.5)"};
    const recio::format large{"(F13.0,F13.5)"};
    std::vector<std::uint8_t> layout_of;
    std::vector<float> first;
    std::vector<float> second;
    for (int row = 0; row < 100; ++row) {
        layout_of.push_back(row % 4 == 0 ? 1 : 0);
        first.push_back(row % 9 == 4 ? -7.0e25f : static_cast<float>(row));
        second.push_back(row % 13 == 3 ? 9.0e15f : 0.25f);
    }
    const auto events_of = [&](bool as_rows, bool accelerators) {
        std::vector<std::string> events;
        recio::unit_table_options options;
        options.inspect_only = true;
        options.accelerators = accelerators;
        recio::unit_table* table = nullptr;
        std::size_t reported = 0;
        options.discarded_record = [&](int, std::string_view record) {
            const std::size_t now = table->captured_diagnostics().size();
            if (now != reported) events.push_back("63");
            reported = now;
            events.emplace_back(record);
        };
        recio::unit_table units(options);
        table = &units;
        const auto dir = std::filesystem::temp_directory_path() / "output-rows-never-created.dat";
        units.open_unit(rows_unit, dir.string(), recio::open_status::unknown, recio::unit_direction::write);
        if (as_rows) {
            recio::write_formatted_rows(units, rows_unit, small, large, layout_of, first, second);
        } else {
            for (std::size_t row = 0; row < first.size(); ++row)
                recio::write_formatted(units, rows_unit, layout_of[row] != 0 ? large : small,
                                       {first[row], second[row]});
        }
        if (units.captured_diagnostics().size() != reported) events.push_back("63");
        return events;
    };
    const auto expected = events_of(false, false);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), "63"), 11);  // 3 F13.0 fields, 8 F13.5
    EXPECT_EQ(events_of(true, true), expected);
    EXPECT_EQ(events_of(true, false), expected);
}

// No rows on a unit that is not connected: nothing happens, as with no
// statement at all; one row stops the run there as its statement does.
TEST(OutputRows, NoRowsNameNoUnit) {
    for (bool buffered : {false, true}) {
        for (bool accelerators : {true, false}) {
            recio::unit_table_options options;
            options.buffered = buffered;
            options.accelerators = accelerators;
            const recio::format layout{"(E13.5,F13.5)"};
            const float value = 1.0f;
            const std::uint8_t layout_of = 0;
            test_support::stderr_capture capture;
            recio::unit_table units(options);
            const int status = units.run_to_exit_status([&] {
                recio::write_formatted_rows(units, 77, layout, layout, {}, {}, {});
                return units.stop_run();
            });
            EXPECT_EQ(status, 0);
            recio::unit_table other(options);
            const int failed = other.run_to_exit_status([&] {
                recio::write_formatted_rows(other, 77, layout, layout, std::span(&layout_of, 1), std::span(&value, 1),
                                            std::span(&value, 1));
                return other.stop_run();
            });
            EXPECT_EQ(failed, 30);
            EXPECT_NE(capture.text().find("(30)"), std::string::npos);
        }
    }
}

TEST(OutputRows, ColumnsOfDifferentLengthsAreRefused) {
    recio::unit_table_options options;
    options.inspect_only = true;
    recio::unit_table units(options);
    const recio::format layout{"(E13.5,F13.5)"};
    const std::uint8_t layout_of[2] = {0, 0};
    const float values[3] = {1.0f, 2.0f, 3.0f};
    EXPECT_THROW(recio::write_formatted_rows(units, rows_unit, layout, layout, layout_of, values, values),
                 std::logic_error);
}

}  // namespace
