// Free-form writing: integers right-justified in 12 columns, texts as they
// stand, lines no longer than the connection's line width. A fresh record
// starts with one blank before a text; a text after a number gets one
// separator blank; a text too long for the line is split at the width.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "recio/free_form/free_form.hpp"

namespace recio {
namespace {

constexpr int integer_field_width = 12;

// The state of one free-form write statement.
class free_writer {
public:
    explicit free_writer(record_sink& sink)
        // A line of fewer than two columns could not take a fresh record's
        // blank and one character of a text.
        : sink_(sink), record_(sink.scratch()), width_(std::max(sink.line_width(), 2)) {
        start_record();
    }

    void integer(std::int32_t value);
    void text(std::string_view text);
    // At least one record per statement: an empty one becomes one blank.
    void finish() {
        if (record_.empty()) record_.push_back(' ');
        sink_.write_record(record_);
    }

private:
    enum class kind : std::uint8_t { none, number, text };
    void start_record() {
        record_.clear();
        left_ = width_;
        fresh_ = true;
        previous_ = kind::none;
    }
    void write_and_start() {
        sink_.write_record(record_);
        start_record();
    }
    void append(std::string_view characters) {
        record_.append(characters);
        left_ -= static_cast<int>(characters.size());
    }

    record_sink& sink_;
    std::string& record_;
    int width_;
    int left_ = 0;
    bool fresh_ = true;
    kind previous_ = kind::none;
};

void free_writer::integer(std::int32_t value) {
    // A record that cannot take the field goes out first (an empty record
    // never does: a narrower line could not take the field either).
    if (left_ < integer_field_width && !record_.empty()) write_and_start();
    char field[integer_field_width];
    char digits[integer_field_width];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const std::size_t length = static_cast<std::size_t>(end - digits);
    // Every 4-byte value has at most 11 characters: the field starts blank.
    std::size_t at = integer_field_width - length;
    for (std::size_t k = 0; k < at; ++k) field[k] = ' ';
    for (std::size_t k = 0; k < length; ++k) field[at + k] = digits[k];
    append({field, integer_field_width});
    fresh_ = false;
    previous_ = kind::number;
}

void free_writer::text(std::string_view text) {
    const int room = left_;
    // Step 1: one separator blank between a number and a following text.
    if (previous_ == kind::number && left_ > 0) append(" ");
    // Step 2: a text longer than what was left starts a new record, unless
    // nothing is in this one (the separator blank stays where it is).
    if (text.size() > static_cast<std::size_t>(room > 0 ? room : 0) && !record_.empty()) write_and_start();
    // Step 3: a fresh record's leading blank, then the text, split at the
    // line width as often as it needs.
    for (;;) {
        if (fresh_) {
            append(" ");
            fresh_ = false;
        }
        if (left_ >= 0 && text.size() <= static_cast<std::size_t>(left_)) {
            append(text);
            break;
        }
        const std::size_t part = left_ > 0 ? static_cast<std::size_t>(left_) : 0;
        append(text.substr(0, part));
        text.remove_prefix(part);
        write_and_start();
    }
    fresh_ = false;
    previous_ = kind::text;
}

}  // namespace

void write_free(record_sink& sink, std::span<const out_item> items) {
    free_writer writer(sink);
    for (const out_item& item : items) {
        switch (item.kind) {
            case item_kind::integer: writer.integer(item.integer); break;
            case item_kind::character: writer.text(item.text); break;
            case item_kind::real:
                // No free-form line of the system holds a real.
                throw std::logic_error("write_free takes integer and text items only");
        }
    }
    writer.finish();
}

void write_free(unit_table& units, int unit, std::span<const out_item> items) {
    unit_record_sink sink(units, unit);
    write_free(sink, items);
}

}  // namespace recio
