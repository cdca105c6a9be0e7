// read_free_rows against the statements it stands for: a file read through
// the unit table in runs of statements (read_free_rows), with single
// statements between them, and the same records read in memory statement by
// statement with the general path (read_free_general_path). Both must give
// the same items, bit for bit, take the same records and stop with the same
// failure, leaving the items of the statements before it as they got them.
// The files are runs of records of one layout, as a departure file has them,
// records that break it (a character changed, another pattern, a blank or
// empty record, a value over two records, a comma, a repeat factor), CR LF
// line ends, a last line without LF, a 0x1A record and the end of the file
// in the middle of a run. Runs with flush-to-zero and denormals-are-zero on,
// as the program does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "recio/free_form/free_form.hpp"
#include "recio/free_form/free_form_paths.hpp"
#include "recio/units/units.hpp"
#include "support/flush_to_zero.hpp"
#include "support/memory_records.hpp"
#include "support/patterned_records.hpp"
#include "support/stderr_capture.hpp"

namespace {

using test_support::failure_of;
using test_support::memory_source;

// The records read_record gives for content: up to each LF, one CR before
// it dropped, a last line without LF, nothing from a 0x1A record on.
std::vector<std::string> records_of(const std::string& content) {
    std::vector<std::string> records;
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        const bool has_lf = end != std::string::npos;
        if (!has_lf) end = content.size();
        std::string record = content.substr(start, end - start);
        if (has_lf && !record.empty() && record.back() == '\r') record.pop_back();
        if (record == "\x1a") break;
        records.push_back(record);
        start = has_lf ? end + 1 : end;
    }
    return records;
}

using test_support::patterned_records;

// One step of the reading: a run of statements of `columns` reals (a stride
// of 0 makes a column one variable, read again by every statement), or a
// single statement of `single` items.
struct step {
    std::size_t count = 0;
    std::vector<std::ptrdiff_t> strides;  // one per column
    std::vector<std::size_t> same_as;     // a column that shares the variables of an earlier one, or itself
    bool single = false;                  // a single read_free statement of one integer, or of no items
    bool single_empty = false;
};

// The variables of one step's items, every one starting from a value no
// record holds, so that "left unchanged" shows.
struct step_variables {
    std::vector<std::vector<float>> columns;
    std::int32_t integer = -4242;

    explicit step_variables(const step& s) {
        for (std::size_t j = 0; j < s.strides.size(); ++j)
            columns.emplace_back(s.count * static_cast<std::size_t>(s.strides[j]) + 1, -4242.5f);
    }
    float& item(const step& s, std::size_t statement, std::size_t column) {
        return columns[s.same_as[column]][statement * static_cast<std::size_t>(s.strides[s.same_as[column]])];
    }
    bool operator==(const step_variables& other) const {
        if (integer != other.integer || columns.size() != other.columns.size()) return false;
        for (std::size_t j = 0; j < columns.size(); ++j)
            for (std::size_t k = 0; k < columns[j].size(); ++k)
                if (std::bit_cast<std::uint32_t>(columns[j][k]) != std::bit_cast<std::uint32_t>(other.columns[j][k]))
                    return false;
        return true;
    }
};

// A file of content in a scratch directory of its own, removed with it.
class scratch_file {
public:
    explicit scratch_file(const std::string& content) {
        char name[] = "/tmp/depconv-free-rows-XXXXXX";
        if (::mkdtemp(name) == nullptr) return;
        directory_ = name;
        path_ = (directory_ / "depart.dat").string();
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~scratch_file() {
        if (!directory_.empty()) std::filesystem::remove_all(directory_);
    }
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;
    bool made() const { return !directory_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::filesystem::path directory_;
    std::string path_;
};

// Reads the file of content step by step both ways; returns a description
// of the first difference, or an empty string.
std::size_t records_compared = 0;  // over the whole program, to see what the cases reach
std::string first_difference(const std::string& content, const std::vector<step>& steps) {
    const scratch_file file(content);
    if (!file.made()) return "no temporary directory";
    const std::string& path = file.path();

    recio::unit_table units(test_support::switched_options());
    units.open_unit(2, path, recio::open_status::old);
    memory_source source(records_of(content));
    std::string difference;
    for (std::size_t n = 0; n < steps.size() && difference.empty(); ++n) {
        const step& s = steps[n];
        step_variables product(s), general(s);
        int product_failure = 0, general_failure = 0;
        {
            test_support::stderr_capture captured;
            if (s.single) {
                product_failure = failure_of([&] {
                    if (s.single_empty) recio::read_free(units, 2, std::span<const recio::in_item>());
                    else recio::read_free(units, 2, {product.integer});
                });
            } else {
                std::vector<recio::real_column> columns;
                for (std::size_t j = 0; j < s.strides.size(); ++j)
                    columns.push_back({&product.item(s, 0, j), s.strides[s.same_as[j]]});
                product_failure = failure_of([&] { recio::read_free_rows(units, 2, s.count, columns); });
            }
        }
        general_failure = failure_of([&] {
            if (s.single) {
                if (s.single_empty) recio::read_free_general_path(source, std::span<const recio::in_item>());
                else recio::read_free_general_path(source, std::vector<recio::in_item>{general.integer});
                return;
            }
            for (std::size_t i = 0; i < s.count; ++i) {
                std::vector<recio::in_item> items;
                for (std::size_t j = 0; j < s.strides.size(); ++j) items.emplace_back(general.item(s, i, j));
                recio::read_free_general_path(source, items);
            }
        });
        const std::string where = "step " + std::to_string(n) + " (" + std::to_string(s.count) + " statements of " +
                                  std::to_string(s.strides.size()) + " items), record " +
                                  std::to_string(source.taken());
        if (product_failure != general_failure)
            difference =
                where + ": failure " + std::to_string(product_failure) + " against " + std::to_string(general_failure);
        else if (!(product == general)) difference = where + ": the items differ";
        else if (product_failure == 0 && units.records_read(2) != source.taken())
            difference = where + ": " + std::to_string(units.records_read(2)) + " records taken against " +
                         std::to_string(source.taken());
        if (product_failure != 0 || general_failure != 0) {
            if (product_failure == 24 || general_failure == 24) break;
            // A failure stop closes the unit; go on after the failing records.
            units.open_unit(2, path, recio::open_status::old);
            for (std::size_t r = 0; r < source.taken(); ++r) (void)units.read_record(2);
        }
    }
    records_compared += source.taken();
    return difference;
}

// The first difference (first_difference) when the records of content are
// read as departure records are, in runs of count statements.
std::string difference_in_departure_runs(const std::string& content, std::size_t records, std::size_t count) {
    step run;
    run.strides = {0, 1, 1};
    run.same_as = {0, 1, 2};
    run.count = count;
    return first_difference(content, std::vector<step>(records / count, run));
}

// Steps as a departure file is read (runs of three reals, the first column
// one variable, a single statement between them) and in other shapes.
std::vector<step> random_steps(patterned_records& random, std::size_t statements) {
    std::vector<step> steps;
    std::size_t planned = 0;
    while (planned < statements + 50) {
        step s;
        if (random.pick(6) == 0) {
            s.single = true;
            s.single_empty = random.pick(2) == 0;
            s.count = 1;
        } else {
            s.count = static_cast<std::size_t>(random.pick(8) == 0 ? random.pick(3) : 1 + random.pick(150));
            const int shape = random.pick(6);
            const std::size_t columns = shape < 3 ? 3 : shape == 3 ? 1 + random.pick(9) : shape == 4 ? 2 : 0;
            for (std::size_t j = 0; j < columns; ++j) {
                s.strides.push_back(j == 0 && shape < 2 ? 0 : 1 + random.pick(3));
                s.same_as.push_back(
                    random.pick(12) == 0 ? static_cast<std::size_t>(random.pick(static_cast<int>(j + 1))) : j);
            }
        }
        planned += s.count;
        steps.push_back(s);
    }
    return steps;
}

const char* const patterns[] = {
    "   #   #.#####E+~#   #.######",
    "  ##   #.#####E+~#   #.######",
    " ###   #.#####E+~#   #.######",
    "   #   #.#####E+~#   #.######E+0#",
    "   #   #.#####E+##   #.######",
    "   #,  #.##,  #.#",
    "   #   #.#####E%0#   #.######",
    "   #   #.#####E%0#   #.######E%0#",
    "  -#  -#.#####D-0~  +#.######",
    "   #   #.##",
    "",
    "   ",
    "#.#",
    "   #   #.#####E+~#   #.###### 'x'",
    "   #   #.#####+0~   #.######-~",
    "#.#E#### #.#e-#### #.#q+###",
    "#######. .####### ###### ",
    "   #   #.##   #.#   #   #",
    "   #   #.##   #.#/ junk",
    "  # #.# #.# #.# #.# #.# #.# #.# #.# #.#",
    "#.#####E+~# #.#####E+~# #.#####E+~#",
    "2*#.# #",
    "   #   0.00000E+##   0.000000",
    "   #   #.#####E+~#\t#.######",
};

// A file: mostly long runs of one of the departure patterns, now and then
// another pattern or a changed character; LF or CR LF line ends.
std::string random_file(patterned_records& random, int records, int mutate_one_in) {
    std::string content;
    for (int n = 0; n < records; ++n) {
        const std::size_t which = random.pick(8) == 0 ? static_cast<std::size_t>(random.pick(std::size(patterns)))
                                                      : static_cast<std::size_t>((n / 120) % 3);
        std::string record = random.next(patterns[which], mutate_one_in);
        for (char& c : record)
            if (c == '\n' || c == '\x1a') c = ' ';
        if (!record.empty() && record.back() == '\r') record.back() = ' ';
        content += record;
        content += random.pick(16) == 0 ? "\r\n" : "\n";
    }
    return content;
}

TEST(FreeFormRows, RandomFilesReadAsStatementByStatement) {
    patterned_records random(20261223, test_support::record_breaking_characters_within_a_line);
    int differing = 0;
    for (int file = 0; file < 120 && differing < 5; ++file) {
        const int records = 200 + random.pick(1500);
        std::string content = random_file(random, records, file % 3 == 0 ? 0 : 100 + random.pick(3000));
        // The end of the file, a 0x1A record or a last line without LF in
        // the middle of a run.
        switch (random.pick(4)) {
            case 0: content.pop_back(); break;
            case 1: content += "\x1a\n   1   0.40067E+06   0.452705\n"; break;
            default: break;
        }
        const std::string difference =
            first_difference(content, random_steps(random, static_cast<std::size_t>(records)));
        if (!difference.empty()) {
            ++differing;
            ADD_FAILURE() << "file " << file << ": " << difference;
        }
    }
    // Most of the records are read, not just those before a first failure.
    EXPECT_GT(records_compared, std::size_t{50000});
}

// Records of the same layout that differ only where a value's power of ten
// leaves the range the remembered places take, or where a value stops
// converting, in the middle of a run: the run goes on, or stops with the
// failure, exactly where the statements would.
TEST(FreeFormRows, PowersOutOfRangeAndBadValuesInTheMiddleOfARun) {
    const std::string usual = "   1   0.40067E+06   0.452705\n";
    const std::string cases[] = {
        "   1   0.40067E+19   0.452705\n",  // too large for the places, read by the scan
        "   1   0.40067E-19   0.452705\n",
        "   1   0.00000E+99   0.452705\n",    // a zero significand, any power
        "   1   0.40067E+99   0.452705\n",    // too large for a real: failure 64
        "   1   0.40067E+0x   0.452705\n",    // failure 59
        "   1   0.40067E+06\n   0.452705\n",  // the last value on the next record
        "   1   0.40067E+06   0.452705\r\n",
        "   1   0.40067E+06   0.45270\r\r\n",  // a record that ends in a CR
        "   1   0.40067E+06 , 0.452705\n",
        "   1   0.40067E+06   0.452705",  // the last line, without LF
        "   1   0.40067E+06   0.452705\n\x1a\n", "   1   0.40067E+06   0.452705\n   2",
    };
    for (const std::string& odd : cases) {
        SCOPED_TRACE(odd);
        std::string content;
        for (int n = 0; n < 30; ++n) content += usual;
        content += odd;
        for (int n = 0; n < 30; ++n) content += usual;
        for (const std::size_t count : {std::size_t{10}, std::size_t{31}, std::size_t{61}, std::size_t{70}}) {
            step s;
            s.count = count;
            s.strides = {0, 1, 1};
            s.same_as = {0, 1, 2};
            step skip;
            skip.single = true;
            EXPECT_EQ(first_difference(content, {skip, s, s, s}), "") << count;
            EXPECT_EQ(first_difference(content, {s, s, s}), "") << count;
        }
    }
}

// A character changed in every place of a record laid out as the records
// around it, in runs of four statements (the first column one variable, as
// the departure file's depth index), read by read_free_rows and statement by
// statement: a record the layout's test refuses, or whose values it cannot
// take, in the middle of a run, with the runs before and after it read from
// the layout. Every byte value but the LF for the departure and model
// records, the characters that change how a record reads for the others.
TEST(FreeFormRows, EveryCharacterChangedInTheMiddleOfARunReadsAsStatementByStatement) {
    const char* const bases[] = {
        "   1   0.40067E+06   0.452705",
        "   1 0.10000E-03    4052.7 0.15818E+11 0.10000E+15 0.10000E-03",
        "1.5 2.25",
        "-1.5e+03 +2.5 -3",
        "1.5 2.5 3.5 4.55",
        "1.5 2.5 3.5 4.555",
        " 1.5E+01 2.5E-01 3.5E+02 4.5E-003",
        " 1.5E+01 2.5E-01 3.5E+02 4.5E-03 1.5E+01 2.5E-001",
        "1.5E+01 2.5E-01 3.5E+02 4.5E-03 1.5E+01 2.5E-01 3.5E+02 4.5E-001",
        "   1.5E+0001   2.5E-0002",
        "1.5+01 2.5-02 .5 5.",
    };
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte)
        if (byte != '\n') every_byte += static_cast<char>(byte);
    const std::string some_bytes(test_support::record_breaking_characters_within_a_line,
                                 sizeof test_support::record_breaking_characters_within_a_line - 1);
    for (std::size_t b = 0; b < std::size(bases); ++b) {
        const std::string base = bases[b];
        std::size_t values = 0;
        for (std::size_t i = 0; i < base.size(); ++i)
            if (base[i] != ' ' && (i == 0 || base[i - 1] == ' ')) ++values;
        step run;
        run.count = 4;
        for (std::size_t j = 0; j < values; ++j) {
            run.strides.push_back(j == 0 ? 0 : 1);
            run.same_as.push_back(j);
        }
        for (std::size_t at = 0; at < base.size(); ++at) {
            std::string content;
            std::vector<step> steps;
            for (const char byte : b < 2 ? every_byte : some_bytes) {
                std::string changed = base;
                changed[at] = byte;
                content += base + "\n" + changed + "\n" + base + "\n" + base + "\n";
                steps.push_back(run);
            }
            EXPECT_EQ(first_difference(content, steps), "") << base << " at " << at;
        }
    }
}

// Runs of records whose two converted values have an exponent, or not, in
// each of the four ways, with LF and CR LF line ends switching at every
// record, at every third one, or after a run of each, and with the layout
// switching at every record between two of them: every run read by
// read_free_rows as statement by statement.
TEST(FreeFormRows, LineEndsAndLayoutsSwitchingAtEveryRecord) {
    const char* const layouts[] = {
        "   1   0.452705   0.523668",        // no exponent
        "   1   0.40067E+06   0.452705",     // the first value's
        "   1   0.452705   0.40067E-06",     // the second value's
        "   1   0.40067E+06   0.45270E+01",  // both
    };
    // Whether record n ends in CR LF.
    const auto crlf_every_other = [](int n) { return n % 2 == 1; };
    const auto crlf_every_third = [](int n) { return n % 3 == 2; };
    const auto crlf_in_runs = [](int n) { return (n / 7) % 2 == 1; };
    const auto crlf_always = [](int) { return true; };
    const auto lf_always = [](int) { return false; };
    const std::function<bool(int)> line_ends[] = {crlf_every_other, crlf_every_third, crlf_in_runs, crlf_always,
                                                  lf_always};
    for (std::size_t first = 0; first < std::size(layouts); ++first) {
        for (std::size_t second = 0; second < std::size(layouts); ++second) {
            for (std::size_t e = 0; e < std::size(line_ends); ++e) {
                for (const bool alternate : {false, true}) {
                    std::string content;
                    for (int n = 0; n < 60; ++n) {
                        std::string record =
                            (alternate && n % 2 == 1) || (!alternate && n >= 30) ? layouts[second] : layouts[first];
                        // The depth index and the digits move on, record by record.
                        record[3] = static_cast<char>('0' + n % 10);
                        record[10] = static_cast<char>('0' + (n * 7) % 10);
                        record[record.size() - 1] = static_cast<char>('0' + (n * 3) % 10);
                        content += record + (line_ends[e](n) ? "\r\n" : "\n");
                    }
                    step run;
                    run.strides = {0, 1, 1};
                    run.same_as = {0, 1, 2};
                    for (const std::size_t count : {std::size_t{60}, std::size_t{7}, std::size_t{1}}) {
                        run.count = count;
                        std::vector<step> steps(60 / count, run);
                        EXPECT_EQ(first_difference(content, steps), "")
                            << layouts[first] << " / " << layouts[second] << ", line ends " << e
                            << (alternate ? ", alternating" : "") << ", runs of " << count;
                    }
                }
            }
        }
    }
}

// Exponents taking turns in a run, in both converted columns: two of them
// record by record or in pairs, three in turn, one coming back after two
// others, a sign changing, and powers outside the range the layouts take
// among them: every run read by read_free_rows as statement by statement.
TEST(FreeFormRows, ExponentsTakingTurnsInARun) {
    const char* const turns[] = {
        "ABABABABABABABABABAB", "AABBAABBAABBAABBAABB", "ABCABCABCABCABCABCAB", "ABACACABABACACABABAC",
        "AAAAAAAAAABBBBBBBBBB", "ABDBADABDBADABDBADAB", "AXAXBXBXAXAXBXBXAXAX", "ABBBBBBBBBBBBBBBBBBA",
    };
    // The exponent's characters for each letter: D changes the sign alone,
    // X leaves the range the layouts take.
    const auto exponent = [](char letter) -> std::string {
        switch (letter) {
            case 'A': return "+12";
            case 'B': return "+11";
            case 'C': return "+13";
            case 'D': return "-12";
            default: return "+19";
        }
    };
    for (const char* first_turns : turns) {
        for (const char* second_turns : turns) {
            std::string content;
            for (int n = 0; n < 20; ++n) {
                content += "   " + std::to_string(n % 10) + "   0.4" + std::to_string(n % 10) + "067E" +
                           exponent(first_turns[n]) + "   0.45" + std::to_string((n * 7) % 10) + "70E" +
                           exponent(second_turns[19 - n]) + "\n";
            }
            for (const std::size_t count : {std::size_t{20}, std::size_t{5}}) {
                EXPECT_EQ(difference_in_departure_runs(content, 20, count), "")
                    << first_turns << " / " << second_turns << ", runs of " << count;
            }
        }
    }
}

// Layouts taking turns whose first value's exponent stands in the same
// characters but gives another power or sign (the digits after the point,
// the value's sign, a letter instead of a sign), and ones that read it alike:
// the powers remembered for one layout must serve the other only when they
// are the same.
TEST(FreeFormRows, LayoutsWhoseExponentsStandInTheSamePlaceTakingTurns) {
    const char* const layouts[] = {
        "   1   0.40067E+06   0.452705",
        "   1    4006.7E+06   0.452705",     // one digit after the point
        "   1  -0.40067E+06   0.452705",     // negative
        "   1   0.400671D06   0.452705",     // the letter where the sign was
        "   1   0.40067E+06   0.45270E+01",  // read alike, the second value with one
        "  10   0.40067E+06   0.452705",     // read alike, the index grown
    };
    for (std::size_t first = 0; first < std::size(layouts); ++first) {
        for (std::size_t second = 0; second < std::size(layouts); ++second) {
            for (const int every : {1, 2, 5}) {
                std::string content;
                for (int n = 0; n < 40; ++n) {
                    std::string record = (n / every) % 2 == 1 ? layouts[second] : layouts[first];
                    // The exponent's last digit takes turns too, so that each
                    // layout meets powers the other one remembered.
                    record[17] = static_cast<char>('5' + (n / 3) % 3);
                    record[10] = static_cast<char>('0' + (n * 7) % 10);
                    content += record + "\n";
                }
                for (const std::size_t count : {std::size_t{40}, std::size_t{1}}) {
                    EXPECT_EQ(difference_in_departure_runs(content, 40, count), "")
                        << layouts[first] << " / " << layouts[second] << ", turns every " << every << ", runs of "
                        << count;
                }
            }
        }
    }
}

// The values the row reader takes from remembered layouts, against the C
// library's strtof: depth records of random digits, signs and exponents
// (some putting the power of ten outside the range the layouts take), in
// runs of 120 statements, over 1.2 million values.
TEST(FreeFormRows, RowValuesAreTheCorrectlyRoundedValuesOfTheirTexts) {
    patterned_records random(20261220, test_support::record_breaking_characters_within_a_line);
    const char* const patterns[] = {
        "   #   0.#####E%1#   #.######", "  ##  -0.#####E%0#  -#.######", " ###   #.#####D%0#   .#######",
        "   #   #####.##E%~   ######.#", "   #   ##.###e~#   #######",
    };
    constexpr std::size_t depths = 120;
    constexpr std::size_t blocks = 5000;
    std::string content;
    std::vector<std::string> texts;  // the two values of each record
    for (std::size_t block = 0; block < blocks; ++block) {
        const char* const pattern = patterns[block % std::size(patterns)];
        for (std::size_t depth = 0; depth < depths; ++depth) {
            const std::string record = random.next(pattern, 0);
            content += record + "\n";
            std::size_t start = record.find_first_not_of(' ');
            start = record.find(' ', start);
            for (int value = 0; value < 2; ++value) {
                start = record.find_first_not_of(' ', start);
                const std::size_t end = std::min(record.find(' ', start), record.size());
                texts.push_back(record.substr(start, end - start));
                start = end;
            }
        }
    }
    const scratch_file file(content);
    ASSERT_TRUE(file.made());
    recio::unit_table units(test_support::switched_options());
    units.open_unit(2, file.path(), recio::open_status::old);
    std::vector<float> first(blocks * depths), second(blocks * depths);
    float index = 0.0f;
    for (std::size_t block = 0; block < blocks; ++block)
        recio::read_free_rows(units, 2, depths,
                              {{&index, 0}, {first.data() + block * depths, 1}, {second.data() + block * depths, 1}});
    int differing = 0;
    for (std::size_t r = 0; r < blocks * depths && differing < 10; ++r) {
        for (int value = 0; value < 2; ++value) {
            std::string text = texts[2 * r + static_cast<std::size_t>(value)];
            for (char& c : text)
                if (c == 'D' || c == 'd') c = 'e';
            const float expected = std::strtof(text.c_str(), nullptr);
            const float got = value == 0 ? first[r] : second[r];
            if (std::bit_cast<std::uint32_t>(expected) != std::bit_cast<std::uint32_t>(got)) {
                ++differing;
                ADD_FAILURE() << texts[2 * r + static_cast<std::size_t>(value)] << ": " << got << " against "
                              << expected;
            }
        }
    }
}

// A column of one variable that another column also writes: read_free_rows
// leaves in every variable what the statements, one after the other in
// column order, leave there, also when a record in the middle of the run is
// read by a statement of its own or stops the run.
TEST(FreeFormRows, AVariableOfOneColumnThatAnotherColumnWritesKeepsTheLastStatementsValue) {
    struct layout {
        std::size_t index_first;  // where the column of one variable is in the column order
        std::size_t variable;     // its variable, in the array the other column writes
    };
    const layout layouts[] = {{0, 9}, {0, 5}, {0, 0}, {0, 30}, {2, 9}, {2, 5}, {1, 9}};
    const std::string usual = "   1   0.40067E+06   0.452705\n";
    const std::string odd[] = {"", "   7   0.40067E+19   0.452705\n", "   7   0.40067E+99   0.452705\n",
                               "   7   0.40067E+06 , 0.452705\n"};
    for (const layout& l : layouts) {
        for (const std::string& middle : odd) {
            SCOPED_TRACE(std::to_string(l.index_first) + " " + std::to_string(l.variable) + " [" + middle + "]");
            std::string content;
            for (int n = 0; n < 6; ++n)
                content += "   " + std::to_string(n + 1) + "   0.40067E+06   0.45270" + std::to_string(n) + "\n";
            content += middle;
            for (int n = 0; n < 6; ++n) content += usual;
            const std::size_t count = middle.empty() ? 10 : 11;
            const std::vector<std::string> records = records_of(content);

            const scratch_file file(content);
            ASSERT_TRUE(file.made());
            recio::unit_table units(test_support::switched_options());
            units.open_unit(2, file.path(), recio::open_status::old);

            // The shared array, the other column's variables, and the
            // column order with the column of one variable at index_first.
            std::vector<float> product(40, -4242.5f), general(40, -4242.5f);
            std::vector<float> product_other(40, -4242.5f), general_other(40, -4242.5f);
            std::vector<recio::real_column> columns = {{product.data(), 1}, {product_other.data(), 1}};
            columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(l.index_first),
                           recio::real_column{product.data() + l.variable, 0});
            int product_failure = 0;
            {
                test_support::stderr_capture captured;
                // Two runs: one to learn the layout, then the rest.
                product_failure = failure_of([&] {
                    recio::read_free_rows(units, 2, 1, columns);
                    for (recio::real_column& c : columns) c.first += c.stride;
                    recio::read_free_rows(units, 2, count - 1, columns);
                });
            }
            memory_source source(records);
            const int general_failure = failure_of([&] {
                for (std::size_t i = 0; i < count; ++i) {
                    std::vector<recio::in_item> items = {recio::in_item(general[i]), recio::in_item(general_other[i])};
                    items.insert(items.begin() + static_cast<std::ptrdiff_t>(l.index_first),
                                 recio::in_item(general[l.variable]));
                    recio::read_free_general_path(source, items);
                }
            });
            EXPECT_EQ(product_failure, general_failure);
            for (std::size_t k = 0; k < 40; ++k) {
                EXPECT_EQ(std::bit_cast<std::uint32_t>(product[k]), std::bit_cast<std::uint32_t>(general[k])) << k;
                EXPECT_EQ(std::bit_cast<std::uint32_t>(product_other[k]),
                          std::bit_cast<std::uint32_t>(general_other[k]))
                    << k;
            }
        }
    }
}

}  // namespace

namespace {

// A pair whose first number ends its record (found by the fuzzer): taking
// the next record moves the bytes read ahead when it is the last line of the
// file, or into a larger buffer when it is longer than the buffer, so the
// number must be converted before.
TEST(FreeFormRows, APairOverTwoRecordsReadThroughTheUnitTable) {
    static const char found[] = "(64\n1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x8f\0RF]U\0\0)";
    const std::string contents[] = {
        std::string(found, sizeof found - 1),
        "(64\n" + std::string(70000, ' ') + ",2.5)\n   1   0.40067E+06   0.452705\n",
        "   1   0.40067E+06   0.452705\n(64\n" + std::string(140000, ' ') + ",2.5) 7 8\n",
    };
    for (const std::string& content : contents) {
        for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{120}}) {
            step s;
            s.count = count;
            s.strides = {0, 2, 2};
            s.same_as = {0, 1, 2};
            EXPECT_EQ(first_difference(content, {s, s}), "") << count;
        }
    }
}

}  // namespace
