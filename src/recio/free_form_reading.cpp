// Free-form reading: values anywhere in the records, separated by blanks or
// commas, null values, the slash that ends a statement's values, repeat
// factors, and values continued over as many records as the items need.
// Every statement starts on a new record and drops the rest of its last one.
#include "recio/free_form.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>
#include <array>

#include "recio/diagnostics.hpp"
#include "recio/fast/accelerator_caches.hpp"
#include "recio/free_form_paths.hpp"
#include "recio/number_parsing.hpp"
#include "recio/number_syntax.hpp"

namespace recio {
namespace {

using number_syntax::is_digit;
using number_syntax::is_exponent_letter;
using number_syntax::is_sign;
using number_syntax::is_word_letter;
using fast::remembered_layouts;
using fast::remembered_record;
using fast::short_real_layout;

// Blanks between values: inside a record a carriage return or line feed
// counts as one too.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// What ends a value field without being part of it.
bool is_terminator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')'; }
bool is_logical_letter(char c) { return c == 'T' || c == 't' || c == 'F' || c == 'f'; }
bool is_quote(char c) { return c == '\'' || c == '"'; }

// One value found in the records.
struct found_value {
    enum class kind : std::uint8_t { number, logical, character, pair };
    kind type = kind::number;
    std::string_view text;  // number: the value field as it stands in its record
    float pair_first = 0.0f;  // pair: the first number, as a real
};

enum class outcome : std::uint8_t { value, null, slash };


// The value significand x 10^power with its sign, for a significand below
// 10^7: both factors are exact binary32 values when -10 <= power <= 10
// (exact_short_decimal), so the result is rounded once, correctly. False for
// a power outside that range, where the general conversion decides.
bool short_real_value(std::uint32_t significand, int power, bool negative, float& out) {
    float value = 0.0f;
    if (significand != 0) {
        if (power < -10 || power > 10) return false;
        value = exact_short_decimal(significand, power);
    }
    out = negative ? -value : value;
    return true;
}

// A short plain decimal ("0.40067E+06", "0.452705", "-12") for a real item,
// scanned and converted in one pass, from p (a character that is no blank)
// to the end of its record. Taken only when the field is an optional sign,
// digits with at most one point, at least one digit, an optional exponent (a
// letter with an optionally signed integer of at most four digits, or a sign
// and such an integer), and then a blank, a comma, a slash or the end of the
// record; at most 7 significant digits and a power of ten within
// 10^-10 .. 10^10 (short_real_value); no result comes near the subnormal
// range. Returns the end of the field with the value in out and the field's
// parts in layout, or nullptr for any other text (repeat factors, words, a
// second point, a sign after a sign, an exponent that is not the field's
// end, a ")" or a carriage return after the digits), where the general
// scanner decides; out is then untouched.
const char* scan_short_real(const char* p, const char* const end, float& out, short_real_layout& layout) {
    bool negative = false;
    if (is_sign(*p)) negative = *p++ == '-';
    // All digits go into one integer; leading zeros add nothing to it, so
    // it stays below 10^7 exactly when the digits from the first non-zero
    // one on are at most 7. More than 19 digits could wrap it; such texts
    // take the general path.
    const char* const integer_begin = p;
    std::uint64_t digit_value = 0;
    for (unsigned d; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
        digit_value = digit_value * 10 + d;
    const int integer_digits = static_cast<int>(p - integer_begin);
    int fraction_digits = 0;
    if (p < end && *p == '.') {
        const char* const fraction_begin = ++p;
        for (unsigned d; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
            digit_value = digit_value * 10 + d;
        fraction_digits = static_cast<int>(p - fraction_begin);
    }
    const int digit_count = integer_digits + fraction_digits;
    if (digit_count == 0 || digit_count > 19 || digit_value >= 10000000u) return nullptr;
    int exponent = 0;
    const char* exponent_digits = nullptr;
    const char* exponent_sign = nullptr;
    bool exponent_negative = false;
    if (p < end && (is_sign(*p) || is_exponent_letter(*p))) {
        if (!is_sign(*p)) ++p;
        if (p < end && is_sign(*p)) {
            exponent_sign = p;
            exponent_negative = *p++ == '-';
        }
        exponent_digits = p;
        for (unsigned d; p < end && p - exponent_digits < 4 &&
                         (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9;
             ++p)
            exponent = exponent * 10 + static_cast<int>(d);
        if (p == exponent_digits) return nullptr;
        if (exponent_negative) exponent = -exponent;
    }
    if (p < end && *p != ' ' && *p != '\t' && *p != ',' && *p != '/') return nullptr;
    if (!short_real_value(static_cast<std::uint32_t>(digit_value), exponent - fraction_digits, negative, out))
        return nullptr;
    layout.significand = integer_begin;
    layout.integer_digits = integer_digits;
    layout.fraction_digits = fraction_digits;
    layout.negative = negative;
    layout.exponent_digits = exponent_digits;
    layout.exponent_digit_count = exponent_digits == nullptr ? 0 : static_cast<int>(p - exponent_digits);
    layout.exponent_sign = exponent_sign;
    layout.exponent_negative = exponent_negative;
    return p;
}


// The scan of read_short_reals_in_record (below), for a record whose layout
// is not the remembered one; it remembers the record's layout when it reads
// the whole statement.
[[gnu::noinline]] std::size_t scan_short_reals_in_record(std::string_view record, std::span<const in_item> items,
                                                         std::size_t& pos, remembered_record& layout,
                                                         remembered_layouts& remembered) {
    const char* const begin = record.data();
    const char* const end = begin + record.size();
    const char* value_end = begin;
    std::size_t done = 0;
    short_real_layout layouts[remembered_record::most_values];
    for (const in_item& item : items) {
        if (item.kind != item_kind::real) break;
        const char* p = value_end;
        while (p < end && *p == ' ') ++p;
        if (p == end) break;
        short_real_layout layout;
        const char* const field_end = scan_short_real(p, end, item.real(), layout);
        if (field_end == nullptr) break;
        if (done < remembered_record::most_values) layouts[done] = layout;
        value_end = field_end;
        ++done;
    }
    pos = static_cast<std::size_t>(value_end - begin);
    if (done == items.size() && done <= remembered_record::most_values &&
        layout.learn(record, std::span<const short_real_layout>(layouts, done)))
        remembered.last = &layout;
    return done;
}

// The statement as the departure and model files have it: real items, each
// given a short plain decimal, the values on the statement's first record and
// separated by spaces. Fills the items from the first on for as long as that
// holds, with the values the reader would give them, and returns how many it
// filled; pos is the end of the last value taken (0 for none), where the
// general reader goes on with the rest, from the same state: a record is
// taken, nothing repeated, no slash seen, and the last character consumed
// the one before pos. Inlined into read_free, so that a statement read from
// a remembered layout costs one call frame.
[[gnu::always_inline]] inline std::size_t read_short_reals_in_record(std::string_view record,
                                                                     std::span<const in_item> items,
                                                                     std::size_t& pos,
                                                                     remembered_layouts& remembered) {
    pos = 0;
    if (items.empty()) return 0;
    remembered_record& layout = fast::layout_for(remembered, record);
    if (layout.read(record, items)) {
        remembered.last = &layout;
        return items.size();
    }
    return scan_short_reals_in_record(record, items, pos, layout, remembered);
}

// The state of one free-form read statement.
class free_reader {
public:
    free_reader(record_source& source, bool short_reals) : source_(source), short_reals_(short_reals) {}

    void read_statement(std::span<const in_item> items);
    // The rest of a statement whose first record has been taken and read up
    // to pos, the last character consumed being last_nonblank (0: none).
    void continue_statement(std::string_view record, std::size_t pos, char last_nonblank,
                            std::span<const in_item> items);

private:
    [[noreturn]] void fail(int number) { source_.fail(number); }
    void next_record() {
        record_ = source_.read_record();
        pos_ = 0;
    }
    // Step 1 of finding a value: blanks, and records that hold nothing more.
    void skip_blanks() {
        for (;;) {
            const char* const begin = record_.data();
            const char* const end = begin + record_.size();
            const char* p = begin + pos_;
            while (p < end && is_blank(*p)) ++p;
            pos_ = static_cast<std::size_t>(p - begin);
            if (p < end) return;
            next_record();
        }
    }
    outcome find_value(found_value& value, std::int32_t& repeat);
    bool read_short_real(float& out);
    outcome value_at_pos(found_value& value, std::int32_t& repeat, bool repeat_allowed);
    std::string_view scan_value_field();
    void scan_character_value();
    void scan_pair(found_value& value);
    parsed<float> scan_pair_number();
    void store(const found_value& value, const in_item& item);

    record_source& source_;
    const bool short_reals_;  // short plain decimals of real items in one pass
    std::string_view record_;
    std::size_t pos_ = 0;
    char last_nonblank_ = 0;  // 0: none yet in this statement
    std::int32_t repeat_left_ = 0;
    found_value repeat_value_;
    bool repeat_null_ = false;
    bool slash_seen_ = false;
};

void free_reader::read_statement(std::span<const in_item> items) {
    // Step 1: always a new record, even with no items.
    next_record();
    continue_statement(record_, 0, 0, items);
}

void free_reader::continue_statement(std::string_view record, std::size_t pos, char last_nonblank,
                                     std::span<const in_item> items) {
    record_ = record;
    pos_ = pos;
    last_nonblank_ = last_nonblank;
    // Step 2: each item gets a value, stays as it is (null, slash), or takes
    // the next copy of a repeated value.
    for (const in_item& item : items) {
        if (slash_seen_) break;
        if (repeat_left_ > 0) {
            --repeat_left_;
            if (!repeat_null_) store(repeat_value_, item);
            continue;
        }
        if (short_reals_ && item.kind == item_kind::real && read_short_real(item.real())) continue;
        found_value value;
        std::int32_t repeat = 1;
        const outcome found = find_value(value, repeat);
        if (found == outcome::slash) {
            slash_seen_ = true;
            break;
        }
        // r copies: this item and r - 1 more; a count of zero or less gives
        // the value to this item only. A repeated value's text stays valid:
        // no record is read while copies are left.
        if (repeat > 1) {
            repeat_left_ = repeat - 1;
            repeat_value_ = value;
            repeat_null_ = found == outcome::null;
        }
        if (found == outcome::value) store(value, item);
    }
    // Step 3: the rest of the record and any copies left are dropped.
}

// The one-pass path for one real item, after any blanks and records that
// hold nothing more; the position stays where it was when it is not taken.
bool free_reader::read_short_real(float& out) {
    skip_blanks();
    const char* const begin = record_.data();
    short_real_layout layout;
    const char* const field_end = scan_short_real(begin + pos_, begin + record_.size(), out, layout);
    if (field_end == nullptr) return false;
    pos_ = static_cast<std::size_t>(field_end - begin);
    last_nonblank_ = field_end[-1];
    return true;
}

outcome free_reader::find_value(found_value& value, std::int32_t& repeat) {
    for (;;) {
        skip_blanks();
        const char c = record_[pos_];
        if (c == '/') return outcome::slash;
        if (c != ',') break;
        // A comma right at the start or after another comma is a null value;
        // otherwise it only ends the value before it.
        const bool null = last_nonblank_ == 0 || last_nonblank_ == ',';
        ++pos_;
        last_nonblank_ = ',';
        if (null) return outcome::null;
    }
    return value_at_pos(value, repeat, true);
}

// Step 2 of finding a value, at a character that is not a blank or a comma
// (and, after a repeat factor's asterisk, not the end of the record).
outcome free_reader::value_at_pos(found_value& value, std::int32_t& repeat, bool repeat_allowed) {
    const char c = record_[pos_];
    if (c == '/') return outcome::slash;
    if (is_logical_letter(c) ||
        (c == '.' && pos_ + 1 < record_.size() && is_logical_letter(record_[pos_ + 1]))) {
        // Only number items are read, and a logical value is none.
        value.type = found_value::kind::logical;
        return outcome::value;
    }
    if (is_quote(c)) {
        scan_character_value();
        value.type = found_value::kind::character;
        return outcome::value;
    }
    if (c == '(') {
        scan_pair(value);
        value.type = found_value::kind::pair;
        return outcome::value;
    }
    const std::string_view field = scan_value_field();
    if (field.back() != '*') {
        value.type = found_value::kind::number;
        value.text = field;
        return outcome::value;
    }
    // A repeat factor r*: the count must be a 4-byte integer.
    if (!repeat_allowed) fail(failure::free_form_syntax);
    const std::string_view count_text = field.substr(0, field.size() - 1);
    std::size_t i = is_sign(count_text.front()) ? 1 : 0;
    for (std::size_t j = i; j < count_text.size(); ++j)
        if (!is_digit(count_text[j])) fail(failure::input_conversion);
    const parsed<std::int32_t> count = parse_free_integer(count_text);
    if (!count) fail(failure::input_conversion);
    repeat = count.value;
    // r null values at the end of the record or before a blank or comma
    // (which goes with the factor); else r copies of the value right here.
    if (pos_ == record_.size()) return outcome::null;
    const char after = record_[pos_];
    if (after == ' ' || after == '\t' || after == ',') {
        ++pos_;
        if (after == ',') last_nonblank_ = ',';
        return outcome::null;
    }
    std::int32_t nested = 1;
    return value_at_pos(value, nested, false);
}

// A value field from pos_ to its terminator (an asterisk ends it and belongs
// to it). Every breach of the scanning rules is failure 59.
std::string_view free_reader::scan_value_field() {
    const std::size_t start = pos_;
    const std::size_t size = record_.size();
    std::size_t j = start;
    if (is_sign(record_[j]) && j + 1 < size && is_word_letter(record_[j + 1])) ++j;
    if (is_word_letter(record_[j])) {
        // Inf, Infinity, NaN(...): the whole word, judged by the conversion.
        // A word beginning with N takes a part in parentheses with it; in one
        // beginning with I a "(" ends the word.
        const bool nan_word = record_[j] == 'N' || record_[j] == 'n';
        while (j < size && !is_terminator(record_[j])) {
            if (record_[j] == '(') {
                if (!nan_word) break;
                const std::size_t close = record_.find(')', j);
                j = close == std::string_view::npos ? size : close + 1;
                continue;
            }
            ++j;
        }
    } else {
        if (record_[j] == ')') fail(failure::free_form_syntax);
        bool any_digit = false;
        bool digit_since_sign = false;  // since the start and since the last sign
        bool sign_awaits_digit = false;
        bool point = false;
        bool exponent_letter = false;
        for (bool more = true; more;) {
            // Runs of digits first: most characters of a number are digits.
            const std::size_t run = j;
            while (j < size && is_digit(record_[j])) ++j;
            if (j > run) {
                any_digit = digit_since_sign = true;
                sign_awaits_digit = false;
            }
            if (j == size) break;
            switch (record_[j]) {
            case ' ': case '\t': case ',': case '/': case ')':
                more = false;
                continue;
            case '*':
                more = false;
                break;
            case '+': case '-':
                if (sign_awaits_digit) fail(failure::free_form_syntax);
                sign_awaits_digit = true;
                digit_since_sign = false;
                break;
            case '.':
                if (point) fail(failure::free_form_syntax);
                point = true;
                break;
            default:
                if (!is_exponent_letter(record_[j]) || exponent_letter || !digit_since_sign)
                    fail(failure::free_form_syntax);
                exponent_letter = true;
                break;
            }
            ++j;
        }
        if (!any_digit || sign_awaits_digit) fail(failure::free_form_syntax);
    }
    pos_ = j;
    last_nonblank_ = record_[j - 1];
    return record_.substr(start, j - start);
}

// A character value from its opening mark to the closing one, over as many
// records as it needs; a doubled mark stands for one. Still open at the end
// of the input, it is a syntax failure.
void free_reader::scan_character_value() {
    const char mark = record_[pos_];
    ++pos_;
    for (;;) {
        const std::size_t close = record_.find(mark, pos_);
        if (close == std::string_view::npos) {
            if (!source_.read_record_or_end(record_)) fail(failure::free_form_syntax);
            pos_ = 0;
            continue;
        }
        pos_ = close + 1;
        if (pos_ < record_.size() && record_[pos_] == mark) {
            ++pos_;
            continue;
        }
        last_nonblank_ = mark;
        return;
    }
}

// One number of a parenthesised pair: a value field that is not a repeat
// factor, with blanks (and record ends) around it. It is converted before
// the blanks after it are passed: they may take another record, which can
// move the bytes of this one.
parsed<float> free_reader::scan_pair_number() {
    skip_blanks();
    const char c = record_[pos_];
    if (c == ',' || c == '/' || c == '(' || is_quote(c) || is_logical_letter(c) ||
        (c == '.' && pos_ + 1 < record_.size() && is_logical_letter(record_[pos_ + 1])))
        fail(failure::free_form_syntax);
    const std::string_view field = scan_value_field();
    if (field.back() == '*') fail(failure::free_form_syntax);
    const parsed<float> value = parse_free_real(field);
    skip_blanks();
    return value;
}

// "(a,b)": a real item takes a; b must be a number too. Any other shape is
// failure 59, a number that does not convert failure 64.
void free_reader::scan_pair(found_value& value) {
    ++pos_;
    const parsed<float> first_value = scan_pair_number();
    if (!first_value) fail(failure::input_conversion);
    if (record_[pos_] != ',') fail(failure::free_form_syntax);
    ++pos_;
    if (!scan_pair_number()) fail(failure::input_conversion);
    if (record_[pos_] != ')') fail(failure::free_form_syntax);
    ++pos_;
    last_nonblank_ = ')';
    if (pos_ < record_.size() && !is_blank(record_[pos_]) && record_[pos_] != ',' &&
        record_[pos_] != '/')
        fail(failure::free_form_syntax);
    value.pair_first = first_value.value;
}

void free_reader::store(const found_value& value, const in_item& item) {
    if (item.kind == item_kind::character) fail(failure::type_mismatch);
    switch (value.type) {
    case found_value::kind::logical:
    case found_value::kind::character:
        fail(failure::input_conversion);
    case found_value::kind::pair:
        if (item.kind == item_kind::integer) fail(failure::free_form_syntax);
        item.real() = value.pair_first;
        return;
    case found_value::kind::number:
        if (item.kind == item_kind::integer) {
            const parsed<std::int32_t> v = parse_free_integer(value.text);
            if (!v) fail(failure::input_conversion);
            item.integer() = v.value;
        } else {
            const parsed<float> v = parse_free_real(value.text);
            if (!v) fail(failure::input_conversion);
            item.real() = v.value;
        }
        return;
    }
}

}  // namespace

void read_free(record_source& source, std::span<const in_item> items) {
    accelerator_caches* const caches = source.accelerators();
    if (caches == nullptr) return read_free_general_path(source, items);
    const std::string_view record = source.read_record();
    std::size_t pos = 0;
    const std::size_t done = read_short_reals_in_record(record, items, pos, caches->free_form_layouts);
    if (done == items.size()) return;
    free_reader reader(source, true);
    reader.continue_statement(record, pos, done > 0 ? record[pos - 1] : 0, items.subspan(done));
}

void read_free_general_path(record_source& source, std::span<const in_item> items) {
    free_reader reader(source, false);
    reader.read_statement(items);
}

void read_free(unit_table& units, int unit, std::span<const in_item> items) {
    accelerator_caches* const caches = units.accelerators();
    if (caches == nullptr) [[unlikely]] {
        unit_record_source source(units, unit);
        return read_free_general_path(source, items);
    }
    remembered_layouts& remembered = caches->free_form_layouts;
    // The next record is most often laid out as the last one read with a
    // remembered layout, and as long: then it is read from the
    // bytes read ahead, without the search for its LF. The layout shows that
    // the length bytes hold no LF (the remembered record held none, and a
    // digit is none) and do not end in a CR (learn), so with an LF after
    // them they are the record read_record would give.
    if (const remembered_record* const last = remembered.last; last != nullptr && !items.empty()) {
        const std::size_t length = last->length();
        const std::string_view ahead = units.read_ahead(unit);
        if (ahead.size() > length && ahead[length] == '\n' && last->read(ahead.substr(0, length), items)) {
            units.take_read_ahead(unit, length);
            return;
        }
    }
    // Otherwise as through a record source; the source is made only for a
    // statement that needs more than its first record or its usual values.
    const std::string_view record = units.read_record(unit);
    std::size_t pos = 0;
    const std::size_t done = read_short_reals_in_record(record, items, pos, remembered);
    if (done == items.size()) return;
    unit_record_source source(units, unit);
    free_reader reader(source, true);
    reader.continue_statement(record, pos, done > 0 ? record[pos - 1] : 0, items.subspan(done));
}

}  // namespace recio
