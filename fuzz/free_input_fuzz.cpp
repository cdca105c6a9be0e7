// Free-form input over arbitrary records, with each item list the system
// reads: two integers (ion header), one integer (line count, depth count),
// three reals (depth record), one integer and five reals (model record), and
// the empty list (model header).
//
// Input: byte 0 chooses the first item list (bits 0-2) and whether the lists
// take turns from statement to statement (bit 3); the rest is the file, read
// statement after statement until the run stops. With bit 4 set the file is
// read instead in runs of depth records (read_free_rows, three reals, the
// first one variable for the whole run), of 1 to 120 statements as bits 5-7
// choose, and every run is held against the same statements read one by
// one from the records in memory with the general path: the same items,
// the same records taken, the same failure. Every stop must be one of
// the failures of free-form reading with its diagnostic. Statements whose
// first record is plain (blank-separated numbers, at least one per item, no
// comma, slash or repeat) are checked against a reference conversion, and so
// is every empty-list read, which takes exactly one record.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "fuzz_support.hpp"
#include "recio/free_form/free_form.hpp"
#include "recio/free_form/free_form_paths.hpp"
#include "recio/units/record_stream.hpp"
#include "recio/units/units.hpp"
#include "support/memory_records.hpp"

namespace {

constexpr int input_unit = 10;
constexpr int statements_per_input = 32;

enum class kind { integer, real };
const std::vector<std::vector<kind>> item_lists = {
    {kind::integer, kind::integer},
    {kind::integer},
    {kind::real, kind::real, kind::real},
    {kind::integer, kind::real, kind::real, kind::real, kind::real, kind::real},
    {},
};

struct value {
    std::int32_t integer = 0;
    float real = 0.0f;
};

// A plain token: [sign] digits [. digits] [E|e [sign] digits], at least one
// digit before the exponent. is_integer: no point and no exponent.
struct plain_token {
    bool is_integer;
};
std::optional<plain_token> plain(std::string_view token) {
    std::size_t p = 0;
    if (p < token.size() && (token[p] == '+' || token[p] == '-')) ++p;
    std::size_t digits = 0;
    bool point = false;
    for (; p < token.size(); ++p) {
        if (token[p] >= '0' && token[p] <= '9') ++digits;
        else if (token[p] == '.' && !point) point = true;
        else break;
    }
    if (digits == 0) return std::nullopt;
    bool exponent = false;
    if (p < token.size()) {
        if (token[p] != 'e' && token[p] != 'E') return std::nullopt;
        exponent = true;
        ++p;
        if (p < token.size() && (token[p] == '+' || token[p] == '-')) ++p;
        if (p == token.size()) return std::nullopt;
        for (; p < token.size(); ++p)
            if (token[p] < '0' || token[p] > '9') return std::nullopt;
    }
    return plain_token{!point && !exponent};
}

// The expected outcome of one statement whose first record is plain, or
// nullopt when the record is not plain enough to judge.
struct expected_statement {
    int status = 0;
    bool exact = true;  // false: a value at the edge of the real range
    std::vector<value> values;
};
std::optional<expected_statement> reference(const std::vector<kind>& items, std::string_view record) {
    std::vector<std::string_view> tokens;
    for (std::size_t i = 0; i < record.size();) {
        if (record[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < record.size() && record[end] != ' ') ++end;
        tokens.push_back(record.substr(i, end - i));
        i = end;
    }
    if (tokens.size() < items.size()) return std::nullopt;
    // What follows the statement's values on its last record is never looked at.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!plain(tokens[i])) return std::nullopt;
    expected_statement result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string token(tokens[i]);
        const bool is_integer = plain(tokens[i])->is_integer;
        value v;
        if (items[i] == kind::integer) {
            if (!is_integer) return std::nullopt;
            errno = 0;
            const long long n = std::strtoll(token.c_str(), nullptr, 10);
            if (errno == ERANGE || n > INT32_MAX || n < INT32_MIN) {
                result.status = 64;
                return result;
            }
            v.integer = static_cast<std::int32_t>(n);
        } else {
            const double magnitude = std::fabs(std::strtod(token.c_str(), nullptr));
            if (magnitude > 3.5e38) {
                result.status = 64;
                return result;
            }
            if (magnitude > 3.39e38) result.exact = false;
            v.real = std::strtof(token.c_str(), nullptr);
        }
        result.values.push_back(v);
    }
    return result;
}

bool close_enough(float actual, float expected) {
    std::uint32_t a, b;
    std::memcpy(&a, &actual, 4);
    std::memcpy(&b, &expected, 4);
    if (a == b) return true;
    if (actual == 0.0f || expected == 0.0f || std::signbit(actual) != std::signbit(expected)) return false;
    return (a > b ? a - b : b - a) <= 1;
}

// Runs of depth records through read_free_rows against the general path.
void read_in_rows(recio::unit_table& units, const std::vector<std::string_view>& records, std::size_t count,
                  fuzz_support::stream_capture& capture) {
    // The records of the file in memory, for the general path.
    test_support::memory_source source(std::vector<std::string>(records.begin(), records.end()));
    for (int run = 0; run < statements_per_input; ++run) {
        std::vector<float> product(2 * count + 1, -4242.5f), general(product);
        float product_index = -4242.5f, general_index = -4242.5f;
        int product_status = 0, general_status = 0;
        capture.begin();
        try {
            const fuzz_support::program_fp_mode mode;
            recio::read_free_rows(units, input_unit, count,
                                  {{&product_index, 0}, {product.data(), 2}, {product.data() + 1, 2}});
        } catch (const recio::run_stopped& stop) {
            product_status = stop.status;
        }
        const std::string errors = capture.end();
        if (product_status != 0) fuzz_support::check_diagnostics(product_status, errors);
        try {
            const fuzz_support::program_fp_mode mode;
            for (std::size_t i = 0; i < count; ++i) {
                const recio::in_item items[] = {general_index, general[2 * i], general[2 * i + 1]};
                recio::read_free_general_path(source, items);
            }
        } catch (const recio::run_stopped& stop) {
            general_status = stop.status;
        }
        if (product_status != general_status)
            fuzz_support::fail("a run of depth records ended with " + std::to_string(product_status) +
                               ", its statements with " + std::to_string(general_status));
        if (std::memcmp(product.data(), general.data(), product.size() * sizeof(float)) != 0 ||
            std::memcmp(&product_index, &general_index, sizeof(float)) != 0)
            fuzz_support::fail("a run of depth records gave other values than its statements");
        if (product_status != 0) return;
        if (units.records_read(input_unit) != source.taken())
            fuzz_support::fail("a run of depth records took " + std::to_string(units.records_read(input_unit)) +
                               " records, its statements " + std::to_string(source.taken()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz_support::scratch_directory directory;
    static fuzz_support::stream_capture capture;
    static const std::string path = directory.file("input");
    if (size < 1) return 0;

    const std::size_t first_list = (data[0] & 7) % item_lists.size();
    const bool take_turns = (data[0] & 8) != 0;
    const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzz_support::write_file(path, content);
    const std::vector<std::string_view> records = fuzz_support::records_of(content);

    recio::unit_table units(test_support::switched_options());
    units.open_unit(input_unit, path, recio::open_status::old);
    if ((data[0] & 0x10) != 0) {
        static constexpr std::size_t run_lengths[] = {1, 2, 3, 7, 16, 40, 119, 120};
        read_in_rows(units, records, run_lengths[data[0] >> 5], capture);
        return 0;
    }
    bool tracking = true;
    std::size_t next_record = 0;
    for (int statement = 0; statement < statements_per_input; ++statement) {
        const std::vector<kind>& kinds =
            item_lists[take_turns ? (first_list + static_cast<std::size_t>(statement)) % item_lists.size()
                                  : first_list];
        std::optional<expected_statement> expected;
        if (tracking) {
            if (next_record >= records.size()) expected = expected_statement{24, true, {}};
            else if (kinds.empty()) expected = expected_statement{};
            else expected = reference(kinds, records[next_record]);
            if (!expected) tracking = false;
        }

        std::vector<value> values(kinds.size());
        std::vector<recio::in_item> list;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            if (kinds[i] == kind::integer) list.emplace_back(values[i].integer);
            else list.emplace_back(values[i].real);
        }
        int status = 0;
        capture.begin();
        try {
            const fuzz_support::program_fp_mode mode;
            recio::read_free(units, input_unit, list);
        } catch (const recio::run_stopped& stop) {
            status = stop.status;
        }
        const std::string errors = capture.end();
        if (status == 0 && !errors.empty()) fuzz_support::fail("a read that went on printed a diagnostic", errors);
        if (status != 0) {
            fuzz_support::check_diagnostics(status, errors);
            if (status != 24 && status != 59 && status != 64)
                fuzz_support::fail("free-form read stopped with " + std::to_string(status), errors);
        }
        if (expected) {
            if (status != expected->status && expected->exact)
                fuzz_support::fail("free-form read ended with " + std::to_string(status) + ", expected " +
                                       std::to_string(expected->status),
                                   std::string(records[next_record < records.size() ? next_record : 0]));
            if (status == 0 && expected->exact) {
                for (std::size_t i = 0; i < kinds.size(); ++i) {
                    const bool same = kinds[i] == kind::integer
                                          ? values[i].integer == expected->values[i].integer
                                          : close_enough(values[i].real, expected->values[i].real);
                    if (!same)
                        fuzz_support::fail("free-form item " + std::to_string(i + 1) + " differs",
                                           std::string(records[next_record]));
                }
            }
            if (!expected->exact) tracking = false;
            ++next_record;
        }
        if (status != 0) break;
    }
    return 0;
}
