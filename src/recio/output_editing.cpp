// Fixed-field output statements: the format is walked, each item rendered
// into its field, literals and advances placed, and the text cut into
// records at every / and at every new pass through the format.
#include "recio/output_editing.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "recio/diagnostics.hpp"
#include "recio/fixed_field_memo.hpp"
#include "recio/format_walker.hpp"
#include "recio/number_rendering.hpp"
#include "recio/output_records.hpp"

namespace recio {
namespace {

[[noreturn]] void wrong_item_kind(const field_descriptor& descriptor) {
    throw std::logic_error(std::string("output field ") + descriptor.kind + std::to_string(descriptor.width) +
                           " received an item of another kind");
}

// Aw: a shorter item stands at the right after blanks; a longer one gives
// its first w characters.
bool render_character_field(int width, std::string_view text, char* out) {
    const auto w = static_cast<std::size_t>(width);
    if (text.size() >= w) {
        std::memcpy(out, text.data(), w);
    } else {
        std::memset(out, ' ', w - text.size());
        std::memcpy(out + (w - text.size()), text.data(), text.size());
    }
    return false;
}

// The record under construction is built in a buffer of the editor's own
// (on the stack; a record longer than it moves into `text`) and copied into
// `text` only when it is emitted, so that the sink sees the shared scratch
// string. `extent_` is the record's length so far (the furthest column a
// literal or field has reached), and `column_` may lie beyond it after an
// nX. Columns passed over become blanks only when something is placed after
// them, so an advance at the end of a record adds nothing.
class output_editor {
public:
    // local: the editor's own buffer of local_size characters.
    output_editor(std::span<const out_item> items, std::string& text, record_sink& sink, char* local)
        : items_(items), text_(text), sink_(sink), local_(local), buffer_(local) {}
    static constexpr std::size_t local_size = 256;

    void literal(std::string_view characters) {
        std::memcpy(place(characters.size()), characters.data(), characters.size());
    }
    void advance(int columns) { column_ += static_cast<std::size_t>(columns); }
    void record_end() { emit(); }
    bool field(const field_descriptor& descriptor) {
        if (next_ == items_.size()) return false;
        const out_item& item = items_[next_++];
        char* const out = place(static_cast<std::size_t>(descriptor.width));
        bool overflow = false;
        switch (descriptor.kind) {
            case 'F':
                if (item.kind != item_kind::real) wrong_item_kind(descriptor);
                overflow = render_fixed_field_memo(descriptor.width, descriptor.decimals, item.real, out);
                break;
            case 'E':
                if (item.kind != item_kind::real) wrong_item_kind(descriptor);
                overflow = render_exponent_field(descriptor.width, descriptor.decimals, item.real, out);
                break;
            default:
                overflow = render_field(descriptor, item, out);
                break;
        }
        if (overflow) overflowed_ = true;
        return true;
    }
    bool items_left() const { return next_ < items_.size(); }
    void revert() { emit(); }

    // The end of the statement: its last record goes out, even when empty.
    bool finish() {
        emit();
        return overflowed_;
    }

private:
    // Room for `width` characters at the current column; blanks fill any gap
    // an advance left. The column never lies before the extent.
    char* place(std::size_t width) {
        const std::size_t start = column_;
        const std::size_t end = start + width;
        if (end > capacity_) grow(end);
        if (start > extent_) std::memset(buffer_ + extent_, ' ', start - extent_);
        column_ = extent_ = end;
        return buffer_ + start;
    }

    // A record longer than the local buffer continues in `text`.
    void grow(std::size_t needed) {
        const std::size_t capacity = std::max(needed, 2 * capacity_);
        if (buffer_ == local_) {
            text_.resize(capacity);
            std::memcpy(text_.data(), local_, extent_);
        } else {
            text_.resize(capacity);
        }
        buffer_ = text_.data();
        capacity_ = capacity;
    }

    void emit() {
        if (buffer_ == local_)
            text_.assign(local_, extent_);
        else
            text_.resize(extent_);
        sink_.put_record(text_);
        buffer_ = local_;
        capacity_ = local_size;
        extent_ = column_ = 0;
    }

    std::span<const out_item> items_;
    std::size_t next_ = 0;
    std::string& text_;
    record_sink& sink_;
    char* const local_;
    char* buffer_;
    std::size_t capacity_ = local_size;
    std::size_t extent_ = 0;
    std::size_t column_ = 0;
    bool overflowed_ = false;
};

class unit_record_sink final : public record_sink {
public:
    unit_record_sink(unit_table& units, int unit) : units_(units), unit_(unit) {}
    void put_record(std::string_view text) override { units_.write_record(unit_, text); }

private:
    unit_table& units_;
    int unit_;
};

}  // namespace

bool render_field(const field_descriptor& descriptor, const out_item& item, char* out) {
    const int width = descriptor.width;
    switch (descriptor.kind) {
        case 'I':
            if (item.kind != item_kind::integer) wrong_item_kind(descriptor);
            return render_integer_field(width, item.integer, out);
        case 'F':
            if (item.kind != item_kind::real) wrong_item_kind(descriptor);
            return render_fixed_field(width, descriptor.decimals, item.real, out);
        case 'E':
            if (item.kind != item_kind::real) wrong_item_kind(descriptor);
            return render_exponent_field(width, descriptor.decimals, item.real, out);
        case 'A':
            if (item.kind != item_kind::character) wrong_item_kind(descriptor);
            return render_character_field(width, item.text, out);
        default:
            throw std::logic_error(std::string("unknown output field descriptor ") + descriptor.kind);
    }
}

bool build_output_records(const format& fmt, std::span<const out_item> items, std::string& buffer,
                          record_sink& sink) {
    char local[output_editor::local_size];
    output_editor editor(items, buffer, sink, local);
    walk_format(fmt, editor);
    return editor.finish();
}

void write_formatted(unit_table& units, int unit, const format& fmt, std::span<const out_item> items) {
    unit_record_sink sink(units, unit);
    if (build_output_records(fmt, items, units.record_scratch(), sink))
        units.report_error(failure::output_conversion, unit);
}

}  // namespace recio
