// Free-form reading: values anywhere in the records, separated by blanks or
// commas, null values, the slash that ends a statement's values, repeat
// factors, and values continued over as many records as the items need.
// Every statement starts on a new record and drops the rest of its last one.
#include "recio/free_form/free_form.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>
#include <array>

#include "recio/units/diagnostics.hpp"
#include "recio/fast/accelerator_caches.hpp"
#include "recio/free_form/free_form_lexer.hpp"
#include "recio/free_form/free_form_paths.hpp"
#include "recio/numbers/number_parsing.hpp"
#include "recio/numbers/number_syntax.hpp"

namespace recio {
namespace {

using fast::remembered_layouts;
using fast::remembered_record;
using free_form::is_blank;
using free_form::lex_value_field;
using free_form::number_shape;
using free_form::token_kind;
using free_form::value_token;

// One value found in the records.
struct found_value {
    enum class kind : std::uint8_t { number, logical, character, pair };
    kind type = kind::number;
    std::string_view text;    // number: the value field as it stands in its record
    float pair_first = 0.0f;  // pair: the first number, as a real
};

enum class outcome : std::uint8_t { value, null, slash };

// The value of a plain decimal the lexer found, converted in one step: its
// significand x 10^power with its sign, for at most 19 digits, rounded once,
// correctly, by short_decimal_in_one_step, whose results never come near
// the subnormal range. False where that step refuses, and the general
// conversion decides; out is then untouched.
bool short_decimal_value(const number_shape& shape, float& out) {
    if (shape.integer_digits + shape.fraction_digits > 19) return false;
    std::uint64_t digits = 0;
    const char* p = shape.significand;
    for (int i = 0; i < shape.integer_digits; ++i) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
    if (shape.fraction_digits > 0) ++p;
    for (int i = 0; i < shape.fraction_digits; ++i) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
    const int power = free_form::power_of_ten(shape);
    float value = 0.0f;
    if (digits != 0 && !short_decimal_in_one_step(digits, power, value)) return false;
    out = shape.negative ? -value : value;
    return true;
}

// The token the lexer gave for the value field at `at` of the record being
// read (nullptr: none), kept so that a field the short step refuses is not
// lexed again by the general reader. Valid while that record is.
struct lexed_field {
    const char* at = nullptr;
    value_token token;
};

// A plain decimal of at most 19 digits for a real item at pos (a character that is no
// blank), as the lexer reads it, converted by short_decimal_value. Returns
// the end of the field with the value in out, or 0 for any other token,
// where the general reader decides; out is then untouched. The token is
// left in lexed either way.
std::size_t read_short_decimal(std::string_view record, std::size_t pos, float& out, lexed_field& lexed) {
    if (lexed.at != record.data() + pos) lexed = {record.data() + pos, lex_value_field(record, pos)};
    if (!lexed.token.plain || !short_decimal_value(lexed.token.shape, out)) return 0;
    return lexed.token.end;
}


// The copies a repeat count of one to three digits gives (its text without
// the "*"); 0 for any other count, which the general reader judges.
std::size_t repeat_copies(std::string_view count) {
    if (count.empty() || count.size() > 3) return 0;
    std::size_t copies = 0;
    for (const char c : count) {
        if (!number_syntax::is_digit(c)) return 0;
        copies = copies * 10 + static_cast<std::size_t>(c - '0');
    }
    return copies;
}

// The scan of read_short_reals_in_record (below), for a record whose layout
// is not a remembered one; it remembers the record's layout when it reads
// the whole statement.
[[gnu::noinline]] std::size_t scan_short_reals_in_record(std::string_view record, std::span<const in_item> items,
                                                         std::size_t& pos, remembered_layouts& remembered,
                                                         accelerator_caches& caches, lexed_field& lexed) {
    const std::size_t size = record.size();
    std::size_t value_end = 0;
    std::size_t done = 0;
    number_shape shapes[remembered_record::most_values];
    remembered_record::exact_run counts[remembered_record::most_values];
    std::size_t repeats = 0;
    while (done < items.size() && items[done].kind == item_kind::real) {
        // Blanks, or after a value a comma with blanks around it (a second
        // comma is a null value, which the general reader gives).
        std::size_t p = value_end;
        while (p < size && record[p] == ' ') ++p;
        if (done > 0 && p < size && record[p] == ',')
            for (++p; p < size && record[p] == ' ';) ++p;
        if (p == size) break;
        // A repeat factor of 1 to the items left right before its value.
        std::size_t copies = 1;
        const char* count = nullptr;
        if (lexed.at != record.data() + p) lexed = {record.data() + p, lex_value_field(record, p)};
        if (lexed.token.kind == token_kind::repeat) {
            const std::size_t star = lexed.token.end - 1;
            copies = repeat_copies(record.substr(p, star - p));
            if (copies == 0 || copies > items.size() - done || star + 1 == size || record[star + 1] == ' ' ||
                record[star + 1] == ',')
                break;
            count = record.data() + p;
            p = star + 1;
        }
        float value = 0.0f;
        const std::size_t field_end = read_short_decimal(record, p, value, lexed);
        if (field_end == 0) break;
        bool all_real = true;
        for (std::size_t k = 1; k < copies; ++k) all_real = all_real && items[done + k].kind == item_kind::real;
        if (!all_real) break;
        for (std::size_t k = 0; k < copies; ++k, ++done) {
            items[done].real() = value;
            if (done < remembered_record::most_values) shapes[done] = lexed.token.shape;
        }
        if (count != nullptr && repeats < remembered_record::most_values)
            counts[repeats++] = {count, static_cast<std::size_t>(record.data() + p - count)};
        value_end = field_end;
    }
    pos = value_end;
    caches.taken.short_values += done;
    if (done == items.size() && done <= remembered_record::most_values)
        if (const remembered_record* const layout =
                remembered.learn(record, std::span<const number_shape>(shapes, done),
                                 std::span<const remembered_record::exact_run>(counts, repeats)))
            remembered.last = layout;
    return done;
}

// The statement as the departure and model files have it: real items, each
// given a plain decimal of at most 19 digits that the short step takes, the
// values on the statement's first record, separated by blanks or by a comma
// with blanks around it, a repeat factor giving its value to as many items.
// Fills the items from the first on for as long as that holds, with the
// values the reader would give them, and returns how many it filled; pos
// is the end of the last value taken (0 for none), where the general reader
// goes on with the rest, from the same state: a record is taken, nothing
// repeated, no slash seen, and the last character consumed the one before
// pos; lexed the token of the last field lexed (at pos or after blanks
// past it). Inlined into read_free, so that a statement read from a
// remembered layout costs one call frame.
[[gnu::always_inline]] inline std::size_t read_short_reals_in_record(std::string_view record,
                                                                     std::span<const in_item> items, std::size_t& pos,
                                                                     accelerator_caches& caches, lexed_field& lexed) {
    pos = 0;
    if (items.empty()) return 0;
    remembered_layouts& remembered = caches.free_form_layouts;
    if (const remembered_record* const layout = remembered.find(record);
        layout != nullptr && layout->read(record, items)) {
        remembered.last = layout;
        ++caches.taken.statements_replayed;
        return items.size();
    }
    return scan_short_reals_in_record(record, items, pos, remembered, caches, lexed);
}

// The state of one free-form read statement.
class free_reader {
public:
    // With the accelerator caches, plain decimals of at most 19 digits for
    // real items are converted in one step (and counted there).
    free_reader(record_source& source, accelerator_caches* caches) : source_(source), caches_(caches) {}

    void read_statement(std::span<const in_item> items);
    // The rest of a statement whose first record has been taken and read up
    // to pos, the last character consumed being last_nonblank (0: none).
    // lexed: a token of that record already lexed, if any.
    void continue_statement(std::string_view record, std::size_t pos, char last_nonblank,
                            std::span<const in_item> items, const lexed_field& lexed = {});

private:
    [[noreturn]] void fail(int number) { source_.fail(number); }
    void next_record() {
        record_ = source_.read_record();
        pos_ = 0;
        lexed_.at = nullptr;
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
    accelerator_caches* const caches_;
    lexed_field lexed_;  // the last token lexed in record_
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
                                     std::span<const in_item> items, const lexed_field& lexed) {
    record_ = record;
    lexed_ = lexed;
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
        if (caches_ != nullptr && item.kind == item_kind::real && read_short_real(item.real())) continue;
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
    const std::size_t field_end = read_short_decimal(record_, pos_, out, lexed_);
    if (field_end == 0) return false;
    pos_ = field_end;
    last_nonblank_ = record_[field_end - 1];
    ++caches_->taken.short_values;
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
    if (free_form::starts_logical(record_, pos_)) {
        // Only number items are read, and a logical value is none.
        value.type = found_value::kind::logical;
        return outcome::value;
    }
    if (free_form::is_quote(c)) {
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
    if (!free_form::is_repeat_count(count_text)) fail(failure::input_conversion);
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
    if (lexed_.at != record_.data() + start) lexed_ = {record_.data() + start, lex_value_field(record_, start)};
    const value_token& token = lexed_.token;
    if (token.kind == token_kind::invalid) fail(failure::free_form_syntax);
    pos_ = token.end;
    last_nonblank_ = record_[token.end - 1];
    return record_.substr(start, token.end - start);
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
            lexed_.at = nullptr;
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
    if (c == ',' || c == '/' || c == '(' || free_form::is_quote(c) || free_form::starts_logical(record_, pos_))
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
    if (!free_form::ends_pair(record_, pos_)) fail(failure::free_form_syntax);
    value.pair_first = first_value.value;
}

void free_reader::store(const found_value& value, const in_item& item) {
    if (item.kind == item_kind::character) fail(failure::type_mismatch);
    switch (value.type) {
        case found_value::kind::logical:
        case found_value::kind::character: fail(failure::input_conversion);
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
    lexed_field lexed;
    const std::size_t done = read_short_reals_in_record(record, items, pos, *caches, lexed);
    if (done == items.size()) return;
    free_reader reader(source, caches);
    reader.continue_statement(record, pos, done > 0 ? record[pos - 1] : 0, items.subspan(done), lexed);
}

void read_free_general_path(record_source& source, std::span<const in_item> items) {
    free_reader reader(source, nullptr);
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
            ++caches->taken.statements_replayed;
            return;
        }
    }
    // Otherwise as through a record source; the source is made only for a
    // statement that needs more than its first record or its usual values.
    const std::string_view record = units.read_record(unit);
    std::size_t pos = 0;
    lexed_field lexed;
    const std::size_t done = read_short_reals_in_record(record, items, pos, *caches, lexed);
    if (done == items.size()) return;
    unit_record_source source(units, unit);
    free_reader reader(source, caches);
    reader.continue_statement(record, pos, done > 0 ? record[pos - 1] : 0, items.subspan(done), lexed);
}

}  // namespace recio
