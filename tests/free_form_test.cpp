// Free-form reading and writing as tables: records and the item values (or
// failure number) they give; items and the exact records they make. Runs
// with flush-to-zero and denormals-are-zero on, as the program does.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "recio/free_form/free_form.hpp"
#include "recio/numbers/number_parsing.hpp"
#include "run/fp_mode.hpp"
#include "support/flush_to_zero.hpp"
#include "support/memory_records.hpp"
#include "support/stderr_capture.hpp"

namespace {

using test_support::failure_of;
using test_support::memory_sink;
using test_support::memory_source;

// Tables of records and expected results drive the free-form reader and writer, for the most part
// over records held in memory. For reading, check_read builds a source and a statement_items from
// a row, runs read_free inside failure_of, then compares the failure number, the item values and,
// if the row asks, the records taken. Writing rows go through write_free into a memory sink whose
// records must match exactly. Two tests repeat the work through a unit table and real files, to
// check the diagnostic text and the bytes on disk. Reals are compared by their bits throughout the
// tables.
std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// The value failure_of gives when the statement finishes without a failure; rows that name no
// failure expect it.
constexpr int ok = 0;
// Every item starts with this value; expecting it means "left unchanged".
constexpr double unchanged = -99.0;
// Held as a double so that it converts to an expected_value like the other numbers in the tables;
// a double holds it exactly.
constexpr double int_min = std::numeric_limits<std::int32_t>::min();

// One statement's items, described by a string: 'i' integer, 'r' real.
struct statement_items {
    // Binds each item to an element of this object's own arrays, so the object must stay where it
    // is while its items are in use. The arrays have 16 elements and the length is not checked
    // here, so a row may describe at most 16 items.
    explicit statement_items(const std::string& kinds) : kinds(kinds) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            integers[k] = static_cast<std::int32_t>(unchanged);
            reals[k] = static_cast<float>(unchanged);
            // Any letter other than 'i' makes a real item. Both arrays were filled at this index,
            // but only the one chosen here is bound and later compared.
            if (kinds[k] == 'i') items.emplace_back(integers[k]);
            else items.emplace_back(reals[k]);
        }
    }
    // The value of item k as a double (exact for both kinds).
    double value(std::size_t k) const { return kinds[k] == 'i' ? integers[k] : double(reals[k]); }

    // One letter per item; value() and check_read use it again to pick the array that holds the
    // item's result.
    std::string kinds;
    std::array<std::int32_t, 16> integers{};
    std::array<float, 16> reals{};
    // Refers into the two arrays above, whose elements never move, unlike those of a growing
    // vector.
    std::vector<recio::in_item> items;
};

// An expected item value: an integer, or a real kept by its bits (taken
// before the test sets flush-to-zero, so subnormal expectations stay exact).
struct expected_value {
    // The constructors are implicit so that a row can mix 3, 2.5f and unchanged in one list. The
    // float form rounds large integers (2147483647 becomes 2147483648.0f), which does no harm to
    // an integer item, as that is compared through the integer member.
    expected_value(int v) : integer(v), real_bits(bits(static_cast<float>(v))) {}
    // Taken by unchanged and int_min: unchanged gives -99 for an integer item and the bits of
    // -99.0f for a real one, the same start values that statement_items stores.
    expected_value(double v) : integer(v), real_bits(bits(static_cast<float>(v))) {}
    // Takes the bits without any arithmetic, so -0.0f keeps its sign and 1.0e-40f its subnormal
    // pattern.
    expected_value(float v) : integer(v), real_bits(bits(v)) {}
    // A double represents every 32-bit integer exactly, so comparing it with value() loses
    // nothing.
    double integer;
    std::uint32_t real_bits;
};

// One read statement with its outcome. The expected list may be shorter than the kinds: only the
// items it covers are checked, as in the row "2*3*4", which has two items and one expectation.
struct read_case {
    // An empty list is a file without records, so the first read meets the end at once.
    std::vector<std::string> records;
    std::string kinds;
    std::vector<expected_value> expected;
    // Stands before the record count, so a row that checks the count of a successful read has to
    // spell out ok first.
    int failure = ok;
    std::size_t records_taken = 0;  // 0: not checked
};

void check_read(const read_case& c) {
    std::string trace;
    // The brackets show leading and trailing blanks, empty records and the record boundaries in a
    // failing row's message.
    for (const auto& r : c.records) trace += "[" + r + "]";
    SCOPED_TRACE(trace + " into " + c.kinds);
    memory_source source(c.records);
    statement_items items(c.kinds);
    // Runs the read to its end or its failure and gives the number, so the checks below are
    // reached in both cases.
    const int failure = failure_of([&] { recio::read_free(source, items.items); });
    EXPECT_EQ(failure, c.failure);
    // Values are checked after a failure too, because items filled before it keep their values: "1
    // T" into two reals fails with 64 but leaves 1.0 in the first.
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
        if (items.kinds[k] == 'r') {
            // Comparing as floats would accept 0.0 for -0.0, and with denormals-are-zero on it
            // would also take a subnormal for zero; the bits tell them apart.
            EXPECT_EQ(bits(items.reals[k]), c.expected[k].real_bits) << "item " << k << ": " << items.reals[k];
        } else {
            EXPECT_EQ(items.value(k), c.expected[k].integer) << "item " << k;
        }
    }
    // Shows whether the reader went on to a further record: "1  2.5E+03  0.98  7.0" fills three
    // items, so "next" must stay untaken and the count is 1.
    if (c.records_taken != 0) {
        EXPECT_EQ(source.taken(), c.records_taken);
    }
}

// ---------------------------------------------------------------------------
// Separators, nulls, slashes and records.

const read_case separator_cases[] = {
    {{"  3  12"}, "ii", {3, 12}},
    {{"3,12"}, "ii", {3, 12}},
    {{"3 , 12"}, "ii", {3, 12}},
    {{"3\t12"}, "ii", {3, 12}},
    {{"3", "12"}, "ii", {3, 12}, ok, 2},
    {{"", "   ", "\t", "3 12"}, "ii", {3, 12}, ok, 4},  // empty and blank records skipped
    {{"1  2.5E+03  0.98"}, "rrr", {1.0f, 2500.0f, 0.98f}},
    {{"1, 2.5E3, 0.98"}, "rrr", {1.0f, 2500.0f, 0.98f}},
    {{"1  2.5E+03  0.98  7.0", "next"}, "rrr", {1.0f, 2500.0f, 0.98f}, ok, 1},
    {{"1,,0.98"}, "rrr", {1.0f, unchanged, 0.98f}},
    {{",2.5,0.98"}, "rrr", {unchanged, 2.5f, 0.98f}},
    {{", 5"}, "ii", {unchanged, 5}},
    {{"5,,6"}, "iii", {5, unchanged, 6}},
    {{"5, ,6"}, "iii", {5, unchanged, 6}},
    {{"5,", ",6"}, "iii", {5, unchanged, 6}},  // comma ending one record, comma starting the next
    {{"5", ",6"}, "ii", {5, 6}},
    {{"5 ,", "6"}, "ii", {5, 6}},
    {{"1 2.5 /"}, "rrr", {1.0f, 2.5f, unchanged}},
    {{"1 2.5 / 7 8", "9"}, "rrr", {1.0f, 2.5f, unchanged}, ok, 1},
    {{"/"}, "ii", {unchanged, unchanged}, ok, 1},
    {{"1/2"}, "ii", {1, unchanged}},
    {{"5 1 2 3 4 -3.2E-01"}, "irrrrr", {5, 1.0f, 2.0f, 3.0f, 4.0f, -0.32f}},
    {{"5 1 2", "3 4 -3.2E-01"}, "irrrrr", {5, 1.0f, 2.0f, 3.0f, 4.0f, -0.32f}, ok, 2},
    {{"  1  4.5E3 0.1 1.0E12 2.0E11 1.0E-3"}, "irrrrr", {1, 4500.0f, 0.1f, 1.0e12f, 2.0e11f, 1.0e-3f}},
    {{"1 2 \r"}, "ii", {1, 2}},  // a CR standing alone is a blank
    {{"1 \r\n 2"}, "ii", {1, 2}},
};

// A null needs two commas with nothing but blanks or a record end between them. "5," followed by
// ",6" therefore gives 5, null, 6, while "5" followed by ",6" has a single comma and gives 5, 6. A
// slash ends the statement: the items left keep their values, and later records are not taken.
TEST(FreeFormReading, SeparatorsNullsAndSlashes) {
    for (const auto& c : separator_cases) check_read(c);
}

// ---------------------------------------------------------------------------
// Repeat factors.

const read_case repeat_cases[] = {
    {{"3*0.5"}, "rrr", {0.5f, 0.5f, 0.5f}},
    {{"2*5"}, "ir", {5, 5.0f}},  // converted for each item's kind
    {{"2*2.5"}, "ir", {2, 2.5f}},
    {{"2* 7"}, "iii", {unchanged, unchanged, 7}},
    {{"2*,5"}, "iii", {unchanged, unchanged, 5}},
    {{"2*"}, "ii", {unchanged, unchanged}, ok, 1},  // r nulls at the end of the record
    {{"2*", "7"}, "iii", {unchanged, unchanged, 7}},
    {{"2* ,5"}, "iii", {unchanged, unchanged, 5}},
    {{"2*,,5"}, "iiii", {unchanged, unchanged, unchanged, 5}},
    {{"2*/ 5"}, "iii", {unchanged, unchanged, unchanged}},
    {{"3*1 2"}, "ii", {1, 1}, ok, 1},  // copies left over are dropped
    {{"+2*4 5"}, "iii", {4, 4, 5}},
    {{"0*5 6"}, "ii", {5, 6}},  // a count of zero: this item only
    {{"-3*5 6"}, "ii", {5, 6}},
    {{"1*5 6"}, "ii", {5, 6}},
    {{"2147483647*1.0"}, "rrr", {1.0f, 1.0f, 1.0f}},
    {{"2*(1.5,2)"}, "rr", {1.5f, 1.5f}},
    {{"1.5*2"}, "r", {unchanged}, 64},
    {{"1E1*2"}, "r", {unchanged}, 64},
    {{"2147483648*2"}, "r", {unchanged}, 64},
    {{"*5"}, "r", {unchanged}, 59},
    {{"+*5"}, "r", {unchanged}, 59},
    {{"2*3*4"}, "rr", {unchanged}, 59},  // a repeat factor cannot repeat a repeat factor
    {{"2*T"}, "i", {unchanged}, 64},
    {{"2*)"}, "i", {unchanged}, 59},
};

// Each copy is converted for its own item, so "2*2.5" gives 2 to an integer and 2.5 to a real. A
// count with nothing after it makes nulls: "2* 7" skips two items and puts 7 in the third. A count
// that is no 32-bit integer, such as 1.5 or 2147483648, is a conversion failure (64), while a
// missing count, as in "*5", is a syntax error (59).
TEST(FreeFormReading, RepeatFactors) {
    for (const auto& c : repeat_cases) check_read(c);
}

// ---------------------------------------------------------------------------
// Conversions for integer and real items.

const read_case conversion_cases[] = {
    {{"7.9"}, "i", {7}},
    {{"-7.9"}, "i", {-7}},
    {{"1E2"}, "i", {100}},
    {{"3.7 -2.9 1E3 1.5E2 2.0D0"}, "iiiii", {3, -2, 1000, 150, 2}},
    {{"1.0+5"}, "i", {100000}},
    {{"-0.5"}, "i", {0}},
    {{"2147483647 -2147483648 007 +12"}, "iiii", {2147483647, int_min, 7, 12}},
    {{"2147483647.9 -2147483648.9"}, "ii", {2147483647, int_min}},
    {{"1E10"}, "i", {int_min}},  // truncation outside the range
    {{"-3E9"}, "i", {int_min}},
    {{"1E308"}, "i", {int_min}},
    {{"2147483648"}, "i", {unchanged}, 64},
    {{"-2147483649"}, "i", {unchanged}, 64},
    {{"99999999999999999999"}, "i", {unchanged}, 64},
    {{"1E400"}, "i", {unchanged}, 64},  // too large for double precision
    {{"1-2"}, "i", {unchanged}, 64},
    {{"Inf"}, "i", {unchanged}, 64},
    {{"NaN"}, "i", {unchanged}, 64},
    {{"nan(e)"}, "i", {unchanged}, 64},
    {{"1.0+2"}, "r", {100.0f}},
    {{"1D2 1q2 1d2 1Q2 1e2"}, "rrrrr", {100.0f, 100.0f, 100.0f, 100.0f, 100.0f}},
    {{"2-3"}, "r", {0.002f}},
    {{"1-2"}, "r", {0.01f}},
    {{"12"}, "r", {12.0f}},
    {{"5. .5 +2.5 -.5E3 1.E5"}, "rrrrr", {5.0f, 0.5f, 2.5f, -500.0f, 1.0e5f}},
    {{"1E39"}, "r", {unchanged}, 64},
    {{"3.4028235E38"}, "r", {3.4028235e38f}},
    {{"-3.4028236E38"}, "r", {unchanged}, 64},
    {{"1E-50 -1E-50"}, "rr", {0.0f, -0.0f}},
    {{"1.0E-40"}, "r", {1.0e-40f}},  // subnormal, exact under denormals-are-zero
    {{"1.4E-45 -1.1754942E-38"}, "rr", {1.4e-45f, -1.1754942e-38f}},
    {{"0 -0 -0.0 0E5"}, "rrrr", {0.0f, -0.0f, -0.0f, 0.0f}},
    {{"1E5+3"}, "r", {unchanged}, 64},
    {{"1E5.0"}, "r", {unchanged}, 64},
    {{"1E"}, "r", {unchanged}, 64},   // a letter must be followed by an integer
    {{".+5"}, "r", {unchanged}, 64},  // no digit in the significand
    {{"Inf -Infinity iNF"},
     "rrr",
     {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::infinity()}},
    {{"Infx"}, "r", {unchanged}, 64},
    {{"Infin"}, "r", {unchanged}, 64},
    {{"NaN(ab)c"}, "r", {unchanged}, 64},
    {{"NaN(a-b)"}, "r", {unchanged}, 64},
    {{"2*0.25"}, "rr", {0.25f, 0.25f}},
    {{"T"}, "r", {unchanged}, 64},
    {{"f"}, "i", {unchanged}, 64},
    {{".T."}, "r", {unchanged}, 64},
    {{".false."}, "r", {unchanged}, 64},
    {{"'1.0'"}, "r", {unchanged}, 64},
    {{"\"1.0\""}, "i", {unchanged}, 64},
    {{"'it''s", "continued'"}, "r", {unchanged}, 64},  // over two records
    {{"'open", "still open"}, "r", {unchanged}, 59},   // open at the end of the file
    {{"1 T"}, "rr", {1.0f, unchanged}, 64},            // the first item keeps its value
};

// An integer item truncates towards zero, so "-7.9" gives -7. Range is judged by the spelling:
// "1E10" goes through a real and gives the smallest integer, but the plain digits "2147483648"
// fail with 64. An exponent may lack its letter, so "1.0+5" is 100000 and "1-2" is 0.01 for a
// real, whereas an integer item refuses "1-2".
TEST(FreeFormReading, Conversions) {
    for (const auto& c : conversion_cases) check_read(c);
}

// Compared by bits because a NaN equals nothing, itself included, and because the sign matters
// here.
TEST(FreeFormReading, NanWordsGiveTheDefaultQuietNan) {
    // The last two words carry a part in parentheses, one of them empty; neither changes the
    // resulting bits.
    memory_source source({"NaN -nan +NaN nan(x_1) NaN()"});
    statement_items items("rrrrr");
    recio::read_free(source, items.items);
    EXPECT_EQ(bits(items.reals[0]), recio::default_nan_bits);
    EXPECT_EQ(bits(items.reals[1]), recio::default_nan_bits);
    // Only an explicit plus gives the positive pattern; "-nan" gives the same bits as the word
    // without a sign.
    EXPECT_EQ(bits(items.reals[2]), recio::positive_nan_bits);
    EXPECT_EQ(bits(items.reals[3]), recio::default_nan_bits);
    EXPECT_EQ(bits(items.reals[4]), recio::default_nan_bits);
}

// ---------------------------------------------------------------------------
// The scanning rules: failure 59.

const read_case scanning_cases[] = {
    {{"abc"}, "r", {unchanged}, 59},
    {{"+-5"}, "r", {unchanged}, 59},
    {{"1E+-5"}, "r", {unchanged}, 59},
    {{"1..5"}, "r", {unchanged}, 59},
    {{"1E5E2"}, "r", {unchanged}, 59},
    {{".E5"}, "r", {unchanged}, 59},
    {{"+E5"}, "r", {unchanged}, 59},
    {{"1+E5"}, "r", {unchanged}, 59},
    {{"E5"}, "r", {unchanged}, 59},
    {{"."}, "r", {unchanged}, 59},
    {{"-"}, "r", {unchanged}, 59},
    {{"1E+"}, "r", {unchanged}, 59},
    {{"1;2"}, "r", {unchanged}, 59},
    {{")5"}, "r", {unchanged}, 59},
    {{"1\r"}, "r", {unchanged}, 59},  // a carriage return right after the digits
    {{"1\r2"}, "r", {unchanged}, 59},
    {{"1N"}, "r", {unchanged}, 59},
    {{"1x"}, "i", {unchanged}, 59},
    {{"5", "abc"}, "ii", {5, unchanged}, 59},
    // Words: their letters pass the scan and are judged by the conversion.
    // "(" ends a word beginning with I; the "(1)" after it is no pair.
    {{"Inf(1)"}, "rr", {std::numeric_limits<float>::infinity(), unchanged}, 59},
    {{"N(a b) 5"}, "ri", {unchanged}, 64},  // a part in parentheses stays with the word
    {{"NaN(x) 5"}, "ri", {0, 5}, ok},
};

// These spellings are refused before any conversion is tried. "1E5E2" fails here with 59, while
// "1E5+3" in the conversion table passes the scan and fails with 64.
TEST(FreeFormReading, ScanningRules) {
    for (const auto& c : scanning_cases) {
        // Rows that succeed take this branch, which assumes a real item followed by an integer
        // that reads 5. A new successful row of another shape belongs in a different table.
        if (c.failure == ok) {
            // NaN compared by its bits below.
            memory_source source(c.records);
            statement_items items(c.kinds);
            recio::read_free(source, items.items);
            EXPECT_EQ(bits(items.reals[0]), recio::default_nan_bits);
            EXPECT_EQ(items.integers[1], 5);
        } else {
            check_read(c);
        }
    }
}

// ---------------------------------------------------------------------------
// Parenthesised pairs: a real item takes the first number.

const read_case pair_cases[] = {
    {{"(1.5,2)"}, "r", {1.5f}},
    {{"( 1.5 , -2E3 ) 7"}, "ri", {1.5f, 7}},
    {{"(1.5,", "2)"}, "r", {1.5f}, ok, 2},
    {{"(1.5,2),3"}, "rr", {1.5f, 3.0f}},
    {{"(1.5,2)"}, "i", {unchanged}, 59},
    {{"(1.5)"}, "r", {unchanged}, 59},
    {{"(1.5,2,3)"}, "r", {unchanged}, 59},
    {{"(1.5,2)x"}, "r", {unchanged}, 59},
    {{"(a,2)"}, "r", {unchanged}, 59},
    {{"(1,T)"}, "r", {unchanged}, 59},
    {{"(,2)"}, "r", {unchanged}, 59},
    {{"(2*1,2)"}, "r", {unchanged}, 59},
    {{"(1E5+3,2)"}, "r", {unchanged}, 64},
    {{"(1,1E39)"}, "r", {unchanged}, 64},
};

// Both numbers must be well formed although only the first is stored: "(1,1E39)" fails with 64
// because the second exceeds a float. An integer item refuses a pair with 59. A pair may run over
// a record end, as "(1.5," and "2)" show.
TEST(FreeFormReading, ParenthesisedPairs) {
    for (const auto& c : pair_cases) check_read(c);
}

// ---------------------------------------------------------------------------
// Statements and records.

TEST(FreeFormReading, EveryStatementStartsOnANewRecord) {
    // The first two records hold more values than their statements ask for; what is left on them
    // must not reach the next statement.
    memory_source source({"1 2 3", "4 5", "6"});
    std::int32_t a = 0, b = 0, c = 0;
    // The braces make an item that refers to the variable, so the read stores straight into it.
    recio::read_free(source, {a});
    recio::read_free(source, {b});
    recio::read_free(source, {c});
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(c, 6);
}

TEST(FreeFormReading, EmptyItemListsConsumeOneRecordEach) {
    // An open quote and open parentheses would fail if they were scanned; with no items the record
    // is taken without a look at its content.
    memory_source source({"anything ' at all", "", "(("});
    EXPECT_EQ(failure_of([&] { recio::read_free(source, {}); }), ok);
    EXPECT_EQ(failure_of([&] { recio::read_free(source, {}); }), ok);
    EXPECT_EQ(failure_of([&] { recio::read_free(source, {}); }), ok);
    // The three records are used up, so even a statement without items meets the end of the file.
    EXPECT_EQ(failure_of([&] { recio::read_free(source, {}); }), 24);
}

TEST(FreeFormReading, EndOfFileWhileValuesAreSoughtIs24) {
    // The empty record is skipped in the search for the second value, and only then is the end
    // met. The first item keeps its 1.
    check_read({{"1", ""}, "ii", {1, unchanged}, 24});
    check_read({{}, "i", {unchanged}, 24});
    // The comma closes the first value but makes no null by itself, so the second item looks for
    // another record and finds none.
    check_read({{"1,"}, "ii", {1, unchanged}, 24});
}

TEST(FreeFormReading, CharacterItemsAreATypeMismatch) {
    memory_source source({"5 , 6"});
    std::array<char, 6> label{};
    std::int32_t n = 0;
    // The mismatch is raised when the character item's turn comes, not before the statement
    // starts, so the integer ahead of it has already received 5.
    EXPECT_EQ(failure_of([&] { recio::read_free(source, {n, recio::in_item(label)}); }), 61);
    EXPECT_EQ(n, 5);
}

TEST(FreeFormReading, FailuresThroughTheUnitTable) {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char name[] = "/tmp/depconv-free-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::filesystem::path directory = name;
    const std::string path = (directory / "depart.dat").string();
    struct case_t {
        std::string content;
        int status;
        const char* message;
    };
    const case_t cases[] = {
        {"1 abc 3\n", 59, "list-directed I/O syntax error"},
        {"1 T 3\n", 64, "input conversion error"},
        {"1 2\n", 24, "end-of-file during read"},
        // A character value still open when the file ends is malformed
        // input, not a plain end of file.
        {"1 'open\nstill open\n", 59, "list-directed I/O syntax error"},
        {"1 2\n\x1a\n", 24, "end-of-file during read"},
    };
    for (const auto& c : cases) {
        // The unnamed stream is closed at the end of this statement, so the content is in the file
        // before the unit opens it. It also truncates what the previous case wrote.
        std::ofstream(path, std::ios::binary) << c.content;
        // A new table for each case, so that no position or open unit carries over from the case
        // before.
        recio::unit_table units(test_support::switched_options());
        units.open_unit(2, path, recio::open_status::old);
        // Three items against at most two usable values: the row "1 2" must run into the end of
        // the file while looking for the third.
        float a = 0, b = 0, d = 0;
        test_support::stderr_capture captured;
        EXPECT_EQ(failure_of([&] { recio::read_free(units, 2, {a, b, d}); }), c.status);
        // The whole captured text is compared, so a second line or a missing newline fails as
        // well.
        EXPECT_EQ(captured.text(),
                  "depconv: severe (" + std::to_string(c.status) + "): " + c.message + ", unit 2, file " + path + "\n");
    }
    std::filesystem::remove_all(directory);
}

// ---------------------------------------------------------------------------
// Writing.

struct write_case {
    // Text items here are literals or views, so the characters behind them must outlive the table.
    std::vector<recio::out_item> items;
    std::vector<std::string> records;
};

// 85 characters, more than the 79 that fit on a line after its leading blank. Defined ahead of
// write_cases because that table takes views and substrings of it while it is initialised, and
// initialisation follows the order of definition.
const std::string text85 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvw";

// Lines hold 80 columns. An integer takes 12, so six fill 72 and a seventh starts a new record.
// Next to a number a text gets one separating blank, but two texts in a row are joined. With 8
// columns left, "abcdefghij" (10 characters) moves whole to the next record and its separator
// stays behind as a trailing blank.
const write_case write_cases[] = {
    {{46, 15, 20, 10}, {"          46          15          20          10"}},
    {{7, " ", "SI2 3P", " ", 0}, {"           7  SI2 3P            0"}},
    {{12, " i=", 40, " next=", 16}, {"          12  i=          40  next=          16"}},
    {{"finish"}, {" finish"}},
    {{}, {" "}},
    {{"ab", "cd"}, {" abcd"}},
    {{5, "x"}, {"           5 x"}},
    {{0, -1, std::numeric_limits<std::int32_t>::min(), 2147483647},
     {"           0          -1 -2147483648  2147483647"}},
    {{1, 2, 3, 4, 5, 6, 7, 8},
     {"           1           2           3           4           5           6", "           7           8"}},
    {{1, 2, 3, 4, 5, 6, "abcdefghij"},
     {"           1           2           3           4           5           6 ", " abcdefghij"}},
    // Six fields and a text that just fits (7 characters after the separator).
    {{1, 2, 3, 4, 5, 6, "abcdefg"},
     {"           1           2           3           4           5           6 abcdefg"}},
    // As long as what was left, but the separator takes a column: split.
    {{1, 2, 3, 4, 5, 6, "abcdefgh"},
     {"           1           2           3           4           5           6 abcdefg", " h"}},
    {{std::string_view(text85)}, {" " + text85.substr(0, 79), " " + text85.substr(79)}},
    {{std::string_view(text85).substr(0, 79)}, {" " + text85.substr(0, 79)}},
    {{std::string_view(text85).substr(0, 80)}, {" " + text85.substr(0, 79), " " + text85.substr(79, 1)}},
    {{""}, {" "}},
    {{5, ""}, {"           5 "}},
    {{"ab", 5}, {" ab           5"}},
};

TEST(FreeFormWriting, ExactRecords) {
    for (const auto& c : write_cases) {
        memory_sink sink;
        recio::write_free(sink, c.items);
        // Compares the number of records as well as their text, so a stray empty record fails.
        EXPECT_EQ(sink.records, c.records);
    }
}

TEST(FreeFormWriting, TheSinksLineWidthLimitsTheLines) {
    // With 30 columns two integers use 24 and the third starts a new record. After its 12 columns
    // the 36 characters do not fit in the 18 left, so the text moves on and is cut into 29 and 7
    // behind a leading blank each.
    memory_sink sink(30);
    recio::write_free(sink, {1, 2, 3, "abcdefghijklmnopqrstuvwxyz0123456789"});
    EXPECT_EQ(sink.records, (std::vector<std::string>{"           1           2", "           3 ",
                                                      " abcdefghijklmnopqrstuvwxyz012", " 3456789"}));
}

TEST(FreeFormWriting, ThroughTheUnitTable) {
    char name[] = "/tmp/depconv-free-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::filesystem::path directory = name;
    const std::string path = (directory / "comp.lst").string();
    {
        // The inner block destroys the table before the file is read back, so the comparison sees
        // what was written once the unit is gone.
        recio::unit_table units(test_support::switched_options());
        units.open_unit(6, path, recio::open_status::unknown);
        recio::write_free(units, 6, {12, " i=", 40, " next=", 16});
        // A statement without items still writes a record, made of one blank.
        recio::write_free(units, 6, {});
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "          12  i=          40  next=          16\n \n");
    std::filesystem::remove_all(directory);
}

}  // namespace
