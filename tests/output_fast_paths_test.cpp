// The shortcuts of fixed-field output against the plain path: records
// longer than the editor's own buffer against records put together column
// by column.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recio/format.hpp"
#include "recio/items.hpp"
#include "recio/output_records.hpp"
#include "run/fp_mode.hpp"

namespace {

struct record_list final : recio::record_sink {
    std::vector<std::string> records;
    void put_record(std::string_view text) override { records.emplace_back(text); }
};

std::vector<std::string> records_of(const char* notation, std::initializer_list<recio::out_item> items,
                                    bool* overflowed = nullptr) {
    const recio::format fmt{notation};
    std::string buffer;
    record_list sink;
    const bool o = recio::build_output_records(fmt, std::span(items.begin(), items.size()), buffer, sink);
    if (overflowed) *overflowed = o;
    return sink.records;
}

// Records that outgrow the editor's own buffer (256 columns) in a literal, a
// field or an advance keep every column, and the next record starts afresh.
TEST(OutputRecords, RecordsLongerThanTheEditorsBuffer) {
    run::set_flush_to_zero_mode();
    const std::string long_text(300, 'x');
    const std::string notation = "('" + long_text + "',I5,300X,F10.4,/,I3,A6)";
    bool overflowed = true;
    const auto records = records_of(notation.c_str(), {42, 0.5f, 7, "SI2 3P"}, &overflowed);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], long_text + "   42" + std::string(300, ' ') + "    0.5000");
    EXPECT_EQ(records[1], "  7SI2 3P");
    EXPECT_FALSE(overflowed);

    // An advance across the buffer's end with nothing after it adds nothing;
    // a field that begins before the end and reaches beyond it.
    const auto tail = records_of("(250X,I3,I8,200X)", {1, 2});
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_EQ(tail[0], std::string(252, ' ') + "1" + "       2");

    // Reversion after a long record: the second pass starts at column 1.
    const auto again = records_of("(255X,I5)", {3, 4});
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], std::string(259, ' ') + "3");
    EXPECT_EQ(again[1], std::string(259, ' ') + "4");

    // An empty literal after an advance extends the record to its column.
    const auto empty_literal = records_of("(I2,270X,'')", {5});
    ASSERT_EQ(empty_literal.size(), 1u);
    EXPECT_EQ(empty_literal[0], " 5" + std::string(270, ' '));
}

}  // namespace
