// The free-form fast paths are taken on the files users have: the silicon
// example's departure files read as the departure reader reads them (the
// row reader), and the same depth records read statement by statement
// (remembered layouts, then the short step of a plain decimal). The
// agreement tests prove these paths give the general path's bytes; these
// prove they still apply. Each share is the one measured when the floor was
// set, less a margin of 2 points: a change that sends more of these records
// to a slower path fails here.
//
// Always with the accelerators (a table without them takes none of these
// paths), so this program is not registered a second time.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "recio/fast/accelerator_caches.hpp"
#include "recio/free_form.hpp"
#include "recio/units.hpp"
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
    double rows = 0;        // depth records read by the row reader
    double statements = 0;  // depth records read by a remembered layout, statement by statement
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
