// Fixed-field input: field conversions (Iw, Fw.d/Ew.d, Aw) and whole
// statements of the system's input formats, as tables of records and the
// values or failure numbers they give. Everything runs with flush-to-zero and
// denormals-are-zero on, as the program does.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "recio/formats/format.hpp"
#include "recio/formats/input_editing.hpp"
#include "recio/numbers/number_parsing.hpp"
#include "run/fp_mode.hpp"
#include "support/flush_to_zero.hpp"
#include "support/memory_records.hpp"
#include "support/stderr_capture.hpp"

namespace {

using test_support::failure_of;
using test_support::memory_source;

// Compares by bit pattern because float equality would hide what these tables check: +0 equals -0,
// a NaN is unequal to itself, and with denormals-are-zero on, a subnormal compares equal to zero.
std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// The number failure_of is expected to give for a statement that completes; the tables use it in
// their failure column, and the tests look at the stored value just for those rows.
constexpr int ok = 0;

// ---------------------------------------------------------------------------
// Iw into an integer item.

struct integer_field_case {
    // Written without parentheses, as "I5"; the test adds them to make a complete format.
    const char* descriptor;
    std::string record;
    // Not looked at when failure is not ok; those rows carry 0 as a filler.
    std::int32_t value;
    int failure;
};

// The I11 rows sit on both edges of the 32-bit range: 2147483647 and -2147483648 convert, while
// one step beyond either is failure 64 and not a wrapped value. The 29 nines in I30 exceed 64 bits
// too, so accumulating digits in a wider integer without a limit would not be enough to pass.
const integer_field_case integer_field_cases[] = {
    {"I5", "  1 2", 12, ok},  // blanks ignored between the digits
    {"I5", "    -", 0, ok},   // a sign alone
    {"I5", "", 0, ok},        // an empty record: all blanks
    {"I5", "     ", 0, ok},
    {"I5", "12345", 12345, ok},
    {"I5", "  -17", -17, ok},
    {"I5", " - 17", -17, ok},  // blank between sign and digits
    {"I5", "+0012", 12, ok},
    {"I5", "  1.0", 0, 64},
    {"I5", "   1A", 0, 64},
    {"I5", " +-1 ", 0, 64},  // a second sign
    {"I5", "  1-2", 0, 64},
    {"I5", "\t  12", 0, 64},  // a tab, also before the digits
    {"I5", "  12\r", 0, 64},
    {"I3", "12345", 123, ok},  // the field ends at its width
    {"I11", " 2147483647", 2147483647, ok},
    {"I11", "-2147483648", std::numeric_limits<std::int32_t>::min(), ok},
    {"I11", " 2147483648", 0, 64},
    {"I11", "-2147483649", 0, 64},
    {"I30", "99999999999999999999999999999", 0, 64},
    {"I5", "12,34", 12, ok},  // a comma ends the field
    {"I5", ",1234", 0, ok},   // an empty text before the comma
};

TEST(IntegerField, ConvertsOrFails) {
    for (const auto& c : integer_field_cases) {
        SCOPED_TRACE(std::string(c.descriptor) + " \"" + c.record + "\"");
        const recio::format fmt(std::string("(") + c.descriptor + ")");
        memory_source source({c.record});
        // No row expects -99, so a statement that completed without storing anything would fail
        // even the rows whose value is 0.
        std::int32_t value = -99;
        // The braces make a one-item list that refers to value, so the conversion writes straight
        // into the local variable checked below.
        const int failure = failure_of([&] { recio::read_formatted(source, fmt, {value}); });
        EXPECT_EQ(failure, c.failure);
        // After a failure the content of value is left unchecked; the table makes no promise about
        // what a failed conversion leaves in the item.
        if (c.failure == ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// ---------------------------------------------------------------------------
// Fw.d and Ew.d into a real item.

struct real_field_case {
    const char* descriptor;
    std::string record;
    // Held as bits so that a row can ask for a signed zero, a particular NaN or an exact
    // subnormal.
    std::uint32_t value_bits;
    int failure;
};

constexpr std::uint32_t plus_zero = 0x00000000u;
// Sign bit alone; it differs from plus_zero in that one bit, which a float comparison would not
// see.
constexpr std::uint32_t minus_zero = 0x80000000u;
// All eight exponent bits set and a zero fraction; a non-zero fraction there would be a NaN.
constexpr std::uint32_t plus_infinity = 0x7F800000u;
constexpr std::uint32_t minus_infinity = 0xFF800000u;

// Joins texts with append (operator+ on long strings trips a false warning of g++ 12).
std::string joined(std::initializer_list<std::string_view> parts) {
    // The views need to live just for the call, as the result owns its own copy of the text.
    // Temporaries such as those in the braces of the callers are therefore fine.
    std::string out;
    for (std::string_view part : parts) out.append(part);
    return out;
}

// With no point in the field, the digits are scaled by 10^-d and then by the exponent: "12345E2"
// under E17.7 is 12345 x 10^-7 x 10^2 = 0.12345. A point in the field overrides d, so "1206.5"
// under F10.3 stays 1206.5. In the range rows, the largest finite value is 0x7F7FFFFF and anything
// that rounds past it is failure 64. The 24-digit exponents do not fit 64 bits, yet must still act
// as huge: overflow, zero, or plain zero for a zero mantissa.
const real_field_case real_field_cases[] = {
    // Implied decimals: without a point the last d digits are the fraction.
    {"F10.3", "     12065", bits(12.065f), ok},
    {"F10.3", "    1206.5", bits(1206.5f), ok},
    {"F10.3", "12345", bits(12.345f), ok},
    {"E17.7", "1234567", bits(0.1234567f), ok},
    {"E17.7", "12345E2", bits(0.12345f), ok},
    {"E17.7", "15000000", bits(1.5f), ok},
    {"E17.7", " 0.3987654E+16", bits(3.987654e15f), ok},
    {"F10.3", "12,", bits(0.012f), ok},
    {"F10.1", "1 2 3", bits(12.3f), ok},
    {"F10.0", "1 2 3", bits(123.0f), ok},
    // Exponent forms.
    {"E10.3", "1.0D+02", bits(100.0f), ok},
    {"E10.3", "1.0d2", bits(100.0f), ok},
    {"E10.3", "1.0Q2", bits(100.0f), ok},
    {"E10.3", "1.0q2", bits(100.0f), ok},
    {"E10.3", "1.0+2", bits(100.0f), ok},
    {"E10.3", "2.5-3", bits(0.0025f), ok},
    {"E10.3", "1.5 E 2", bits(150.0f), ok},
    {"E10.3", "1.5E+ 2", bits(150.0f), ok},
    {"E10.3", "1.5 + 2", bits(150.0f), ok},
    {"E10.3", "1.0E", bits(1.0f), ok},  // a letter without digits: exponent 0
    {"E10.3", "1.0E+", bits(1.0f), ok},
    {"E10.3", "1.0+", bits(1.0f), ok},
    {"E10.0", "25E-1", bits(2.5f), ok},
    {"E10.3", "1.5E2.0", 0, 64},
    {"E10.3", "1.5E2X", 0, 64},
    {"E10.3", "1E5+3", 0, 64},
    {"E10.3", "1E+-5", 0, 64},
    {"E10.3", "1.5EE2", 0, 64},
    {"F10.3", "1..5", 0, 64},
    {"F10.3", "1.2.3", 0, 64},
    {"F10.3", "++5", 0, 64},
    {"F10.3", "1.5A", 0, 64},
    // White space: leading tabs, vertical tabs, form feeds and carriage
    // returns are skipped; after the sign or the first digit only blanks.
    {"F10.3", "\t1.5", bits(1.5f), ok},
    {"F10.3", " \v\f\r 1.5", bits(1.5f), ok},
    {"F10.3", "1.5\t", 0, 64},
    {"F10.3", "-\t1.5", 0, 64},
    {"F10.3", "1\r", 0, 64},
    {"F10.3", "- 1.5", bits(-1.5f), ok},
    // No significant digit: zero; minus zero only for a "-" with a zero digit.
    {"F10.3", "", plus_zero, ok},
    {"F10.3", "          ", plus_zero, ok},
    {"F10.3", "-", plus_zero, ok},
    {"F10.3", "+", plus_zero, ok},
    {"F10.3", ".", plus_zero, ok},
    {"F10.3", "E5", plus_zero, ok},
    {"F10.3", "-E5", plus_zero, ok},
    {"F10.3", "-0", minus_zero, ok},
    {"F10.3", "-.0", minus_zero, ok},
    {"F10.3", "-0.0E5", minus_zero, ok},
    {"F10.3", "0.000", plus_zero, ok},
    // Range: overflow fails, underflow gives subnormals or signed zero.
    {"E17.7", "1.0E+39", 0, 64},
    {"E17.7", "3.4028235E38", 0x7F7FFFFFu, ok},
    {"E17.7", "3.40282356E38", 0x7F7FFFFFu, ok},  // just below the halfway point
    {"E17.7", "3.40282357E38", 0, 64},            // just above it
    {"E17.7", "-1.0E39", 0, 64},
    {"E17.7", "1.0E-50", plus_zero, ok},
    {"E17.7", "-1.0E-50", minus_zero, ok},
    {"E17.7", "1.0E-40", 0x000116C2u, ok},  // nearest subnormal
    {"E17.7", "-1.0E-40", 0x800116C2u, ok},
    {"E17.7", "1.17549435E-38", 0x00800000u, ok},  // smallest normal
    {"E17.7", "1.1754942E-38", 0x007FFFFFu, ok},   // largest subnormal
    {"E17.7", "1.4E-45", 0x00000001u, ok},         // smallest subnormal
    {"E17.7", "7.1E-46", 0x00000001u, ok},         // above half of it
    {"E17.7", "7.0E-46", plus_zero, ok},           // below half of it
    // Exactly half the smallest subnormal: the tie goes to even, zero; a
    // digit more goes up.
    {"E120.0",
     "7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015625E-46",
     plus_zero, ok},
    {"E120.0",
     "7.006492321624085354618647916449580656401309709382578858785341419448955413429303007433190941810607910156251E-46",
     0x00000001u, ok},
    {"E30.0", "1E999999999999999999999999", 0, 64},
    {"E30.0", "1E-999999999999999999999999", plus_zero, ok},
    {"E30.0", "0E999999999999999999999999", plus_zero, ok},
    // Words.
    {"F10.3", "Infinity", plus_infinity, ok},
    {"F10.3", "inf", plus_infinity, ok},
    {"F10.3", "  -INF   ", minus_infinity, ok},
    {"F10.3", "+iNfInItY", plus_infinity, ok},
    {"F10.3", "NaN", recio::default_nan_bits, ok},
    {"F10.3", "-nan", recio::default_nan_bits, ok},
    {"F10.3", "+NaN", recio::positive_nan_bits, ok},
    {"F12.3", "NaN(q_7Z)", recio::default_nan_bits, ok},
    {"F12.3", "NaN()", recio::default_nan_bits, ok},
    {"F10.3", "In", 0, 64},
    {"F10.3", "Infin", 0, 64},
    {"F10.3", "Inf x", 0, 64},
    {"F10.3", "NaN(a-b)", 0, 64},
    {"F10.3", "NaN(ab", 0, 64},
    {"F10.3", "NaN1", 0, 64},
    {"F10.3", "1Inf", 0, 64},
};

TEST(RealField, ConvertsOrFails) {
    for (const auto& c : real_field_cases) {
        SCOPED_TRACE(std::string(c.descriptor) + " \"" + c.record + "\"");
        const recio::format fmt(std::string("(") + c.descriptor + ")");
        memory_source source({c.record});
        // Not the expected result of any row, so an item left untouched shows up as a wrong value.
        float value = -99.0f;
        const int failure = failure_of([&] { recio::read_formatted(source, fmt, {value}); });
        EXPECT_EQ(failure, c.failure);
        if (c.failure == ok) {
            // The comparison is on bits; the decimal value is added just to make a failure message
            // readable.
            EXPECT_EQ(bits(value), c.value_bits) << value;
        }
    }
}

// Checks that long mantissas are neither cut short nor scaled through a range that overflows on
// the way. 10^9999 is far outside binary32 and binary64, so the digit count and the exponent have
// to be combined before a value is formed.
TEST(RealField, TenThousandDigitMantissas) {
    // 1 followed by 9999 zeros, scaled back by the exponent.
    struct case_t {
        std::string text;
        // Zero marks a row that must overflow with failure 64. This works because no row here
        // expects +0 as its result; such a row would need a separate failure field.
        std::uint32_t value_bits;
    };
    const std::string zeros(9999, '0');
    // A digit string of 10,000 characters with the value 10^9999.
    const std::string digits = joined({"1", zeros});
    // The exponents undo the digits: 10^9999 x 10^-9999 = 1, 0.(9999 zeros)15 x 10^10000 = 1.5,
    // and 10^9999 x 10^-10037 = 10^-38, which is subnormal. The long fraction is 1 + 2^-24, midway
    // between 0x3F800000 and 0x3F800001. The exact tie goes to the even 0x3F800000; the final 1
    // tips the other row up to 0x3F800001.
    const case_t cases[] = {
        {joined({digits, ".E-9999"}), bits(1.0f)},
        {joined({"0.", zeros, "15E+10000"}), bits(1.5f)},
        {joined({digits, "E-10037"}), bits(1.0e-38f)},
        // Just above the halfway point between 1 and the next binary32,
        // decided by a digit 10,000 places down.
        {joined({"1.000000059604644775390625", zeros, "01"}), 0x3F800001u},
        {joined({"1.000000059604644775390625", zeros, "0"}), 0x3F800000u},
        {digits, 0},  // 10^9999 overflows
    };
    for (const auto& c : cases) {
        // The width exceeds the longest text, about 10,030 characters, so no field is cut. With d
        // = 0 a text without a point is a plain whole number.
        const recio::format fmt("(F20100.0)");
        memory_source source({c.text});
        float value = -99.0f;
        const int failure = failure_of([&] { recio::read_formatted(source, fmt, {value}); });
        if (c.value_bits == 0) {
            EXPECT_EQ(failure, 64);
        } else {
            EXPECT_EQ(failure, ok);
            EXPECT_EQ(bits(value), c.value_bits);
        }
    }
}

// ---------------------------------------------------------------------------
// Aw fields.

TEST(CharacterField, ShorterLongerAndNumberItems) {
    struct case_t {
        const char* format;
        std::string record;
        // Length of the character item, independent of the field width w. When w is larger the
        // leading w - length characters are dropped; when it is smaller the item is filled up with
        // blanks on the right.
        std::size_t length;
        std::string expected;
    };
    // The two rules meet in the first rows: A5 into two characters skips three, so "   Si" gives
    // "Si" but the left-aligned "Si   " gives blanks. In "(1X,A6)" with "  SI2 3P" the field
    // covers columns 2 to 7, which keeps one leading blank and loses the "P".
    const case_t cases[] = {
        {"(A5)", "   Si", 2, "Si"},  // the rightmost characters
        {"(A5)", "Si   ", 2, "  "},
        {"(A6)", "SI2 3P", 6, "SI2 3P"},
        {"(A6)", "SI", 6, "SI    "},      // past the record end: blanks
        {"(A3)", "abcdef", 6, "abc   "},  // a longer item is blank padded
        {"(A5)", "a,b", 5, "a,b  "},      // a comma is an ordinary character
        {"(A4)", "a\tb\r", 4, "a\tb\r"},  // every byte is copied
        {"(1X,A6)", " SI2 3P    12.0", 6, "SI2 3P"},
        {"(1X,A6)", "SI2", 6, "I2    "},
        {"(1X,A6)", "", 6, "      "},
        {"(1X,A6)", "  SI2 3P", 6, " SI2 3"},
        {"(A100)", "model.dat", 100, "model.dat" + std::string(91, ' ')},
        {"(10X,A2)", "abc", 2, "  "},  // nX past the end of the record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " \"" + c.record + "\"");
        const recio::format fmt(c.format);
        memory_source source({c.record});
        // The filler occurs in no expected text, so a position that was neither copied nor blank
        // padded is noticed.
        std::string item(c.length, '?');
        recio::read_formatted(source, fmt, {recio::in_item(std::span<char>(item))});
        EXPECT_EQ(item, c.expected);
    }
}

// A number item under Aw acts as a four-character item holding raw bytes. A5 keeps the last four
// of "    5", bytes 20 20 20 35 hex, which read little-endian as 0x35202020 = 891297824. A2 gives
// "ab" plus two blanks, 61 62 20 20 hex, hence 0x20206261.
TEST(CharacterField, NumberItemsTakeFourBytesLittleEndian) {
    const recio::format fmt("(A5,A2)");
    memory_source source({"    5ab"});
    std::int32_t integer = 0;
    float real = 0.0f;
    recio::read_formatted(source, fmt, {integer, real});
    EXPECT_EQ(integer, 891297824);       // "   5"
    EXPECT_EQ(bits(real), 0x20206261u);  // "ab  "
}

TEST(FixedInput, NumberFieldGivenCharacterItemIs61) {
    for (const char* notation : {"(I5)", "(F10.3)", "(E17.7)"}) {
        const recio::format fmt(notation);
        // The text is a valid number for all three formats, so the failure can come from the kind
        // of the item alone.
        memory_source source({"   12"});
        std::array<char, 6> label{};
        EXPECT_EQ(failure_of([&] { recio::read_formatted(source, fmt, {label}); }), 61) << notation;
    }
}

TEST(FixedInput, NumberFieldGivenOtherNumberKindIs61) {
    const recio::format integer_format("(I5)");
    const recio::format real_format("(F5.1)");
    // Two records, so that the second statement has one to read even if the first took its record
    // before failing.
    memory_source source({"   12", "   12"});
    float real = 0.0f;
    std::int32_t integer = 0;
    EXPECT_EQ(failure_of([&] { recio::read_formatted(source, integer_format, {real}); }), 61);
    EXPECT_EQ(failure_of([&] { recio::read_formatted(source, real_format, {integer}); }), 61);
}

// ---------------------------------------------------------------------------
// The first control record: ELEM, NIONS and ION(1..NIONS) in one statement.

class atom_record_items final : public recio::in_item_source {
public:
    // Hands out elem, nions, then ion[0], ion[1] and so on. It reads nions at the time of the
    // call, so the reader must store each item before it asks for the next; fetching all items up
    // front would see the initial -1 and deliver no ions.
    bool next(recio::in_item& item) override {
        if (index_ == 0) {
            item = recio::in_item(elem);
        } else if (index_ == 1) {
            item = recio::in_item(nions);
        } else {
            const int k = index_ - 2;
            // A zero or negative count ends the list at once, since k starts at 0, and a count
            // above 8 is cut to the size of ion. With nions = 3, k = 3 is the first refusal.
            // index_ does not move on a refusal, so further calls refuse too.
            if (k >= nions || k >= static_cast<int>(ion.size())) return false;
            item = recio::in_item(ion[static_cast<std::size_t>(k)]);
        }
        ++index_;
        return true;
    }
    std::array<char, 2> elem{'?', '?'};
    // Below zero until the record supplies the count, which keeps the ion list empty until then.
    std::int32_t nions = -1;
    std::array<std::int32_t, 8> ion{};

private:
    // Number of items handed out so far. It is never reset, so an object serves a single
    // statement; the tests make a new one for each.
    int index_ = 0;
};

TEST(AtomRecord, ReadsTheCountsItNames) {
    struct case_t {
        std::vector<std::string> records;
        std::string elem;
        std::int32_t nions;
        std::vector<std::int32_t> ion;
        // Shows whether the statement went on to another record: 1 when the count is satisfied
        // within the first, 2 when the format had to start over.
        std::size_t records_taken;
    };
    // One record has room for elem, the count and four ions. With a count of 6 the fifth ion
    // therefore meets A5 on the second record and takes the raw bytes of "   5", 891297824, while
    // the sixth is read by I5 as 6. In the row with -2 the count is stored as read and no ion
    // follows.
    const case_t cases[] = {
        {{"   Si    3   15   20   10", "next"}, "Si", 3, {15, 20, 10}, 1},
        {{"   Si3,15,20,10", "next"}, "Si", 3, {15, 20, 10}, 1},
        {{"Si      3   15   20   10"}, "  ", 3, {15, 20, 10}, 1},
        {{"   Si    0   15"}, "Si", 0, {}, 1},
        {{"   Si   -2"}, "Si", -2, {}, 1},
        {{"   Si    4    1    2    3    4  junk"}, "Si", 4, {1, 2, 3, 4}, 1},
        // Items outlast the format: the next record starts over at A5.
        {{"   Si    6    1    2    3    4", "    5    6", "third"}, "Si", 6, {1, 2, 3, 4, 891297824, 6}, 2},
    };
    static const recio::format atom_record("(A5,5I5)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records.front());
        memory_source source(c.records);
        atom_record_items items;
        // Passes an item source instead of a braced list, because the number of items is known
        // only once the second field of the record has been converted.
        recio::read_formatted(source, atom_record, items);
        EXPECT_EQ(std::string(items.elem.data(), 2), c.elem);
        EXPECT_EQ(items.nions, c.nions);
        for (std::size_t k = 0; k < c.ion.size(); ++k) EXPECT_EQ(items.ion[k], c.ion[k]) << k;
        EXPECT_EQ(source.taken(), c.records_taken);
    }
}

// ---------------------------------------------------------------------------
// Level and line records of the control file.

TEST(ControlRecords, LevelRecords) {
    struct case_t {
        std::string record;
        std::string label;
        float value;
    };
    // The label takes columns 1 to 6 and the value columns 7 to 23, so text from column 24 on is
    // never looked at. "15000000" has no point and becomes 15000000 x 10^-7 = 1.5. A record that
    // ends early reads as blanks, giving a blank label or 0.
    const case_t cases[] = {
        {"SI2 3P 0.3987654E+16", "SI2 3P", 3.987654e15f},
        {"SI2 3P", "SI2 3P", 0.0f},
        {"", "      ", 0.0f},
        {"SI1 1S 1.5E15", "SI1 1S", 1.5e15f},
        {"SI1 1S15000000", "SI1 1S", 1.5f},
        {"SI1 1S           1.5E15 comment past column 23", "SI1 1S", 1.5e15f},
    };
    static const recio::format level_record("(A6,E17.7)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        memory_source source({c.record});
        std::array<char, 6> label{};
        // Starts away from 0, so the rows expecting 0 prove that a blank field really stores a
        // zero.
        float value = -1.0f;
        recio::read_formatted(source, level_record, {label, value});
        EXPECT_EQ(std::string(label.data(), 6), c.label);
        EXPECT_EQ(bits(value), bits(c.value));
    }
}

TEST(ControlRecords, LineRecords) {
    struct case_t {
        std::string record;
        std::string low;
        std::string up;
        float wavelength;
    };
    // The wavelength field is columns 17 to 26. "12065" without a point is scaled to 12.065. In
    // "1206,5" the comma ends the field, leaving 1206 x 10^-3 = 1.206, and the 5 stays unread as
    // no item is left for it.
    const case_t cases[] = {
        {"  SI2 3P  SI2 4S  1206.500", "SI2 3P", "SI2 4S", 1206.5f},
        {"  SI2 3P  SI2 4S     12065", "SI2 3P", "SI2 4S", 12.065f},
        {"  SI2 3P  SI2 4S  1206,5", "SI2 3P", "SI2 4S", 1.206f},  // a decimal comma
        {"", "      ", "      ", 0.0f},
    };
    // The repeated group covers 2 x (2 + 6) = 16 columns and fills both labels before the number.
    static const recio::format line_record("(2(2X,A6),F10.3)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        memory_source source({c.record});
        std::array<char, 6> low{}, up{};
        float wavelength = -1.0f;
        recio::read_formatted(source, line_record, {low, up, wavelength});
        EXPECT_EQ(std::string(low.data(), 6), c.low);
        EXPECT_EQ(std::string(up.data(), 6), c.up);
        EXPECT_EQ(bits(wavelength), bits(c.wavelength));
    }
}

// Field positions move with the commas and not with the declared widths: "12" ends at the first
// comma and gives 12 x 10^-3 = 0.012, the second field starts right after it at "3.5", and I3 gets
// "7".
TEST(FixedInput, CommaEndsTheFieldAndTheNextStartsAfterIt) {
    const recio::format fmt("(F10.3,F10.3,I3)");
    memory_source source({"12,3.5,7"});
    float a = 0, b = 0;
    std::int32_t c = 0;
    recio::read_formatted(source, fmt, {a, b, c});
    EXPECT_EQ(bits(a), bits(0.012f));
    EXPECT_EQ(bits(b), bits(3.5f));
    EXPECT_EQ(c, 7);
}

TEST(FixedInput, EachStatementTakesItsOwnRecords) {
    static const recio::format file_name_record("(A100)");
    // The statements below take one, three and one record, five in all. A statement that took one
    // too many or too few would shift the names that follow it.
    memory_source source({"depart.dat", "model.dat", "pop.dat", "ions.dat", "none"});
    std::array<char, 100> first{}, second{}, third{}, fourth{}, end{};
    recio::read_formatted(source, file_name_record, {first});
    // One statement of three items: the format starts over for each.
    recio::read_formatted(source, file_name_record, {second, third, fourth});
    recio::read_formatted(source, file_name_record, {end});
    EXPECT_EQ(std::string(first.data(), 10), "depart.dat");
    EXPECT_EQ(std::string(second.data(), 9), "model.dat");
    EXPECT_EQ(std::string(third.data(), 7), "pop.dat");
    EXPECT_EQ(std::string(fourth.data(), 8), "ions.dat");
    EXPECT_EQ(std::string(end.data(), 4), "none");
    EXPECT_EQ(source.taken(), 5u);
}

// The first pass reads 12, 3 and 4 and drops the 9. Later passes repeat just 2(1X,I1), giving 5
// and 6, then 7. Going back to I2 would also read 5 and 6 from the second record, but the sixth
// item would then be 0 from its blank end and a third record would not be taken.
TEST(FixedInput, ReversionGoesBackToTheLastOutermostGroup) {
    const recio::format fmt("(I2,2(1X,I1))");
    memory_source source({"12 3 4 9", " 5 6", " 7"});
    std::array<std::int32_t, 6> v{};
    recio::read_formatted(source, fmt, {v[0], v[1], v[2], v[3], v[4], v[5]});
    EXPECT_EQ(v, (std::array<std::int32_t, 6>{12, 3, 4, 5, 6, 7}));
    EXPECT_EQ(source.taken(), 3u);
}

// The outer group runs twice, and each run reads one digit and then two, so six items use up
// "123456". The slash then moves to the next record before I2 reads 78.
TEST(FixedInput, NestedGroupsAndRecordEnds) {
    const recio::format fmt("(2(I1,2(I1)),/,I2)");
    memory_source source({"123456", "78"});
    std::array<std::int32_t, 7> v{};
    recio::read_formatted(source, fmt, {v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
    EXPECT_EQ(v, (std::array<std::int32_t, 7>{1, 2, 3, 4, 5, 6, 78}));
}

TEST(FixedInput, EndOfFileIs24) {
    static const recio::format file_name_record("(A100)");
    memory_source source({"one", "two"});
    std::array<char, 100> a{}, b{}, c{};
    // The third item needs a third record, which does not exist. The items before it have been
    // stored by then, as the check on b shows.
    EXPECT_EQ(failure_of([&] { recio::read_formatted(source, file_name_record, {a, b, c}); }), 24);
    EXPECT_EQ(std::string(b.data(), 3), "two");
    // A source without records is end of file at the first read, unlike an empty record, which
    // reads as blanks and gives 0.
    memory_source empty({});
    std::int32_t n = 0;
    const recio::format integer("(I5)");
    EXPECT_EQ(failure_of([&] { recio::read_formatted(empty, integer, {n}); }), 24);
}

// ---------------------------------------------------------------------------
// Through the unit table: the failure stop's diagnostic names the unit and file.

class UnitTableInput : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X characters in place; directory_ is
        // set from the changed text.
        char name[] = "/tmp/depconv-input-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        directory_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }
    // Writes the same file name on each call and so replaces the content of the previous case. The
    // temporary stream is closed at the end of its statement, which puts the content on disk
    // before the caller opens the path.
    std::string write_file(const std::string& content) {
        const std::string path = (directory_ / "control.inp").string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::filesystem::path directory_;
};

TEST_F(UnitTableInput, FailuresPrintTheirDiagnosticAndStop) {
    // The item list differs in type from case to case and cannot be stored in the table, so the
    // table names a kind and the switch below builds the list.
    enum class items_kind { integer, real, label, label_and_integer };
    struct case_t {
        const char* format;
        std::string content;
        items_kind items;
        int status;
        const char* message;
    };
    // The empty content is a file with no record at all, hence 24. The last row has a valid
    // integer text, so its 61 comes from the character item.
    const case_t cases[] = {
        {"(I5)", "  1.0\n", items_kind::integer, 64, "input conversion error"},
        {"(F10.3)", "1.5E2X\n", items_kind::real, 64, "input conversion error"},
        {"(A5,I5)", "", items_kind::label_and_integer, 24, "end-of-file during read"},
        {"(I5)", "  12\n", items_kind::label, 61, "format/variable-type mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string path = write_file(c.content);
        // A new table for each case, so unit 1 can be opened again on the rewritten file.
        recio::unit_table units(test_support::switched_options());
        units.open_unit(1, path, recio::open_status::old);
        const recio::format fmt(c.format);
        std::int32_t integer = 0;
        float real = 0;
        std::array<char, 6> label{};
        // Must exist before the statement runs, as the diagnostic is written to stderr during the
        // read.
        test_support::stderr_capture captured;
        const int status = failure_of([&] {
            switch (c.items) {
                case items_kind::integer: recio::read_formatted(units, 1, fmt, {integer}); break;
                case items_kind::real: recio::read_formatted(units, 1, fmt, {real}); break;
                case items_kind::label: recio::read_formatted(units, 1, fmt, {label}); break;
                case items_kind::label_and_integer: recio::read_formatted(units, 1, fmt, {label, integer}); break;
            }
        });
        // The status and the number inside the message are checked separately, so the two cannot
        // drift apart.
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(captured.text(),
                  "depconv: severe (" + std::to_string(c.status) + "): " + c.message + ", unit 1, file " + path + "\n");
    }
}

TEST_F(UnitTableInput, StatementsReadConsecutiveRecords) {
    // Three kinds of record end: a carriage return with a line feed, a line feed alone, and the
    // end of the file. The last field taken from the first record ends at column 15, ahead of the
    // carriage return.
    const std::string path = write_file("   Si    1   15\r\nSI2 3P 0.3987654E+16\nlast");
    recio::unit_table units(test_support::switched_options());
    units.open_unit(1, path, recio::open_status::old);
    // The count of 1 stops this statement after ion[0], so the next statement begins at the second
    // record.
    atom_record_items items;
    static const recio::format atom_record("(A5,5I5)");
    static const recio::format level_record("(A6,E17.7)");
    static const recio::format file_name_record("(A100)");
    recio::read_formatted(units, 1, atom_record, items);
    std::array<char, 6> label{};
    float value = 0;
    recio::read_formatted(units, 1, level_record, {label, value});
    std::array<char, 100> name{};
    recio::read_formatted(units, 1, file_name_record, {name});
    EXPECT_EQ(items.ion[0], 15);
    EXPECT_EQ(bits(value), bits(3.987654e15f));
    // The fifth character shows that the unterminated last record is still read and is padded with
    // blanks.
    EXPECT_EQ(std::string(name.data(), 5), "last ");
}

}  // namespace
