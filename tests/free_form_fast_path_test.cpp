// The one-pass path for short plain decimals of real items against the
// general scanner and conversion: the same records read both ways must give
// the same items (bit for bit), the same failure and the same number of
// records taken. Every tricky value text is read in several surroundings
// that show where the value ended (what the next item gets), what it left as
// the last consumed character (a comma right after it is no null value) and
// how it meets the end of its record. Runs with flush-to-zero and
// denormals-are-zero on, as the program does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <array>
#include <cstdlib>
#include <bit>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "recio/free_form/free_form.hpp"
#include "recio/free_form/free_form_paths.hpp"
#include "run/fp_mode.hpp"
#include "support/flush_to_zero.hpp"
#include "support/memory_records.hpp"
#include "support/patterned_records.hpp"
#include "support/stderr_capture.hpp"

namespace {

using test_support::failure_of;
using test_support::memory_source;

// What one statement made of its records.
struct statement_result {
    int failure = 0;
    std::size_t records_taken = 0;
    std::array<std::uint32_t, 12> item_bits{};  // reals by their bits, integers as they are

    bool operator==(const statement_result&) const = default;
};

// kinds: 'r' real, 'i' integer, one letter per item (at most 12). Every item
// starts from a value no record holds, so "left unchanged" shows.
template <class Read>
statement_result read_with(Read read, const std::vector<std::string>& records, const std::string& kinds) {
    std::array<float, 12> reals;
    std::array<std::int32_t, 12> integers;
    reals.fill(-4242.5f);
    integers.fill(-4242);
    std::vector<recio::in_item> items;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        if (kinds[k] == 'i') items.emplace_back(integers[k]);
        else items.emplace_back(reals[k]);
    }
    memory_source source(records);
    statement_result result;
    result.failure = failure_of([&] { read(source, std::span<const recio::in_item>(items)); });
    result.records_taken = source.taken();
    for (std::size_t k = 0; k < kinds.size(); ++k)
        result.item_bits[k] =
            kinds[k] == 'i' ? static_cast<std::uint32_t>(integers[k]) : std::bit_cast<std::uint32_t>(reals[k]);
    return result;
}

void read_free_product(recio::record_source& source, std::span<const recio::in_item> items) {
    recio::read_free(source, items);
}

std::string describe(const std::vector<std::string>& records, const std::string& kinds) {
    std::string text;
    for (const std::string& r : records) {
        text += '[';
        for (char c : r) {
            if (c == '\t') text += "\\t";
            else if (c == '\r') text += "\\r";
            else if (c == '\n') text += "\\n";
            else text += c;
        }
        text += ']';
    }
    return text + " into " + kinds;
}

// True when both paths agree; a disagreement is reported with its records.
bool paths_agree(const std::vector<std::string>& records, const std::string& kinds) {
    const statement_result fast = read_with(read_free_product, records, kinds);
    const statement_result general = read_with(recio::read_free_general_path, records, kinds);
    if (fast == general) return true;
    ADD_FAILURE() << describe(records, kinds) << ": failure " << fast.failure << " against " << general.failure
                  << ", records " << fast.records_taken << " against " << general.records_taken << ", items "
                  << std::hex << fast.item_bits[0] << ' ' << fast.item_bits[1] << ' ' << fast.item_bits[2]
                  << " against " << general.item_bits[0] << ' ' << general.item_bits[1] << ' ' << general.item_bits[2];
    return false;
}

// The surroundings a value text is read in.
void check_in_every_surrounding(const std::string& v) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> statements = {
        {{v}, "r"},
        {{v}, "rr"},  // the value at the very end of its record
        {{v}, "ri"},
        {{v, "7 8"}, "rrr"},  // the next value on the next record
        {{"   " + v + "   "}, "r"},
        {{"", "  ", "\t" + v, "5"}, "rr"},  // empty and blank records before it
        {{v + " 7 8"}, "rrr"},
        {{v + ",7,8"}, "rrr"},
        {{v + ",,8"}, "rrr"},  // the comma after it ends it; the next is a null
        {{v + " , ,8"}, "rrr"},
        {{v + ",", ",8"}, "rrr"},
        {{v + "/ 7"}, "rr"},
        {{v + " / 7"}, "rr"},
        {{v + "\t7"}, "rr"},
        {{v + "\r7"}, "rr"},
        {{v + "\r"}, "rr"},
        {{v + ")"}, "r"},
        {{v + ") 7"}, "rr"},
        {{v + "*2"}, "rrr"},
        {{v + "*"}, "rrr"},
        {{v + "* 5"}, "rrr"},
        {{v + "*0.5 7"}, "rrrr"},
        {{"2*" + v + " 7"}, "rrr"},
        {{"1*" + v + " 7"}, "rrr"},
        {{"3*" + v}, "rr"},  // more copies than items
        {{"   1   " + v + "  , 0.8732"}, "rrr"},
        {{"   1," + v + ",0.5"}, "rrr"},
        {{"   1 , " + v + " ,, 0.5"}, "rrr"},
        {{"7 " + v + " 8"}, "rrr"},
        {{"7," + v + ",8"}, "rrr"},
        {{"7 " + v}, "irr"},
        {{v + "'x'"}, "rr"},
        {{v + "(1,2)"}, "rr"},
        {{"(" + v + "," + v + ")"}, "r"},
        {{v + "a"}, "r"},
        {{v + ";"}, "r"},
        // Records of eight characters and more, which the statement loop
        // reads: the value at the record's end, with a short or long tail of
        // blanks, beside other values, before a tab, a CR or an LF.
        {{"        " + v}, "r"},
        {{"        " + v}, "rr"},
        {{"1234567 " + v}, "rr"},
        {{v + "        "}, "rr"},
        {{v + "        ", "5"}, "rr"},
        {{v + "       7"}, "rr"},
        {{"   1   " + v + "   0.452705"}, "rrr"},
        {{"   1   0.40067E+06   " + v}, "rrr"},
        {{"   1   0.40067E+06   " + v + "   9"}, "rrr"},
        {{v + " " + v + " " + v + " " + v}, "rrr"},
        {{"       " + v + "\n7"}, "rr"},
        {{"       " + v + "\t7"}, "rr"},
        {{"       " + v + ",,7"}, "rrr"},
        {{"       " + v + " /7"}, "rr"},
        {{"       " + v, "7"}, "rrr"},
        {{"       " + v + "       "}, "rr"},
        {{"       " + v + "       8"}, "irr"},
    };
    for (const auto& [records, kinds] : statements) paths_agree(records, kinds);
}

TEST(FreeFormShortReals, TrickyValueTextsReadAsTheGeneralPathReadsThem) {
    const char* const texts[] = {
        // Plain decimals of the departure and model files, and their shapes.
        "0.40067E+06",
        "0.452705",
        "1",
        "12",
        "-3.2E-01",
        "2.5E+03",
        "0.98",
        "1.0E12",
        "1.0E-3",
        "+5",
        "-5",
        "5.",
        ".5",
        "-.5E3",
        "1.E5",
        "0",
        "-0",
        "-0.0",
        "+0.0",
        "0.0E0",
        "00000.00000",
        "0E9999",
        "0E-9999",
        "-0E+10000",
        "0.000000000000000000000000000000000000000000000001",
        "1000000",
        "9999999",
        "99999999",
        "10000000",
        "1.000000",
        "1.0000000",
        "0.0000001",
        "0000001234567",
        "1234567.",
        "123.4567",
        "1234.5678",
        "0.1234567E10",
        "0.1234567E11",
        "9999999E10",
        "9999999E-10",
        "1E10",
        "1E11",
        "1E-10",
        "1E-11",
        "1.E-10",
        "12E-11",
        "0.5E-9",
        "1E0010",
        "1E00010",
        "1E-0",
        "1E+0",
        "3.4028235E38",
        "1E39",
        "1E-50",
        "1.17549435E-38",
        "16777217",
        "1677721.7",
        "0.3",
        "8388609E-7",
        "2.000000E-1",
        // Long runs of digits, around the 19 the one-pass path gathers and
        // beyond what a 64-bit integer holds.
        "0000000000000000012",
        "00000000000000000123",
        "0.000000000000000001234E+20",
        "0000000000000000000000001234567",
        "1234567890123456789012",
        "18446744073709551617",
        "0.1000000000000000000000",
        "100000000000000000000E-20",
        // Significands of 8 to 19 digits, which the short step takes too.
        "436684687571.4",
        "6.121536085301807E+11",
        "1.069837245154",
        "1234567890123456789",
        "9223372036854775807",
        "9223372036854775808",
        "9999999999999999999",
        "0.1234567890123456789E-30",
        "16777217.0",
        "3.40282356779733661637539395458142568448E38",
        "1.40129846432481707092372958328991613128E-45",
        // Exponents given by a sign alone, and what only looks like them.
        "1.0+5",
        "1.0+2",
        "2-3",
        "1-2",
        "1-2-3",
        "1+-5",
        "1-+5",
        "1E+-5",
        "1E5+3",
        "1E5-3",
        "1E5E3",
        "1E5.3",
        "1.5.3",
        "1..5",
        ".1.",
        "1+E5",
        "1-E5",
        "+E5",
        ".E5",
        "E5",
        "e5",
        "1E",
        "1E+",
        "1E-",
        "1e5",
        "1d5",
        "1D5",
        "1q5",
        "1Q5",
        "1D-2",
        "1q2",
        // Signs and points without digits.
        "+-5",
        "-+5",
        "--5",
        "++5",
        "+",
        "-",
        ".",
        "+.",
        "-.",
        "+.E5",
        "-.-",
        // Words, logicals, characters, pairs, repeat factors.
        "NaN",
        "-NaN",
        "nan(x)",
        "Inf",
        "-Infinity",
        "+inf",
        "T",
        ".T",
        "F",
        ".false.",
        "'1.0'",
        "\"2\"",
        "(1.5,2.5)",
        "3*0.5",
        "1*0.5",
        "01*2.5",
        "999*1",
        "2*",
        "1.5*2",
        "*5",
        "2*7",
        "-1*3",
        "0*4",
        // Characters a number cannot hold.
        "1.5a",
        "1.5x",
        "12;",
        "1,5",
        "abc",
        "1.5E5a",
    };
    for (const char* v : texts) {
        SCOPED_TRACE(v);
        check_in_every_surrounding(v);
    }
}

// A random plain decimal: an optional sign, 1 to 9 digits (one in four up to 20) with a point
// anywhere or none, leading zeros, and an optional exponent in every form
// the path accepts and some it does not (five exponent digits, a sign alone).
class short_decimal_generator {
public:
    explicit short_decimal_generator(std::uint64_t seed) : random_(seed) {}

    std::string next() {
        std::string text;
        switch (pick(4)) {
            case 0: text += '-'; break;
            case 1: text += '+'; break;
            default: break;
        }
        const int zeros = pick(3) == 0 ? pick(4) : 0;
        const int digits = 1 + (pick(4) == 0 ? pick(20) : pick(9));
        const int point = pick(digits + 3) - 1;  // -1: no point; digits: point at the end
        const int length = zeros + digits;
        const int point_at = point < 0 ? -1 : std::min(point + zeros, length);
        for (int d = 0; d <= length; ++d) {
            if (d == point_at) text += '.';
            if (d < length) text += d < zeros ? '0' : static_cast<char>('0' + pick(10));
        }
        if (pick(3) != 0) {
            static const char letters[] = "EeDdQq";
            const int form = pick(8);
            if (form != 0) text += letters[pick(6)];
            if (form == 0 || pick(2) == 0) text += pick(2) == 0 ? '-' : '+';
            const int exponent_digits = 1 + (pick(10) == 0 ? 4 : pick(2));
            const int limit = pick(4) == 0 ? 40 : 12;
            const std::string exponent = std::to_string(pick(limit));
            for (int d = static_cast<int>(exponent.size()); d < exponent_digits; ++d) text += '0';
            text += exponent;
        }
        return text;
    }

private:
    int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }
    std::mt19937_64 random_;
};

TEST(FreeFormShortReals, RandomShortDecimalsReadAsTheGeneralPathReadsThem) {
    short_decimal_generator generator(20261220);
    int disagreements = 0;
    for (int n = 0; n < 300000 && disagreements < 20; ++n) {
        const std::string a = generator.next();
        const std::string b = generator.next();
        const std::string c = generator.next();
        // Three values on a depth record, the last at the record's end, and a
        // value that ends with a comma on one record and is followed by one.
        if (!paths_agree({"   " + a + "   " + b + "   " + c}, "rrr")) ++disagreements;
        if (n % 4 == 0 && !paths_agree({a + ",", "," + b}, "rrr")) ++disagreements;
    }
    EXPECT_EQ(disagreements, 0);
}

using test_support::patterned_records;

// The reader remembers the layout of a record it read wholly in one pass and
// reads the next record of the same layout from the remembered places. Runs
// of records of one pattern (so that the layout is reused), patterns of the
// same length one after the other (so that it is replaced), exponents that
// put the power of ten out of range, zero significands with any exponent, and
// single characters changed anywhere, each record read both ways.
TEST(FreeFormShortReals, RecordsOfARememberedLayoutReadAsTheGeneralPathReadsThem) {
    const std::pair<const char*, const char*> patterns[] = {
        {"   #   #.#####E+~#   #.######", "rrr"},
        {"   #   #.#####E%~#   #.######E%0#", "rrr"},
        {"   #   #.#####%~#   #.######%0#", "rrr"},
        {"  %#  %#.#####E%0#  %#.######", "rrr"},
        {"  ##   #.#####E+~#   #.######", "rrr"},
        {" ###   #.#####E+~#   #.######", "rrr"},
        {"   #   #.#####E+~#   #.######E+0#", "rrr"},
        {"   #   #.#####E-~#   #.######", "rrr"},
        {"   #   #.#####E+##   #.######", "rrr"},
        {"   #   0.00000E+##   0.000000", "rrr"},
        {"  -#  -#.#####D+~#  +#.######", "rrr"},
        {"   #   #.#####+~#   #.######-~", "rrr"},
        {"#######. .####### ###### ", "rrr"},
        {"   ########   #.#   #", "rrr"},
        {"#.#E#### #.#e-#### #.#q+###", "rrr"},
        {"#.#E00~# #.#e-00~# #.#q+0~# #.#D+~", "rrrr"},
        {"  #.#E00~#  #.#e-0~#    #.#q+~#", "rrr"},
        {"#.#####E+~# #.#####E+~# #.#####E+~#", "rrr"},
        // Commas, repeat factors and long significands, as mixed files have them.
        {"   #,#.#####Q%~#,#.######", "rrr"},
        {"   #   #.#####E%~#  , #.####", "rrr"},
        {"   #   ~*#.#####E%~#   #.######", "rrr"},
        {"   #   #*#.#####E%~#   #.######", "rrr"},
        {"   #   2*#.##", "rrr"},
        {"  ##   #.###############E%~#   #.############", "rrr"},
        {"  ##   ############.#   #.######", "rrr"},
        {"  ##   ###################   #.#", "rrr"},
        {"  ##   ####################   #.#", "rrr"},
        {".################## #", "rr"},
        {"########.########## #", "rr"},
        {"   #,,#.#", "rrr"},
        {"   #, #.#,", "rrr"},
        {"       #       #       #", "rrr"},
        {"   #   #.##   #.#   #   #", "rrr"},
        {"   #   #.##   #.#/ junk", "rrr"},
        {"   #,  #.##,  #.#", "rrr"},
        {"   #   #.##   #.#", "rrrr"},
        {"   #   #.##   #.#", "rr"},
        {"   #   #.##   #.#", "rir"},
        {"  # #.# #.# #.# #.# #.# #.# #.# #.# #.#", "rrrrrrrrrr"},
        {"  # #.# #.# #.# #.# #.# #.# #.#", "rrrrrrrr"},
        {"#.##########E+0# #.#", "rr"},
        {"####################################################################### #", "rr"},
        {"                                      #.#####E+~#                  #.#", "rr"},
        {"#       ", "r"},
        {"#.#####E+~#", "r"},
    };
    patterned_records generator(20261221, test_support::record_breaking_characters);
    int disagreements = 0;
    for (int round = 0; round < 3; ++round) {
        for (const auto& [pattern, kinds] : patterns) {
            for (int n = 0; n < 2000 && disagreements < 20; ++n)
                if (!paths_agree({generator.next(pattern, 8)}, kinds)) ++disagreements;
        }
    }
    EXPECT_EQ(disagreements, 0);
}

// The statement loop and the remembered layouts also read the records of a
// file through the unit table, where a statement takes its first record with
// read_record, or straight from the bytes read ahead when it is laid out as
// the last one. The file of content is read statement by statement (three
// reals each) both through the unit table and, with the general path,
// through its records in memory: the same items, the same records taken,
// the same failure. Returns the number of statements that differ.
int disagreements_through_the_unit_table(const std::string& content, const std::vector<std::string>& records) {
    char name[] = "/tmp/depconv-free-fast-XXXXXX";
    if (::mkdtemp(name) == nullptr) return -1;
    const std::filesystem::path directory = name;
    const std::string path = (directory / "depart.dat").string();
    std::ofstream(path, std::ios::binary) << content;

    recio::unit_table units(test_support::switched_options());
    units.open_unit(2, path, recio::open_status::old);
    memory_source source(records);
    int disagreements = 0;
    for (int statement = 0; disagreements < 20; ++statement) {
        std::array<float, 3> product{-4242.5f, -4242.5f, -4242.5f};
        std::array<float, 3> general = product;
        test_support::stderr_capture captured;
        const int product_failure = failure_of([&] {
            recio::read_free(units, 2, {product[0], product[1], product[2]});
        });
        const int general_failure = failure_of([&] {
            recio::read_free_general_path(source, std::vector<recio::in_item>{general[0], general[1], general[2]});
        });
        const bool same = product_failure == general_failure &&
                          std::bit_cast<std::array<std::uint32_t, 3>>(product) ==
                              std::bit_cast<std::array<std::uint32_t, 3>>(general) &&
                          (product_failure != 0 || units.records_read(2) == source.taken());
        if (!same) {
            ++disagreements;
            ADD_FAILURE() << "statement " << statement << " at record " << source.taken() << " ["
                          << (source.taken() > 0 ? records[source.taken() - 1] : "") << "]: failure " << product_failure
                          << " against " << general_failure;
        }
        if (product_failure != 0 || general_failure != 0) {
            if (product_failure == 24 || general_failure == 24) break;
            // A failure stop closes the unit; go on after the failing records.
            units.open_unit(2, path, recio::open_status::old);
            for (std::size_t r = 0; r < source.taken(); ++r) (void)units.read_record(2);
        }
    }
    std::filesystem::remove_all(directory);
    return disagreements;
}

TEST(FreeFormShortReals, AFileThroughTheUnitTableReadsAsTheGeneralPathReadsIt) {
    const char* const patterns[] = {
        "   #   #.#####E+~#   #.######",
        "  ##   #.#####E+~#   #.######",
        " ###   #.#####E+~#   #.######",
        "   #   #.#####E+~#   #.######E+0#",
        "   #   #.#####E+##   #.######",
        "   #,  #.##,  #.#",
        "   #   #.#####E%0#   #.######",
        "   #   #.#####E%0#   #.######E%0#",
        "   #   #.##",
        "",
        "   ",
        "#.#",
        "   #   #.#####E+~#   #.###### 'x'",
    };
    patterned_records generator(20261222, test_support::record_breaking_characters);
    std::vector<std::string> records;
    std::string content;
    std::mt19937_64 random(7);
    for (int n = 0; n < 30000; ++n) {
        // Mostly long runs of one pattern, as in a departure file.
        const std::size_t which = random() % 8 == 0 ? random() % std::size(patterns) : (n / 500) % 3;
        std::string record = generator.next(patterns[which], 40);
        // An LF would end the record and a CR at its end go with the line
        // end; a CR elsewhere stays (it reads as a blank).
        for (char& c : record)
            if (c == '\n' || c == '\x1a') c = ' ';
        if (!record.empty() && record.back() == '\r') record.back() = ' ';
        records.push_back(record);
        content += record;
        content += random() % 16 == 0 ? "\r\n" : "\n";
    }
    EXPECT_EQ(disagreements_through_the_unit_table(content, records), 0);
}

// Line ends around records of a remembered layout: CR LF, a record that
// ends in a CR of its own (CR CR LF), and a last line without an LF.
TEST(FreeFormShortReals, LineEndsAroundARememberedLayoutReadAsTheGeneralPathReadsThem) {
    const std::string a = "   1   0.40067E+06   0.452705";
    const std::string b = "   2   0.30067E+06   0.552705";
    const std::string b_cr = "   2   0.30067E+06   0.55270\r";
    const std::string c = "   3   0.20067E+06   0.652705 \r";
    struct case_t {
        std::string content;
        std::vector<std::string> records;
    };
    const case_t cases[] = {
        {a + "\n" + a + "\n" + b + "\r\n" + a + "\n" + b, {a, a, b, a, b}},
        {a + "\n" + a + "\n" + b_cr + "\r\n" + a + "\n", {a, a, b_cr, a}},
        {c + "\r\n" + c + "\r\n" + c + "\n" + c, {c, c, c.substr(0, c.size() - 1), c}},
        {a + "\n" + a + "\n" + a, {a, a, a}},
        {a + "\n" + a + "\n" + a + "\n\x1a\n" + a + "\n", {a, a, a}},
        {a + "\n" + a + "\n" + a.substr(0, 20) + "\n" + a.substr(20) + "\n", {a, a, a.substr(0, 20), a.substr(20)}},
    };
    for (const case_t& t : cases) EXPECT_EQ(disagreements_through_the_unit_table(t.content, t.records), 0);
}

// Layouts the statement loop learns (plain decimals of up to 19 digits, commas and repeat factors,
// 8 to 64 characters: one, two, three and four chunks of sixteen for the
// layout's test, and the lengths around their edges), shared with the test
// of the row reader.
const char* const learnt_records[] = {
    "   1   0.40067E+06   0.452705",
    "   1 0.10000E-03    4052.7 0.15818E+11 0.10000E+15 0.10000E-03",
    "1.5 2.25",
    "1234567 ",
    "0.5E+1 2",
    "  1.0E5   2.0D-3  ",
    "-1.5e+03 +2.5 -3",
    "1.5 2.5 3.5 4.5",
    "1.5 2.5 3.5 4.55",
    "1.5 2.5 3.5 4.555",
    "1.5E+01 2.5E-01 3.5E+02 4.5E-03",
    "1.5E+01 2.5E-01 3.5E+02 4.5E-003",
    " 1.5E+01 2.5E-01 3.5E+02 4.5E-003",
    "1.5E+01 2.5E-01 3.5E+02 4.5E-03 1.5E+01 2.5E-01 3.5E+02 4.5E-0",
    "1.5E+01 2.5E-01 3.5E+02 4.5E-03 1.5E+01 2.5E-01 3.5E+02 4.5E-03",
    "1.5E+01 2.5E-01 3.5E+02 4.5E-03 1.5E+01 2.5E-01 3.5E+02 4.5E-001",
    "1.5E+01 2.5E-01 3.5E+02 4.5E-03 1.5E+01 2.5E-001",
    " 1.5E+01 2.5E-01 3.5E+02 4.5E-03 1.5E+01 2.5E-001",
    "   1.5E+0001   2.5E-0002",
    "1.5+01 2.5-02 .5 5.",
    "1E+1 2E-1 3d0 4q+00",
    "-12 5 +7 0.5",
    "1234567 1.5 2",
    // Mixed notations: commas, a repeat factor, long significands.
    "   1,0.50957Q+12,1.044323",
    "   7   0.61871E+12  , 0.8732",
    "   4   1*0.71935E+12   1.274991",
    "  16   6.121536085301807E+11   1.069837245154",
    "   3   436684687571.4   1.205791",
    "1234567890123456789 .1234567890123456789",
};

// Every byte value in every place of a record of a learnt layout: the record
// read after the one it was learnt from, by the statement loop and its
// remembered layouts, and by the general path, the same items, records and
// failure. A second statement of the learnt record follows, to show the
// layout is still right after a record it refused.
TEST(FreeFormShortReals, EveryCharacterChangedInARememberedLayoutReadsAsTheGeneralPathReadsIt) {
    int disagreements = 0;
    for (const std::string base : learnt_records) {
        // The items: a real for each field of the learnt record, and also an
        // integer for its first field when that is digits alone.
        std::size_t values = 0;
        for (std::size_t i = 0; i < base.size(); ++i)
            if (base[i] != ' ' && base[i] != ',' && (i == 0 || base[i - 1] == ' ' || base[i - 1] == ',')) ++values;
        std::vector<std::string> item_kinds = {std::string(values, 'r')};
        const std::size_t first_field = base.find_first_not_of(' ');
        const std::size_t first_end = std::min(base.find_first_of(" ,", first_field), base.size());
        if (base.find_first_not_of("0123456789", first_field) >= first_end) {
            std::string integer_first(values, 'r');
            integer_first[0] = 'i';
            item_kinds.push_back(integer_first);
        }
        for (const std::string& kinds : item_kinds) {
            for (std::size_t at = 0; at < base.size() && disagreements < 20; ++at) {
                for (int byte = 0; byte < 256; ++byte) {
                    std::string changed = base;
                    changed[at] = static_cast<char>(byte);
                    const std::vector<std::string> records = {base, changed, base, "7 8 9"};
                    // Three statements one after the other on one source each way.
                    std::array<float, 8> product_reals, general_reals;
                    std::array<std::int32_t, 8> product_integers, general_integers;
                    product_reals.fill(-4242.5f);
                    general_reals.fill(-4242.5f);
                    product_integers.fill(-4242);
                    general_integers.fill(-4242);
                    memory_source fast_source(records), general_source(records);
                    recio::accelerator_caches* const caches = fast_source.accelerators();
                    bool same = true;
                    for (int statement = 0; statement < 3 && same; ++statement) {
                        std::vector<recio::in_item> fast_items, general_items;
                        for (std::size_t k = 0; k < values; ++k) {
                            if (kinds[k] == 'i') {
                                fast_items.emplace_back(product_integers[k]);
                                general_items.emplace_back(general_integers[k]);
                            } else {
                                fast_items.emplace_back(product_reals[k]);
                                general_items.emplace_back(general_reals[k]);
                            }
                        }
                        const int fast_failure = failure_of([&] { recio::read_free(fast_source, fast_items); });
                        const int general_failure =
                            failure_of([&] { recio::read_free_general_path(general_source, general_items); });
                        same = fast_failure == general_failure && fast_source.taken() == general_source.taken() &&
                               std::bit_cast<std::array<std::uint32_t, 8>>(product_reals) ==
                                   std::bit_cast<std::array<std::uint32_t, 8>>(general_reals) &&
                               product_integers == general_integers;
                        if (!same) {
                            ++disagreements;
                            ADD_FAILURE() << describe(records, kinds) << ", statement " << statement << ": failure "
                                          << fast_failure << " against " << general_failure;
                        }
                        // The first record is one the loop learns, when its items are reals.
                        if (statement == 0 && caches != nullptr && at == 0 && byte == 0 &&
                            kinds.find('i') == std::string::npos) {
                            const recio::fast::remembered_record* const learnt = caches->free_form_layouts.last;
                            EXPECT_TRUE(learnt != nullptr && learnt->length() == base.size()) << base;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(disagreements, 0);
}

}  // namespace
