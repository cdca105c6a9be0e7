// Fixed-field input. A statement takes its first record before it looks at
// the first item, walks the format once, and walks it again from the
// reversion point, on a new record, each time the items outlast it. Columns
// past the end of a record read as blanks; a comma inside the record ends a
// number field early; what is left of the last record is dropped.
#include "recio/formats/input_editing.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "recio/units/diagnostics.hpp"
#include "recio/formats/format_walker.hpp"
#include "recio/numbers/number_parsing.hpp"

namespace recio {
namespace {

// The state of one input statement.
class fixed_reader {
public:
    fixed_reader(record_source& source, const format& fmt, in_item_source& items)
        : source_(source), format_(fmt), items_(items), item_(placeholder_) {}

    void read_statement();

    // The steps of the format walk.
    void literal(std::string_view text) {
        // No input format of the system holds one; it passes over its columns.
        pos_ += text.size();
    }
    void advance(int columns) { pos_ += static_cast<std::size_t>(columns); }
    void record_end() { next_record(); }
    bool field(const field_descriptor& descriptor) {
        // Asked right before the field: the item may depend on values this
        // statement has just read (NIONS, then ION(1..NIONS)). Without one
        // the statement ends and the rest of the record is dropped.
        if (!items_left()) return false;
        read_field(descriptor);
        have_item_ = false;
        return true;
    }
    bool items_left() {
        if (!have_item_) have_item_ = items_.next(item_);
        return have_item_;
    }
    // A new pass from the reversion point starts on a new record.
    void revert() { next_record(); }

private:
    void next_record() {
        record_ = source_.read_record();
        pos_ = 0;
    }
    // Column pos_+1+k of the record, a blank past its end.
    char column(std::size_t k) const {
        const std::size_t at = pos_ + k;
        return at < record_.size() ? record_[at] : ' ';
    }
    void read_field(const field_descriptor& field);
    void read_character_field(int width);
    std::string_view take_number_text(int width);

    record_source& source_;
    const format& format_;
    in_item_source& items_;
    std::string_view record_;
    std::size_t pos_ = 0;
    std::int32_t placeholder_ = 0;
    in_item item_;  // the next item, valid while have_item_
    bool have_item_ = false;
};

void fixed_reader::read_statement() {
    // The first record, before any item is looked at; then the format walk.
    next_record();
    walk_format(format_, *this);
}

void fixed_reader::read_field(const field_descriptor& field) {
    if (field.kind == 'A') {
        read_character_field(field.width);
        return;
    }
    // A number field takes a number item of its own kind; I into a real or
    // F/E into an integer is a mismatch like a character item.
    const bool integer_field = field.kind == 'I';
    const item_kind wanted = integer_field ? item_kind::integer : item_kind::real;
    if (item_.kind != wanted) source_.fail(failure::type_mismatch);
    const std::string_view text = take_number_text(field.width);
    if (integer_field) {
        const parsed<std::int32_t> value = parse_integer_field(text);
        if (!value) source_.fail(failure::input_conversion);
        item_.integer() = value.value;
    } else {
        const parsed<float> value = parse_real_field(text, field.decimals);
        if (!value) source_.fail(failure::input_conversion);
        item_.real() = value.value;
    }
}

// The w columns of an I, F or E field, or those before the first comma among
// them that lies inside the record; pos_ moves past the field or the comma.
// Columns past the record's end are blanks, which a number field ignores, so
// the text handed on is only the part inside the record.
std::string_view fixed_reader::take_number_text(int width) {
    const std::size_t size = record_.size();
    const std::size_t first = pos_ < size ? pos_ : size;
    const std::size_t wanted = pos_ + static_cast<std::size_t>(width);
    const std::size_t last = wanted < size ? wanted : size;
    const std::string_view text = record_.substr(first, last - first);
    if (const std::size_t comma = text.find(','); comma != std::string_view::npos) {
        pos_ = first + comma + 1;
        return text.substr(0, comma);
    }
    pos_ = wanted;
    return text;
}

// Aw into an item of length L: the rightmost L characters of the field when
// L <= w, else the w characters and L - w blanks. A number item counts as 4
// characters and takes their byte codes as a little-endian 4-byte value.
void fixed_reader::read_character_field(int width) {
    const std::size_t w = static_cast<std::size_t>(width);
    auto copy_into = [&](char* out, std::size_t length) {
        if (length <= w && pos_ + w <= record_.size()) {
            // The field lies inside the record: its rightmost length columns.
            std::memcpy(out, record_.data() + pos_ + (w - length), length);
        } else if (length <= w) {
            for (std::size_t m = 0; m < length; ++m) out[m] = column(w - length + m);
        } else {
            for (std::size_t m = 0; m < w; ++m) out[m] = column(m);
            for (std::size_t m = w; m < length; ++m) out[m] = ' ';
        }
    };
    if (item_.kind == item_kind::character) {
        copy_into(item_.text().data(), item_.text().size());
    } else {
        char bytes[4];
        copy_into(bytes, 4);
        std::uint32_t value = 0;
        for (int b = 3; b >= 0; --b) value = (value << 8) | static_cast<unsigned char>(bytes[b]);
        if (item_.kind == item_kind::integer) item_.integer() = static_cast<std::int32_t>(value);
        else item_.real() = std::bit_cast<float>(value);
    }
    pos_ += w;
}

}  // namespace

void read_formatted(record_source& source, const format& fmt, in_item_source& items) {
    fixed_reader reader(source, fmt, items);
    reader.read_statement();
}

void read_formatted(unit_table& units, int unit, const format& fmt, in_item_source& items) {
    unit_record_source source(units, unit);
    read_formatted(source, fmt, items);
}

}  // namespace recio
