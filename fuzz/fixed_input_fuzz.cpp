// Fixed-field input over arbitrary records, with each input format the
// system uses, against a small reference reader of the field rules.
//
// Input: byte 0 chooses the format (bits 0-2), the number of items (bits
// 3-5), whether the item kinds come from byte 1 instead of the system's own
// list (bit 6), and whether a record longer than the read-ahead buffer is
// added after the first record (bit 7). The rest is the file, read statement
// after statement until the run stops.
//
// The reference decides every A and I field exactly (text, comma rule,
// reversion, failures 24, 61 and 64) and the F/E fields whose text is a plain
// number; the values of those are compared to within one unit in the last
// place, since the conversion forms them in double precision first.
#include <cmath>
#include <cstring>
#include <optional>

#include "fuzz_support.hpp"
#include "recio/formats/format.hpp"
#include "recio/formats/input_editing.hpp"
#include "recio/units/units.hpp"
#include "support/accelerator_switch.hpp"

namespace {

constexpr int input_unit = 10;
constexpr int statements_per_input = 16;

struct format_case {
    const char* notation;
    // The fields in order, with nX as a field of kind 'X'; the format starts
    // over from the first entry (the reversion point of each of these formats
    // is its start or its one group, which begins at the start).
    std::vector<recio::field_descriptor> fields;
};

const std::vector<format_case>& format_cases() {
    static const std::vector<format_case> cases = {
        {"(A5,5I5)", {{'A', 5}, {'I', 5}, {'I', 5}, {'I', 5}, {'I', 5}, {'I', 5}}},
        {"(A6,E17.7)", {{'A', 6}, {'E', 17, 7}}},
        {"(2(2X,A6),F10.3)", {{'X', 2}, {'A', 6}, {'X', 2}, {'A', 6}, {'F', 10, 3}}},
        {"(A100)", {{'A', 100}}},
        {"(1X,A6)", {{'X', 1}, {'A', 6}}},
    };
    return cases;
}

const recio::format& parsed(std::size_t index) {
    static const std::vector<recio::format> formats = [] {
        std::vector<recio::format> result;
        for (const format_case& c : format_cases()) result.emplace_back(c.notation);
        return result;
    }();
    return formats[index];
}

enum class kind { integer, real, text };

struct slot {
    kind type = kind::integer;
    std::size_t length = 4;  // characters of a text item
    std::int32_t integer = 0;
    float real = 0.0f;
    std::array<char, 100> text{};
};

// The system's own item lists for each format; `count` varies the number of
// items where a statement of the system varies it, and beyond (reversion).
std::vector<slot> system_items(std::size_t format_index, int count) {
    auto text = [](std::size_t length) {
        slot s;
        s.type = kind::text;
        s.length = length;
        return s;
    };
    slot integer;
    slot real;
    real.type = kind::real;
    switch (format_index) {
        case 0: {
            std::vector<slot> items{text(2)};
            for (int i = 0; i < count % 8; ++i) items.push_back(integer);
            return items;
        }
        case 1: return {text(6), real};
        case 2: return {text(6), text(6), real};
        case 3: return std::vector<slot>(static_cast<std::size_t>(count % 3 + 1), text(100));
        default: return std::vector<slot>(static_cast<std::size_t>(count % 2 + 1), text(6));
    }
}

// Item kinds from the bits of one byte: up to four items, two bits each.
std::vector<slot> chosen_items(unsigned char bits, int count) {
    std::vector<slot> items;
    for (int i = 0; i <= count % 4; ++i) {
        slot s;
        switch ((bits >> (2 * i)) & 3) {
            case 0: s.type = kind::integer; break;
            case 1: s.type = kind::real; break;
            case 2:
                s.type = kind::text;
                s.length = 6;
                break;
            default:
                s.type = kind::text;
                s.length = (bits & 0x80) ? 100 : 2;
                break;
        }
        items.push_back(s);
    }
    return items;
}

// ---- The reference reader ----

struct expected_item {
    bool known = true;  // false: an F/E text outside the plain forms
    std::int32_t integer = 0;
    float real = 0.0f;
    std::string text;
};

struct expected_statement {
    int status = 0;             // 0, 24, 61 or 64
    bool status_known = true;   // false: a real item met an A field
    bool unknown_real = false;  // some F/E text could not be judged
    std::size_t records_used = 0;
    std::vector<expected_item> items;
};

// Iw: blanks anywhere, one leading sign, digits; no digit gives 0.
std::optional<std::int32_t> integer_field(std::string_view text) {
    bool negative = false, sign_allowed = true, any_digit = false;
    std::int64_t value = 0;
    for (char c : text) {
        if (c == ' ') continue;
        if (sign_allowed && (c == '+' || c == '-')) {
            negative = c == '-';
            sign_allowed = false;
            continue;
        }
        sign_allowed = false;
        if (c < '0' || c > '9') return std::nullopt;
        any_digit = true;
        value = value * 10 + (c - '0');
        if (value > 2147483648LL) return std::nullopt;
    }
    if (!any_digit) return 0;
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Fw.d / Ew.d for the plain forms only: leading white space, then, blanks
// ignored, [sign] digits [. digits] [E [sign] digits]. nullopt: not judged.
struct real_outcome {
    bool fails = false;  // 64
    float value = 0.0f;
};
std::optional<real_outcome> real_field(std::string_view text, int decimals) {
    std::size_t i = 0;
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\v' || text[i] == '\f' || text[i] == '\r'))
        ++i;
    std::string compact;
    for (; i < text.size(); ++i)
        if (text[i] != ' ') compact.push_back(text[i]);
    if (compact.empty()) return real_outcome{false, 0.0f};
    std::size_t p = 0;
    std::string digits;
    bool negative = false;
    if (compact[p] == '+' || compact[p] == '-') negative = compact[p++] == '-';
    bool point = false;
    long fraction_digits = 0;
    for (; p < compact.size(); ++p) {
        const char c = compact[p];
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            if (point) ++fraction_digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits.empty()) return std::nullopt;
    long exponent = 0;
    if (p < compact.size()) {
        if (compact[p] != 'E' && compact[p] != 'e') return std::nullopt;
        ++p;
        bool exponent_negative = false;
        if (p < compact.size() && (compact[p] == '+' || compact[p] == '-')) exponent_negative = compact[p++] == '-';
        if (p == compact.size()) return std::nullopt;
        for (; p < compact.size(); ++p) {
            if (compact[p] < '0' || compact[p] > '9') return std::nullopt;
            if (exponent < 100000) exponent = exponent * 10 + (compact[p] - '0');
        }
        if (exponent_negative) exponent = -exponent;
    }
    const long scale = exponent - (point ? fraction_digits : decimals);
    const std::string decimal = digits + "e" + std::to_string(scale);
    const double magnitude = std::strtod(decimal.c_str(), nullptr);
    if (magnitude > 3.5e38) return real_outcome{true, 0.0f};
    if (magnitude > 3.39e38) return std::nullopt;  // at the edge of the range
    float value = std::strtof(decimal.c_str(), nullptr);
    return real_outcome{false, negative ? -value : value};
}

expected_statement reference_statement(const std::vector<recio::field_descriptor>& fields,
                                       const std::vector<slot>& items, const std::vector<std::string_view>& records,
                                       std::size_t first_record) {
    expected_statement result;
    std::size_t record_index = first_record;
    if (record_index >= records.size()) {
        result.status = 24;
        return result;
    }
    std::string_view record = records[record_index];
    result.records_used = 1;
    std::size_t pos = 0, field = 0, item = 0;
    while (item < items.size()) {
        if (field == fields.size()) {
            if (++record_index >= records.size()) {
                result.status = 24;
                return result;
            }
            record = records[record_index];
            ++result.records_used;
            pos = 0;
            field = 0;
        }
        const recio::field_descriptor& f = fields[field++];
        const std::size_t w = static_cast<std::size_t>(f.width);
        if (f.kind == 'X') {
            pos += w;
            continue;
        }
        const slot& s = items[item++];
        expected_item e;
        std::string text = fuzz_support::columns(record, pos + 1, w);
        if (f.kind == 'A') {
            pos += w;
            if (s.type == kind::real) {
                result.status_known = false;
                return result;
            }
            const std::size_t length = s.type == kind::integer ? 4 : s.length;
            if (length <= w) e.text = text.substr(w - length);
            else e.text = text + std::string(length - w, ' ');
            if (s.type == kind::integer) {
                std::uint32_t bits = 0;
                for (int b = 3; b >= 0; --b) bits = bits * 256 + static_cast<unsigned char>(e.text[b]);
                e.integer = static_cast<std::int32_t>(bits);
            }
            result.items.push_back(e);
            continue;
        }
        // A number field: a comma inside the record ends it early.
        std::size_t comma = std::string::npos;
        for (std::size_t c = 0; c < w && pos + c < record.size(); ++c)
            if (record[pos + c] == ',') {
                comma = c;
                break;
            }
        if (comma != std::string::npos) {
            text = text.substr(0, comma);
            pos += comma + 1;
        } else {
            pos += w;
        }
        if (s.type == kind::text) {
            result.status = 61;
            return result;
        }
        if (f.kind == 'I') {
            if (s.type != kind::integer) {  // an I field into a real item is no statement of the system
                result.status_known = false;
                return result;
            }
            const std::optional<std::int32_t> value = integer_field(text);
            if (!value) {
                result.status = 64;
                return result;
            }
            e.integer = *value;
        } else {
            if (s.type != kind::real) {
                result.status_known = false;
                return result;
            }
            const std::optional<real_outcome> value = real_field(text, f.decimals);
            if (!value) {
                e.known = false;
                result.unknown_real = true;
            } else if (value->fails) {
                result.status = 64;
                return result;
            } else {
                e.real = value->value;
            }
        }
        result.items.push_back(e);
    }
    return result;
}

bool close_enough(float actual, float expected) {
    std::uint32_t a, b;
    std::memcpy(&a, &actual, 4);
    std::memcpy(&b, &expected, 4);
    if (a == b) return true;
    if (actual == 0.0f || expected == 0.0f || std::signbit(actual) != std::signbit(expected)) return false;
    const std::uint32_t distance = a > b ? a - b : b - a;
    return distance <= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz_support::scratch_directory directory;
    static fuzz_support::stream_capture capture;
    static const std::string path = directory.file("input");
    if (size < 2) return 0;

    const unsigned char selector = data[0];
    const std::size_t format_index = (selector & 7) % format_cases().size();
    const int count = (selector >> 3) & 7;
    const bool chosen_kinds = (selector & 0x40) != 0;
    std::string content(reinterpret_cast<const char*>(data + 2), size - 2);
    if (selector & 0x80) {
        // A record longer than the read-ahead buffer makes it grow.
        const std::size_t first_lf = content.find('\n');
        const std::size_t at = first_lf == std::string::npos ? content.size() : first_lf + 1;
        content.insert(at, std::string(70000, static_cast<char>(data[1] == '\n' ? ' ' : data[1])) + "\n");
    }
    fuzz_support::write_file(path, content);
    const std::vector<std::string_view> records = fuzz_support::records_of(content);

    const format_case& fc = format_cases()[format_index];
    std::size_t next_record = 0;
    bool tracking = true;
    recio::unit_table units(test_support::switched_options());
    units.open_unit(input_unit, path, recio::open_status::old);
    for (int statement = 0; statement < statements_per_input; ++statement) {
        std::vector<slot> items = chosen_kinds ? chosen_items(data[1], count) : system_items(format_index, count);
        const expected_statement expected = reference_statement(fc.fields, items, records, next_record);

        std::vector<recio::in_item> list;
        for (slot& s : items) {
            switch (s.type) {
                case kind::integer: list.emplace_back(s.integer); break;
                case kind::real: list.emplace_back(s.real); break;
                case kind::text: list.emplace_back(std::span<char>(s.text.data(), s.length)); break;
            }
        }
        int status = 0;
        capture.begin();
        try {
            const fuzz_support::program_fp_mode mode;
            recio::read_formatted(units, input_unit, parsed(format_index), list);
        } catch (const recio::run_stopped& stop) {
            status = stop.status;
        }
        const std::string errors = capture.end();
        if (status == 0 && !errors.empty()) fuzz_support::fail("a read that went on printed a diagnostic", errors);
        if (status != 0) fuzz_support::check_diagnostics(status, errors);

        if (!tracking || !expected.status_known) {
            // A real item in an A field is no statement of the system: its
            // outcome is not judged, and the records it took are not known.
            if (status != 0) break;
            tracking = false;
            continue;
        }
        const bool status_agrees = status == expected.status || (expected.unknown_real && status == 64);
        if (!status_agrees)
            fuzz_support::fail(std::string("statement with ") + fc.notation + " ended with " + std::to_string(status) +
                                   ", expected " + std::to_string(expected.status),
                               errors);
        if (status != 0) break;
        for (std::size_t i = 0; i < expected.items.size(); ++i) {
            const slot& s = items[i];
            const expected_item& e = expected.items[i];
            const std::string where = std::string(fc.notation) + " item " + std::to_string(i + 1);
            if (s.type == kind::text && std::string_view(s.text.data(), s.length) != e.text)
                fuzz_support::fail(where + ": text differs", std::string(s.text.data(), s.length) + "\n" + e.text);
            if (s.type == kind::integer && s.integer != e.integer)
                fuzz_support::fail(where + ": integer " + std::to_string(s.integer) + ", expected " +
                                   std::to_string(e.integer));
            if (s.type == kind::real && e.known && !close_enough(s.real, e.real)) {
                char message[160];
                std::snprintf(message, sizeof message, ": real %a, expected %a", static_cast<double>(s.real),
                              static_cast<double>(e.real));
                fuzz_support::fail(where + message);
            }
        }
        next_record += expected.records_used;
    }
    return 0;
}
