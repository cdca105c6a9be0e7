// Fixed-field output: every field rule on tables of cases, the statement
// rules on a record list, and the path through a real unit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "recio/formats/format.hpp"
#include "recio/units/items.hpp"
#include "recio/formats/output_editing.hpp"
#include "recio/formats/output_records.hpp"
#include "recio/units/units.hpp"
#include "run/fp_mode.hpp"
#include "support/platform.hpp"
#include "support/accelerator_switch.hpp"

// Counting allocator of this program: every operator new bumps the count, so
// a stretch of code can be shown to allocate nothing.
namespace {
// Only differences between two reads mean anything, because the test framework and the standard
// containers bump the count as well. Relaxed ordering is enough for a plain tally that guards no
// other data.
std::atomic<long> allocation_count{0};
}
// Kept out of line, so that the compiler does not pair the malloc inside with
// the deletes it sees.
[[gnu::noinline]] void* operator new(std::size_t size) {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the next line would take for exhausted memory, so a request
    // for zero bytes asks for one. A replaced operator new must not return null; it throws
    // instead.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation is counted once and not twice.
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
// Replacing operator new means replacing delete too: the memory comes from malloc and has to go
// back through free, which accepts null.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms must be replaced along with the plain ones, since the compiler may call either;
// free needs no size, so it is ignored.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using recio::out_item;

// Gives the tests values by exact bit pattern, such as subnormals, the neighbour one ulp above a
// tie, or a particular NaN, where a decimal literal would be hard to read or impossible.
float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
const float infinity = std::numeric_limits<float>::infinity();
const float quiet_nan = std::numeric_limits<float>::quiet_NaN();

// The rendering does not depend on the processor's modes; every test runs
// with flush-to-zero and denormals-are-zero on, as the program does.
class fp_mode_environment : public ::testing::Environment {
public:
    void SetUp() override { run::set_flush_to_zero_mode(); }
};
// The initializer does the work: it registers the environment before main runs the tests. The
// framework takes ownership of the object, so nothing here deletes it.
const auto* const fp_mode = ::testing::AddGlobalTestEnvironment(new fp_mode_environment);

// Goes through the real format parser, so a table row can say "F10.3" instead of spelling out a
// descriptor. The field is returned by value because fmt, which holds the node, dies here.
recio::field_descriptor descriptor_of(const std::string& notation) {
    recio::format fmt("(" + notation + ")");
    return fmt.nodes().at(0).field;
}

struct rendered {
    std::string text;
    bool overflowed;
};

// Renders one item into a buffer of exactly the field's width and returns the text with the
// overflow flag, so both can be checked separately.
rendered render(const std::string& notation, const out_item& item) {
    const auto descriptor = descriptor_of(notation);
    // The '?' fill makes any column that render_field leaves unwritten show up in the comparison;
    // blanks would hide a missing pad.
    std::string text(static_cast<std::size_t>(descriptor.width), '?');
    const bool overflowed = recio::render_field(descriptor, item, text.data());
    return {text, overflowed};
}

// The flag is stated apart from the text because asterisks alone do not prove an overflow: E1.1 of
// a NaN gives "*" with the flag false. Rows that omit it expect false.
struct field_case {
    const char* field;
    out_item item;
    std::string expected;
    bool overflowed = false;
};

// Uses EXPECT and not ASSERT, so one failing row does not hide the rows after it.
void check_cases(const std::vector<field_case>& cases) {
    for (const auto& c : cases) {
        const auto result = render(c.field, c.item);
        // The failure message shows the item's raw bits, since a negative zero, a subnormal or a
        // NaN is hard to identify from a decimal print.
        EXPECT_EQ(result.text, c.expected)
            << c.field << " of bits " << std::hex << std::bit_cast<std::uint32_t>(c.item.real);
        EXPECT_EQ(result.overflowed, c.overflowed) << c.field << " giving " << c.expected;
    }
}

const std::string stars10(10, '*'), stars13(13, '*'), stars15(15, '*');

// Numbers are right-justified and a minus takes a column of its own, so I2 holds 99 but not -10.
// The smallest 32-bit integer needs 11 columns, and its magnitude does not fit in the same signed
// type, which makes it the case to keep when changing the digit loop.
TEST(IntegerField, WorkedAndEdgeCases) {
    check_cases({
        {"I2", 5, " 5"},
        {"I2", 0, " 0"},
        {"I2", 99, "99"},
        {"I2", 100, "**", true},
        {"I2", -9, "-9"},
        {"I2", -10, "**", true},
        {"I3", 7, "  7"},
        {"I3", -12, "-12"},
        {"I4", 3, "   3"},
        {"I5", -5, "   -5"},
        {"I8", 42, "      42"},
        {"I8", std::numeric_limits<std::int32_t>::min(), "********", true},
        {"I11", std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {"I10", std::numeric_limits<std::int32_t>::max(), "2147483647"},
        {"I1", 0, "0"},
        {"I1", -1, "*", true},
    });
}

// Digits come from the exact value of the float, not from the literal: 12345.678f is really
// 12345.677734375, hence 12345.6777, which fills all ten columns and leaves none for a minus.
// Likewise 1.0e12f prints 999999995904 and its point in 13 columns, while 1.0e13f would need 14.
TEST(FixedField, WorkedFields) {
    check_cases({
        {"F10.3", 1206.5f, "  1206.500"},       {"F10.3", 0.0625f, "     0.062"},
        {"F10.4", -1.4437f, "   -1.4437"},      {"F10.4", 0.5f, "    0.5000"},
        {"F10.4", -0.00001f, "   -0.0000"},     {"F10.4", -0.0f, "    0.0000"},
        {"F10.4", 12345.678f, "12345.6777"},    {"F10.4", -12345.678f, stars10, true},
        {"F10.4", -infinity, " -Infinity"},     {"F10.4", quiet_nan, "       NaN"},
        {"F11.3", 1206.5f, "   1206.500"},      {"F13.0", 2500000.0f, "     2500000."},
        {"F13.0", 1234567.5f, "     1234568."}, {"F13.0", 2.5f, "           2."},
        {"F13.0", -0.5f, "          -0."},      {"F13.0", 1.0e12f, "999999995904."},
        {"F13.0", 1.0e13f, stars13, true},      {"F13.0", infinity, "     Infinity"},
        {"F13.5", -3.25f, "     -3.25000"},     {"F15.5", 19.5f, "       19.50000"},
        {"F15.5", 0.0f, "        0.00000"},
    });
}

// The tie inputs are exactly representable, so these are true ties: 0.1875 at three decimals is
// 187.5 thousandths and goes to 188, while 0.03125 at four is 312.5 and goes to 312. The last row,
// one ulp above a tie, fails if an intermediate rounding drops the low bits.
TEST(FixedField, HalfwayCasesGoToEven) {
    check_cases({
        {"F13.0", 0.5f, "           0."},
        {"F13.0", 1.5f, "           2."},
        {"F13.0", 2.5f, "           2."},
        {"F13.0", 3.5f, "           4."},
        {"F10.3", 0.1875f, "     0.188"},
        {"F10.4", 0.03125f, "    0.0312"},
        {"F13.0", 1234568.5f, "     1234568."},
        // Just above a tie rounds up: 0.0625 + 1 ulp.
        {"F10.3", from_bits(0x3D800001), "     0.063"},
    });
}

// A negative normal number keeps its minus even when every digit rounds to zero; a negative zero
// or subnormal loses it if its printed digits are all zero. The patterns 0x807FFFFF and 0x80800000
// are adjacent floats on the two sides of that rule. The sign must be settled before the width
// check: ".0000" fits F5.4, "-.0000" does not.
TEST(FixedField, SignOfZeroAndSubnormalResults) {
    check_cases({
        {"F10.4", -0.00001f, "   -0.0000"},
        {"F10.4", -0.00006f, "   -0.0001"},
        {"F10.4", 0.00004f, "    0.0000"},
        {"F10.4", -0.0f, "    0.0000"},
        {"F10.4", from_bits(0x80000005), "    0.0000"},  // negative subnormal
        {"F10.4", from_bits(0x807FFFFF), "    0.0000"},  // largest negative subnormal
        {"F13.0", from_bits(0x80000001), "           0."},
        {"F13.0", -0.0f, "           0."},
        // A negative subnormal whose digits are not all zero keeps its sign.
        {"F60.50", from_bits(0x80000001), "       -0.00000000000000000000000000000000000000000000140130"},
        // The smallest normal rounds to zero but is normal: the sign stays.
        {"F10.4", from_bits(0x80800000), "   -0.0000"},
        // Without a sign, a negative zero or subnormal fits where the minus
        // would not.
        {"F5.4", -0.0f, ".0000"},
        {"F5.4", from_bits(0x80000005), ".0000"},
        {"F5.4", from_bits(0x80800000), "*****", true},
        {"F21.20", from_bits(0x80470000), ".00000000000000000000"},
        {"F2.1", from_bits(0x807FFFFF), ".0"},
    });
}

TEST(FixedField, FieldCapacity) {
    check_cases({
        {"F13.0", 1.0e6f, "     1000000."},
        {"F13.0", 1000000.1f, "     1000000."},
        {"F13.0", -1.0e11f, "-99999997952."},
        {"F13.0", -1.0e12f, stars13, true},
        {"F15.5", 1.0e9f, stars15, true},
        {"F15.5", 123456789.0f, "123456792.00000"},
        // Rounding that adds an integer digit: 9999999.5 (exact) to 10000000.
        {"F9.0", 9999999.5f, "10000000."},
        {"F8.0", 9999999.5f, "********", true},
        {"F13.5", 9999999.0f, "9999999.00000"},
        {"F13.5", 99999999.0f, stars13, true},
        {"F13.5", 999999.9f, " 999999.87500"},
        {"F13.5", from_bits(0x7F7FFFFF), stars13, true},
        {"F13.5", -from_bits(0x7F7FFFFF), stars13, true},
    });
}

// The zero before the point is optional when decimals follow, and is given up only if the field is
// one column short: -0.5 is "-0.5000" in F7.4 but "-.5000" in F6.4. With no decimals it is the
// only digit and has to stay, so "-0." overflows F2.0.
TEST(FixedField, NarrowFieldsAndTheLeadingZero) {
    check_cases({
        {"F5.4", 0.5f, ".5000"},
        {"F6.4", -0.5f, "-.5000"},
        {"F7.4", -0.5f, "-0.5000"},
        {"F6.4", -0.00001f, "-.0000"},
        {"F6.4", 0.5f, "0.5000"},
        {"F4.4", 0.5f, "****", true},
        {"F2.0", 0.0f, "0."},
        {"F2.0", -0.3f, "**", true},  // "-0." keeps its "0"
        {"F3.0", -0.3f, "-0."},
        {"F2.1", 0.04f, ".0"},
        {"F1.0", 0.0f, "*", true},
        // A field of width 1 is always an overflow, special values included.
        {"F1.0", quiet_nan, "*", true},
        {"F1.3", infinity, "*", true},
    });
}

// Every decimal asked for has to be a true digit of the binary value, so a conversion that stops
// at a fixed number of significant digits fails here. The largest float has 39 integer digits;
// with the point they leave five blanks in F45.0.
TEST(FixedField, WideDecimalsAreExact) {
    // The exact expansions: 2^-149 has 149 decimals, beyond them zeros.
    const std::string smallest =
        "0.00000000000000000000000000000000000000000000140129846432481707092372958328991613128026194187651577175706828388979108268586060148663818836212158203125";
    check_cases({
        {"F153.149", from_bits(0x00000001), "  " + smallest},
        {"F156.152", from_bits(0x00000001), "  " + smallest + "000"},
        {"F45.0", from_bits(0x7F7FFFFF), "     340282346638528859811704183484516925440."},
        {"F20.12", 0.1f, "      0.100000001490"},
    });
}

// The mantissa lies from 0.1 up to but not including 1, so 1.0 is 0.10000E+01. When rounding
// carries out of it, the exponent goes up by one: 9.999995f rounds to 0.10000E+02. Zero prints
// exponent +00 and no minus, even for negative zero.
TEST(ExponentField, WorkedFields) {
    check_cases({
        {"E13.5", 1.0f, "  0.10000E+01"},
        {"E13.5", -0.000123f, " -0.12300E-03"},
        {"E13.5", 0.0f, "  0.00000E+00"},
        {"E13.5", -0.0f, "  0.00000E+00"},
        {"E13.5", 123456.7f, "  0.12346E+06"},
        {"E13.5", 9.999995f, "  0.10000E+02"},
        {"E13.5", quiet_nan, "          NaN"},
        {"E13.5", -infinity, "    -Infinity"},
        {"E13.5", infinity, "     Infinity"},
        {"E17.7", 1.5e15f, "    0.1500000E+16"},
        {"E17.7", -0.005f, "   -0.5000000E-02"},
    });
}

TEST(ExponentField, EdgeCases) {
    check_cases({
        {"E13.5", from_bits(0x80000005), " -0.70065E-44"},
        {"E13.5", from_bits(0x00000001), "  0.14013E-44"},
        {"E13.5", from_bits(0x7F7FFFFF), "  0.34028E+39"},
        {"E13.5", 1.0e-10f, "  0.10000E-09"},
        {"E13.5", 0.98765f, "  0.98765E+00"},
        // Exact ties go to even: 1234565 and 1234575 at five digits.
        {"E13.5", 1234550.0f, "  0.12346E+07"},
        {"E13.5", 1234650.0f, "  0.12346E+07"},
        {"E13.5", 1234750.0f, "  0.12348E+07"},
        {"E13.5", 1234651.0f, "  0.12347E+07"},
        {"E13.5", 0.5f, "  0.50000E+00"},
        {"E13.5", 999995.0f, "  0.10000E+07"},  // tie, carries
        {"E13.5", 999985.0f, "  0.99998E+06"},  // tie, stays even
        {"E13.5", 10.0f, "  0.10000E+02"},
        {"E2.1", 1.0f, "**", true},
        {"E1.1", quiet_nan, "*"},
        {"E13.0", 1.0f, stars13, true},
        {"E13.0", 0.0f, stars13, true},
        {"E7.1", -0.5f, "-.5E+00"},
        {"E8.1", -0.5f, "-0.5E+00"},
        {"E6.1", -0.5f, "******", true},
    });
}

// Five digits, the point and the four exponent columns need ten. A minus makes eleven, and the
// optional leading zero appears only from the next column on, as in E12.5 of -1.5.
TEST(ExponentField, NarrowFields) {
    check_cases({
        {"E11.5", -1.5f, "-.15000E+01"},
        {"E10.5", 1.5f, ".15000E+01"},
        {"E10.5", -1.5f, stars10, true},
        {"E12.5", -1.5f, "-0.15000E+01"},
    });
}

// The largest subnormal has exactly 112 significant digits, which with "0." and "E-37" fill
// E118.112 completely. Asking for 120 digits must add eight zeros and change nothing before them.
TEST(ExponentField, WideDecimalsAreExact) {
    check_cases({
        {"E20.12", 0.1f, "  0.100000001490E+00"},
        {"E118.112", from_bits(0x007FFFFF),
         "0.1175494210692441075487029444849287348827052428745893333857174530571588870475618904265502351336181163787841796875E-37"},
        {"E126.120", from_bits(0x007FFFFF),
         "0.117549421069244107548702944484928734882705242874589333385717453057158887047561890426550235133618116378784179687500000000E-37"},
    });
}

// The long name is used where it fits, then the short one, then asterisks. Infinity needs 8
// columns and Inf 3; a minus adds one to each, so at width 8 the positive value is spelled out and
// the negative one becomes -Inf. NaN needs 3.
TEST(SpecialValues, ByWidth) {
    // A NaN with its sign bit set and a signalling NaN must both print as plain NaN, with neither
    // sign nor payload showing.
    const float minus_nan = from_bits(0xFFC00001);
    const float signalling_nan = from_bits(0x7F800001);
    for (const char kind : {'F', 'E'}) {
        // Builds notations such as "F9.2" or "E17.2", so one set of expectations serves both
        // kinds.
        const auto f = [kind](int width) {
            static std::string notation;
            notation = kind + std::to_string(width) + ".2";
            return notation;
        };
        for (int width : {9, 10, 17}) {
            // A row of blanks as wide as the field. Dropping as many as the name has letters
            // leaves the padding: at width 10, substr(8) is two blanks, followed by Infinity.
            const auto at = std::string(static_cast<std::size_t>(width), ' ');
            EXPECT_EQ(render(f(width), infinity).text, at.substr(8) + "Infinity");
            EXPECT_EQ(render(f(width), -infinity).text, at.substr(9) + "-Infinity");
            EXPECT_EQ(render(f(width), quiet_nan).text, at.substr(3) + "NaN");
            EXPECT_EQ(render(f(width), minus_nan).text, at.substr(3) + "NaN");
            EXPECT_EQ(render(f(width), signalling_nan).text, at.substr(3) + "NaN");
        }
        EXPECT_EQ(render(f(8), infinity).text, "Infinity");
        EXPECT_EQ(render(f(8), -infinity).text, "    -Inf");
        EXPECT_EQ(render(f(8), quiet_nan).text, "     NaN");
        for (int width = 4; width <= 7; ++width) {
            const auto at = std::string(static_cast<std::size_t>(width), ' ');
            EXPECT_EQ(render(f(width), infinity).text, at.substr(3) + "Inf");
            EXPECT_EQ(render(f(width), -infinity).text, at.substr(4) + "-Inf");
            EXPECT_EQ(render(f(width), minus_nan).text, at.substr(3) + "NaN");
        }
        EXPECT_EQ(render(f(3), infinity).text, "Inf");
        EXPECT_EQ(render(f(3), -infinity).text, "***");
        EXPECT_EQ(render(f(3), quiet_nan).text, "NaN");
        EXPECT_EQ(render(f(2), infinity).text, "**");
        EXPECT_EQ(render(f(2), quiet_nan).text, "**");
        // None of these asterisks counts as an overflow ...
        for (int width = 2; width <= 10; ++width)
            for (float v : {infinity, -infinity, quiet_nan}) EXPECT_FALSE(render(f(width), v).overflowed) << f(width);
        // ... except the F field of width 1.
        EXPECT_EQ(render(f(1), infinity).overflowed, kind == 'F');
        // The text is the same for both kinds at width 1; only the overflow flag differs.
        EXPECT_EQ(render(f(1), infinity).text, "*");
    }
    // E with no significant digit still shows the special values.
    EXPECT_EQ(render("E13.0", quiet_nan).text, "          NaN");
}

// A short item is padded on the left, and a long one keeps its leftmost characters: "abcdef" in A3
// is "abc". Cutting is not an overflow, and an empty item gives blanks.
TEST(CharacterField, WorkedFields) {
    check_cases({
        {"A2", "Si", "Si"},
        {"A5", "Si", "   Si"},
        {"A6", "SI2 3P", "SI2 3P"},
        {"A3", "abcdef", "abc"},
        {"A1", "", " "},
    });
}

// Items are not converted between kinds: even an integer under F10.4 is refused with a
// logic_error.
TEST(RenderField, AnItemOfAnotherKindIsAProgrammingError) {
    EXPECT_THROW(render("I5", 1.0f), std::logic_error);
    EXPECT_THROW(render("I5", "ab"), std::logic_error);
    EXPECT_THROW(render("F10.4", 3), std::logic_error);
    EXPECT_THROW(render("E13.5", "ab"), std::logic_error);
    EXPECT_THROW(render("A2", 3), std::logic_error);
    EXPECT_THROW(render("A2", 1.0f), std::logic_error);
}

// ---------------------------------------------------------------- records

class record_list final : public recio::output_record_sink {
public:
    // The view owns nothing, so the text is copied; the records then stay valid after build has
    // destroyed its buffer.
    void put_record(std::string_view text) override { records.emplace_back(text); }
    std::vector<std::string> records;
};

struct built {
    std::vector<std::string> records;
    bool overflowed;
};

// Runs one whole statement into memory. Unlike render, it expects the notation with its own
// parentheses.
built build(const std::string& notation, std::vector<out_item> items) {
    recio::format fmt(notation);
    record_list sink;
    std::string buffer;
    const bool overflowed = recio::build_output_records(fmt, items, buffer, sink);
    return {sink.records, overflowed};
}

// The flag belongs to the whole statement and not to a record: it is true if at least one field
// overflowed.
struct record_case {
    std::string format;
    std::vector<out_item> items;
    std::vector<std::string> records;
    bool overflowed = false;
};

// An advance only moves the position, and its blanks appear when something is placed behind them.
// With the single item 1, (I2,3X,I2) therefore yields " 1", but (I2,3X,'x',I2,'y') yields " 1
// x": the x is placed, the second I2 finds no item, and the y is not reached.
TEST(Records, WorkedRecordsAndStatementRules) {
    const std::vector<record_case> cases = {
        {"(A5,5I5)", {"Si", 3, 4}, {"   Si    3    4"}},
        {"(A6,E17.7)", {"SI3 1S", 1.5e15f}, {"SI3 1S    0.1500000E+16"}},
        {"(2(2X,A6),F10.3)", {"SI2 3P", "SI2 4S", 1206.5f}, {"  SI2 3P  SI2 4S  1206.500"}},
        {"('RBB=',I3,I5,F11.3,'  1.0')", {3, 17, 1206.5f}, {"RBB=  3   17   1206.500  1.0"}},
        {"('LEVEL=',A6,I8,F15.5,I4)", {"SI2 3P", 12, 19.5f, 2}, {"LEVEL=SI2 3P      12       19.50000   2"}},
        {"(E13.5,F13.5)", {0.98765f, -3.25f}, {"  0.98765E+00     -3.25000"}},
        {"(F13.0,F13.5)", {2500000.0f, 1.5f}, {"     2500000.      1.50000"}},
        {"(7F10.4)",
         {-3.25f, -1.4437f, 0.5f, -infinity, 12.699f, 10.1139f, 1.0f},
         {"   -3.2500   -1.4437    0.5000 -Infinity   12.6990   10.1139    1.0000"}},
        {"('ATOM=',A2,/,'NDEPTH=',I2)", {"Si", 100}, {"ATOM=Si", "NDEPTH=**"}, true},
        // Literals with no / between them are one record; trailing blanks stay.
        {"('% Output Time: ')", {}, {"% Output Time: "}},
        {"('" + std::string(54, 'a') + "','" + std::string(31, 'b') + "')",
         {},
         {std::string(54, 'a') + std::string(31, 'b')}},
        // The statement stops at the first field without an item, after the
        // literals and advances before it, which do not extend the record
        // beyond what was placed.
        {"(I2,3X,'x',I2,'y')", {1}, {" 1   x"}},
        {"(I2,3X,I2)", {1}, {" 1"}},
        {"('a',I2)", {}, {"a"}},
        {"(I2)", {}, {""}},
        // An advance at the end adds nothing; one in between leaves blanks.
        {"(I2,4X)", {7}, {" 7"}},
        {"(3X,'z')", {}, {"   z"}},
        {"(2X)", {}, {""}},
        // Record ends: empty records count, the last is written even empty.
        {"('a',/)", {}, {"a", ""}},
        {"(/,/,'b')", {}, {"", "", "b"}},
        {"(I1,/,I1)", {1}, {"1", ""}},
        {"(I1/I1//'c')", {1, 2}, {"1", "2", "", "c"}},
        // Two overflows, one statement.
        {"(I1,/,I1)", {10, 20}, {"*", "*"}, true},
        // A field's trailing blanks stay (A6 of a shorter item is
        // right-justified; the item's own trailing blanks stay).
        {"(A6)", {"ab  "}, {"  ab  "}},
    };
    for (const auto& c : cases) {
        const auto result = build(c.format, c.items);
        EXPECT_EQ(result.records, c.records) << c.format;
        EXPECT_EQ(result.overflowed, c.overflowed) << c.format;
    }
}

// Items left over at the end of the format start a new record at the last outermost group. In the
// 'h' case the first pass uses four items, and the second starts at 2(' g',I1) without the h and
// uses three. The third places " g8" and one more " g" before its I1 finds no item.
TEST(Records, ReversionToTheLastOutermostGroup) {
    const std::vector<record_case> cases = {
        // No group: from the first item.
        {"(I2)", {1, 2, 3}, {" 1", " 2", " 3"}},
        {"('v',I2,I2)", {1, 2, 3}, {"v 1 2", "v 3"}},
        // The last outermost group, its count afresh, then the rest of the format.
        {"('h',I1,2(' g',I1),' t',I1)", {1, 2, 3, 4, 5, 6, 7, 8}, {"h1 g2 g3 t4", " g5 g6 t7", " g8 g"}},
        {"(I1,2(I1),3('(',I1,')'))", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {"123(4)(5)(6)", "(7)(8)(9)"}},
        // The last group at the outermost level, not one nested in it.
        {"(I1,2('[',I1,2(I1),']'))", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {"1[234][567]", "[89*][*"}, true},
        // A / inside the reverted part still ends records; the end of the
        // format after it ends one more, empty.
        {"(I1,('x',I1,/))", {1, 2, 3}, {"1x2", "", "x3", ""}},
    };
    for (const auto& c : cases) {
        const auto result = build(c.format, c.items);
        EXPECT_EQ(result.records, c.records) << c.format;
        EXPECT_EQ(result.overflowed, c.overflowed) << c.format;
    }
}

// The first two formats would otherwise never finish: the part repeated for the leftover item,
// 'abc' or 2('g'), has no field to consume it. The third pairs an integer with an F field.
TEST(Records, FormatsThatCannotServeTheItemsAreProgrammingErrors) {
    EXPECT_THROW(build("('abc')", {1}), std::logic_error);
    EXPECT_THROW(build("(I1,2('g'))", {1, 2}), std::logic_error);
    EXPECT_THROW(build("(I2,F10.3)", {1, 2}), std::logic_error);
}

// Guards against a fixed record size: the first record is 1002 characters long, and the second is
// a single field of 300 columns.
TEST(Records, LongRecordsAndWideAdvances) {
    const auto result = build("(I1,1000X,I1)", {1, 2});
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0], "1" + std::string(1000, ' ') + "2");
    const auto wide = build("(F300.2)", {1.5f});
    EXPECT_EQ(wide.records.at(0), std::string(296, ' ') + "1.50");
}

// ------------------------------------------------------- through a unit

// Redirects standard error into a pipe for the life of the fixture, so that
// a unit opened on the same pipe shows records and diagnostics in the order
// they were written.
class unit_on_error_pipe : public ::testing::Test {
protected:
    // The original standard error is duplicated before descriptor 2 is replaced; in the other
    // order it would be lost and TearDown could not restore it.
    void SetUp() override {
        ASSERT_EQ(::pipe(pipe_), 0);
        saved_error_ = ::dup(2);
        ASSERT_EQ(::dup2(pipe_[1], 2), 2);
    }
    void TearDown() override {
        ::dup2(saved_error_, 2);
        ::close(saved_error_);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    std::string pipe_path() const { return test_support::descriptor_path(pipe_[1]); }
    // Returns what the pipe holds now and leaves it empty. The pipe has a finite capacity and is
    // read by the same thread that writes it, so a test must drain before its output could fill
    // it, or a write would block for good.
    std::string drain() {
        ::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
        // The string allocates as it grows, so drain must stay outside a stretch whose allocations
        // are being counted.
        std::string all;
        char block[4096];
        // The write ends are still open, so a blocking read would wait forever once the pipe is
        // empty. In non-blocking mode it returns -1 there, which ends the loop.
        for (ssize_t n; (n = ::read(pipe_[0], block, sizeof block)) > 0;)
            all.append(block, static_cast<std::size_t>(n));
        return all;
    }
    // Index 0 is the read end and index 1 the write end, as pipe() fills them.
    int pipe_[2] = {-1, -1};
    int saved_error_ = -1;
};

TEST_F(unit_on_error_pipe, OverflowIsReportedOnceAfterTheStatementsRecords) {
    recio::unit_table units(test_support::switched_options());
    units.open_unit(12, pipe_path(), recio::open_status::unknown);
    static const recio::format atom_records{"('ATOM=',A2,/,'NDEPTH=',I2,/,'X=',I2)"};
    // Two of the three fields overflow here, yet one message is expected, placed after all three
    // records and before those of the next statement.
    recio::write_formatted(units, 12, atom_records, {"Si", 100, 100});
    recio::write_formatted(units, 12, atom_records, {"Si", 2, 3});
    // Copied into a string of its own while the unit is still open, because the expected message
    // is put together after the close.
    const std::string file_part = std::string(units.file_name(12));
    units.close_unit(12);
    EXPECT_EQ(drain(),
              "ATOM=Si\nNDEPTH=**\nX=**\n"
              "depconv: error (63): output conversion error, unit 12, file " +
                  file_part + "\nATOM=Si\nNDEPTH= 2\nX= 3\n");
}

// Warms up, empties the pipe, then compares the allocation count around further statements and
// direct renderings. The formats are parsed beforehand, so that parsing is not counted.
TEST_F(unit_on_error_pipe, SteadyStateStatementsDoNotAllocate) {
    recio::unit_table units(test_support::switched_options());
    units.open_unit(12, pipe_path(), recio::open_status::unknown);
    static const recio::format depth_record{"(E13.5,F13.5)"};
    static const recio::format level_record{"('LEVEL=',A6,I8,F15.5,I4)"};
    static const recio::format ion_record{"(7F10.4)"};
    const auto statements = [&](int rounds) {
        for (int k = 0; k < rounds; ++k) {
            recio::write_formatted(units, 12, depth_record, {0.98765f * static_cast<float>(k), -3.25f});
            recio::write_formatted(units, 12, level_record, {"SI2 3P", k, 19.5f, 2});
            recio::write_formatted(units, 12, ion_record,
                                   {-3.0f, -infinity, 12.699f, 10.1139f, quiet_nan, 1.0e-3f, 3.5f});
        }
    };
    statements(2);  // the scratch record grows to the longest record here
    // Discards the two warm-up rounds, so that the size checked at the end covers the five
    // measured ones alone.
    drain();
    // Set up before the first count is read, so that the buffer cannot add to the difference; its
    // 13 characters match the width of e13.
    std::string field(13, ' ');
    const recio::field_descriptor e13{'E', 13, 5};
    const long before = allocation_count.load();
    statements(5);
    // Covers values from zero to about 1.1e-4, calling the renderer directly without a unit or a
    // record around it.
    for (int k = 0; k < 1000; ++k) recio::render_field(e13, static_cast<float>(k) * 1.1e-7f, field.data());
    // Read before the unit is closed and before the final drain, since both may allocate.
    const long after = allocation_count.load();
    units.close_unit(12);
    EXPECT_EQ(after - before, 0);
    // Each round writes three records with their newlines: 13 + 13 + 1 = 27, 6 + 6 + 8 + 15 + 4 +
    // 1 = 40, and 7 * 10 + 1 = 71 characters. An overflow message would upset the total, and so
    // would warm-up output that had not reached the pipe before the earlier drain.
    EXPECT_EQ(drain().size(), 5u * (27 + 40 + 71));
}

}  // namespace
