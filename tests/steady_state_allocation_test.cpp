// Steady-state statements allocate nothing: this program replaces the global
// operator new with a counting one and runs fixed-field reads, free-form
// reads and free-form writes, and (through the unit table) fixed-field
// writes of compiled and walked formats, first once to warm up (read-ahead
// buffers, scratch records, the record buffer), then many times while the
// count must stay put, both on records in memory and through the unit table
// on real files.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "recio/formats/format.hpp"
#include "recio/free_form/free_form.hpp"
#include "recio/formats/input_editing.hpp"
#include "recio/formats/output_editing.hpp"
#include "support/memory_records.hpp"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// The replacements pair malloc with free; once inlined into a new/delete
// pair, g++ takes them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int repetitions = 2000;

// Keeps the last record in a string of fixed capacity: the sink itself
// allocates nothing either.
class last_record_sink final : public recio::record_sink {
public:
    last_record_sink() {
        last.reserve(256);
        scratch_.reserve(256);
    }
    void write_record(std::string_view text) override {
        last.assign(text);
        ++count;
    }
    int line_width() const override { return 80; }
    std::string& scratch() override { return scratch_; }

    std::string last;
    long count = 0;

private:
    std::string scratch_;
};

TEST(SteadyStateAllocation, TheCounterSeesAllocations) {
    const long before = allocations.load();
    std::string text(1000, 'x');
    EXPECT_GT(allocations.load() - before, 0);
    EXPECT_EQ(text.size(), 1000u);
}

TEST(SteadyStateAllocation, StatementsOnRecordsInMemory) {
    static const recio::format level_record("(A6,E17.7)");
    static const recio::format line_record("(2(2X,A6),F10.3)");
    static const recio::format atom_record("(A5,5I5)");
    test_support::memory_source source({"SI2 3P 0.3987654E+16", "  SI2 3P  SI2 4S  1206,5", "   Si    3   15   20   10",
                                        "1  2.5E+03  0.98", "  1  4.5E3 0.1 1.0E12 2.0E11 1.0E-3",
                                        "3*0.5 (1.5,2) 1D2"});
    last_record_sink sink;
    std::array<char, 6> low{}, up{};
    std::array<char, 2> elem{};
    float a = 0, b = 0, c = 0, d = 0, e = 0;
    std::int32_t n = 0, m = 0, k = 0;
    auto statements = [&] {
        source.rewind();
        recio::read_formatted(source, level_record, {low, a});
        recio::read_formatted(source, line_record, {low, up, a});
        recio::read_formatted(source, atom_record, {recio::in_item(elem), n, m, k});
        recio::read_free(source, {a, b, c});
        recio::read_free(source, {n, a, b, c, d, e});
        recio::read_free(source, {a, b, c, d, e});
        recio::write_free(sink, {7, " ", std::string_view(low.data(), 6), " ", 0});
        recio::write_free(sink, {1, 2, 3, 4, 5, 6, "abcdefghij"});
    };
    statements();
    const long before = allocations.load();
    for (int r = 0; r < repetitions; ++r) statements();
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_EQ(sink.count, 3 * (repetitions + 1));
    EXPECT_EQ(sink.last, " abcdefghij");
}

TEST(SteadyStateAllocation, StatementsThroughTheUnitTable) {
    char name[] = "/tmp/depconv-alloc-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::filesystem::path directory = name;
    const std::string input = (directory / "depart.dat").string();
    const std::string output = (directory / "comp.lst").string();
    {
        std::ofstream out(input, std::ios::binary);
        for (int r = 0; r <= repetitions; ++r) out << " SI2 3P\n   " << r + 1 << "   0.42242E+02   0.453232\n";
    }
    static const recio::format name_record("(1X,A6)");
    static const recio::format depth_record("(E13.5,F13.5)");
    static const recio::format level_record("('LEVEL=',A6,I8,F15.5,I4)");
    static const recio::format atom_records("('ATOM=',A2,/,'NDEPTH=',I2)");
    static const recio::format wide_record("(I1,5000X,I1)");  // too wide for a plan: walked
    recio::unit_table units(test_support::switched_options());
    units.open_unit(2, input, recio::open_status::old);
    units.open_unit(6, output, recio::open_status::unknown);
    std::array<char, 6> term{};
    float first = 0, population = 0, coefficient = 0;
    auto statements = [&] {
        recio::read_formatted(units, 2, name_record, {term});
        recio::read_free(units, 2, {first, population, coefficient});
        recio::write_free(units, 6, {12, " i=", 40, " next=", 16});
        recio::write_formatted(units, 6, depth_record, {population, coefficient});
        recio::write_formatted(units, 6, level_record, {std::string_view(term.data(), 6), 12, first, 2});
        recio::write_formatted(units, 6, atom_records, {"Si", 42});
        recio::write_formatted(units, 6, wide_record, {1, 2});
    };
    statements();
    const long before = allocations.load();
    for (int r = 0; r < repetitions; ++r) statements();
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_EQ(first, static_cast<float>(repetitions + 1));
    units.close_unit(2);
    units.close_unit(6);
    std::filesystem::remove_all(directory);
}

}  // namespace
