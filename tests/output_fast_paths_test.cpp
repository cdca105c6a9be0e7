// The shortcuts of fixed-field output against the plain path: remembered F
// fields against the renderer, and records longer than the editor's own
// buffer against records put together column by column.
#include <gtest/gtest.h>

#include <memory>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "recio/fast/fixed_field_memo.hpp"
#include "recio/formats/format.hpp"
#include "recio/units/items.hpp"
#include "recio/numbers/number_rendering.hpp"
#include "recio/formats/output_records.hpp"
#include "run/fp_mode.hpp"

namespace {

struct record_list final : recio::output_record_sink {
    std::vector<std::string> records;
    void put_record(std::string_view text) override { records.emplace_back(text); }
};

std::string rendered_fixed(int width, int decimals, float value, bool& overflowed) {
    std::string text(static_cast<std::size_t>(width), '?');
    overflowed = recio::render_fixed_field(width, decimals, value, text.data());
    return text;
}

// A pool of values small enough that they recur, with widths and decimals
// mixed so that different fields of one value and different values fall on
// the same slots; every answer must be the renderer's, overflow flag included.
TEST(FixedFieldMemo, RecurringFieldsGiveTheRenderersText) {
    run::set_flush_to_zero_mode();
    std::mt19937 random(20261220);
    std::vector<float> pool;
    for (int i = 0; i < 200; ++i) pool.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
    for (float v : {0.0f, -0.0f, 0.5f, 2.5f, -0.00001f, 1.0e12f, -1.0e11f, 1.401298e-45f, 12345.678f})
        pool.push_back(v);
    const int widths[] = {1, 2, 5, 10, 11, 13, 15, 20, 23, 24, 30};
    const auto memo = std::make_unique<recio::fixed_field_memo>();
    for (int round = 0; round < 200000; ++round) {
        const float value = pool[random() % pool.size()];
        const int width = widths[random() % std::size(widths)];
        const int decimals = static_cast<int>(random() % 3) * 3;  // 0, 3, 6
        bool expected_overflow = false;
        const std::string expected = rendered_fixed(width, decimals, value, expected_overflow);
        std::string text(static_cast<std::size_t>(width), '?');
        // Fields wider than the memo keeps have no key and are rendered every time.
        const std::uint64_t key = recio::fixed_field_memo_descriptor(width, decimals);
        ASSERT_EQ(key != 0, width <= 23);
        const bool overflowed = key != 0 ? memo->render_keyed(key, width, decimals, value, text.data())
                                         : recio::render_fixed_field(width, decimals, value, text.data());
        ASSERT_EQ(text, expected) << "F" << width << "." << decimals << " of bits "
                                  << std::bit_cast<std::uint32_t>(value);
        ASSERT_EQ(overflowed, expected_overflow);
    }
}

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
