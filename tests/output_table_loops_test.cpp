// The loops of the population file and the ion table that read the run
// tables with their range checked once, against the same records built from
// the tables' bounds-checked get() one value at a time: awkward counts (ion
// groups reaching below level 1 and beyond the tables, empty groups, no
// depth, a single depth, unmatched levels, matches at the tables' last
// level) over random contents, start values and not-a-number quotients
// included.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "recio/formats/format.hpp"
#include "recio/formats/output_editing.hpp"
#include "recio/units/units.hpp"
#include "run/decimal_logarithm.hpp"
#include "run/fp_mode.hpp"
#include "run/ion_table.hpp"
#include "run/population_file.hpp"
#include "run/run_tables.hpp"
#include "support/accelerator_switch.hpp"

namespace {

using run::run_tables;

// A table that reads and writes nothing, collecting the records of one unit.
struct collected_unit {
    explicit collected_unit(int unit) : unit_number(unit) {
        recio::unit_table_options options = test_support::switched_options();
        options.inspect_only = true;
        options.discarded_record = [this](int u, std::string_view record) {
            if (u == unit_number) records.emplace_back(record);
        };
        units = std::make_unique<recio::unit_table>(std::move(options));
        const auto name = std::filesystem::temp_directory_path() / "output-table-loops-never-created.dat";
        units->open_unit(unit_number, name.string(), recio::open_status::unknown);
    }
    int unit_number;
    std::vector<std::string> records;
    std::unique_ptr<recio::unit_table> units;
};

void fill_randomly(run_tables& tables, std::mt19937& random) {
    std::uniform_real_distribution<float> spread(-12.0f, 12.0f);
    for (int level = 1; level <= run::level_capacity; ++level) {
        for (int depth = 1; depth <= run::depth_capacity; ++depth) {
            const std::uint32_t pick = random() % 16;
            tables.AN.at(level, depth) = pick == 0 ? 0.0f : std::pow(10.0f, spread(random));
            // Zero, negative and huge coefficients now and then.
            tables.ALTE.at(level, depth) = pick == 1   ? 0.0f
                                           : pick == 2 ? -0.5f
                                           : pick == 3 ? 3.0e7f
                                           : pick == 4 ? 1.0e6f
                                                       : std::pow(10.0f, spread(random) / 4.0f);
        }
    }
    for (int depth = 1; depth <= run::depth_capacity; ++depth) tables.AMASS.at(depth) = spread(random) / 2.0f;
}

// The ion table's depth records the plain way: every sum from get(), in
// increasing level order, outside the tables the start values.
std::vector<std::string> reference_ion_records(const run_tables& tables) {
    static const recio::format depth_record{"(7F10.4)"};
    collected_unit out(9);
    const std::int64_t first_end = tables.ION.get(1);
    const std::int64_t second_end = first_end + tables.ION.get(2);
    const std::int64_t bounds[3][2] = {{1, first_end}, {first_end + 1, second_end}, {second_end + 1, tables.NLEV - 1}};
    for (int depth = 1; depth <= tables.ND; ++depth) {
        float p[3] = {0, 0, 0}, q[3] = {0, 0, 0};
        for (int g = 0; g < 3; ++g)
            for (std::int64_t level = bounds[g][0]; level <= bounds[g][1]; ++level) {
                const int index = level < 0 || level > run::level_capacity ? 0 : static_cast<int>(level);
                p[g] += tables.AN.get(index, depth);
                q[g] += tables.AN.get(index, depth) / tables.ALTE.get(index, depth);
            }
        recio::write_formatted(*out.units, 9, depth_record,
                               {tables.AMASS.get(depth), run::decimal_logarithm(p[2]), run::decimal_logarithm(p[1]),
                                run::decimal_logarithm(p[0]), run::decimal_logarithm(q[2]),
                                run::decimal_logarithm(q[1]), run::decimal_logarithm(q[0])});
    }
    return out.records;
}

TEST(OutputTableLoops, IonTableSumsOverAwkwardGroups) {
    run::set_flush_to_zero_mode();
    std::mt19937 random(0x10A7AB1Eu);
    auto tables = std::make_unique<run_tables>();
    fill_randomly(*tables, random);
    struct counts {
        int ion1, ion2, nlev, nd;
    };
    const counts cases[] = {
        {15, 20, 46, 3},       // the usual three ions and the extra level
        {200, 150, 400, 120},  // every level and depth of the tables
        {2, 2, 5, 2},          // two ions of two levels
        {0, 0, 1, 4},          // every group empty
        {-5, 3, 10, 5},        // the first group empty, the second reaching below level 1
        {-3, -4, 6, 2},        // levels from -6 on in the third group
        {390, 20, 400, 7},     // the second group beyond the tables
        {100, 100, 2000, 3},   // the third group far beyond the tables
        {5, 5, 20, 0},         // no depth
        {5, 5, 20, 1},         // a single depth
        {400, 0, 401, 120},    // the first group is the whole table
    };
    for (const counts& c : cases) {
        tables->ION.at(1) = c.ion1;
        tables->ION.at(2) = c.ion2;
        tables->NLEV = c.nlev;
        tables->ND = c.nd;
        collected_unit out(9);
        run::write_ion_table(*out.units, *tables, run::record_layouts{});
        ASSERT_FALSE(out.records.empty());
        const std::vector<std::string> depth_records(out.records.begin() + 1, out.records.end());
        EXPECT_EQ(depth_records, reference_ion_records(*tables))
            << "ION " << c.ion1 << " " << c.ion2 << " NLEV " << c.nlev << " ND " << c.nd;
    }
}

// The population file's depth records the plain way, for the levels whose
// labels match departure-file level `matches[i]` (0 for none).
std::vector<std::string> reference_depth_records(const run_tables& tables, const std::vector<int>& matches) {
    static const recio::format small{"(E13.5,F13.5)"};
    static const recio::format large{"(F13.0,F13.5)"};
    collected_unit out(12);
    for (int match : matches) {
        for (int depth = 1; depth <= tables.ND; ++depth) {
            const int source = depth == 1 && tables.ND >= 2 ? 2 : depth;
            const float b = match > 0 ? tables.ALTE.get(match, source) : 1.0f;
            recio::write_formatted(*out.units, 12, b > 1.0e6f ? large : small, {b, tables.AMASS.get(depth)});
        }
    }
    return out.records;
}

run::label label_of(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "L%05d", n);
    run::label l;
    std::copy(text, text + 6, l.begin());
    return l;
}

TEST(OutputTableLoops, DepartureCoefficientsOverAwkwardMatches) {
    run::set_flush_to_zero_mode();
    std::mt19937 random(0xDE9A4u);
    auto tables = std::make_unique<run_tables>();
    fill_randomly(*tables, random);
    tables->ION.at(1) = 200;
    tables->ION.at(2) = 150;
    tables->NEXT.at(1) = 3;
    tables->NEXT.at(2) = 5;
    tables->IONSTAGE.at(1) = 1;
    tables->IONSTAGE.at(2) = 2;
    tables->IONSTAGE.at(3) = 3;
    tables->NLEV = run::level_capacity;
    for (int w = 1; w <= run::level_capacity; ++w) tables->TERM.at(w) = label_of(w);
    // Control-file levels: matches at the first and the last level of the
    // tables, one in the middle, and one whose label no level carries.
    const std::vector<int> matches = {1, run::level_capacity, 177, 0, 2};
    tables->NLTOT = static_cast<int>(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i)
        tables->LABEL.at(static_cast<int>(i) + 1) = matches[i] > 0 ? label_of(matches[i]) : label_of(999);
    for (const int depths : {120, 2, 1, 0, 57}) {
        tables->ND = depths;
        collected_unit out(12);
        run::write_population_file(*out.units, *tables, run::record_layouts{});
        // The depth records are those of 26 columns after each DEPARTURES record.
        std::vector<std::string> depth_records;
        bool in_departures = false;
        for (const std::string& r : out.records) {
            if (r.rfind("DEPARTURES=", 0) == 0) {
                in_departures = true;
                continue;
            }
            if (in_departures) depth_records.push_back(r);
        }
        EXPECT_EQ(depth_records, reference_depth_records(*tables, matches)) << "ND " << depths;
    }
}

}  // namespace
