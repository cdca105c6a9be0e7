// Fixed-field output statements: each item rendered into its field,
// literals and advances placed, and the text cut into records at every / and
// at every new pass through the format. A format compiled into an output
// plan (every format of the run) places its literals and fields at the
// columns the plan has worked out once, in the unit's record buffer; any
// other format is walked node by node by the output editor.
#include "recio/output_editing.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "recio/built_record_writing.hpp"
#include "recio/diagnostics.hpp"
#include "recio/fast/accelerator_caches.hpp"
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
// its first w characters. Out of line: its library calls would otherwise
// cost every statement of number fields registers of their own.
[[gnu::noinline]] bool render_character_field(int width, std::string_view text, char* out) {
    const auto w = static_cast<std::size_t>(width);
    if (text.size() >= w) {
        std::memcpy(out, text.data(), w);
    } else {
        std::memset(out, ' ', w - text.size());
        std::memcpy(out + (w - text.size()), text.data(), text.size());
    }
    return false;
}

// The walk's editor. The record under construction is built in a buffer of
// the editor's own (on the stack; a record longer than it moves into `text`)
// and copied into `text` only when it is emitted, so that the sink sees the
// shared scratch string. `extent_` is the record's length so far (the
// furthest column a literal or field has reached), and `column_` may lie
// beyond it after an nX. Columns passed over become blanks only when
// something is placed after them, so an advance at the end of a record adds
// nothing.
template <class Sink>
class output_editor {
public:
    // local: the editor's own buffer of local_size characters; memo: the
    // F-field memo to render through, or nullptr.
    output_editor(std::span<const out_item> items, std::string& text, Sink& sink, char* local,
                  fixed_field_memo* memo)
        : items_(items), text_(text), sink_(sink), local_(local), buffer_(local), memo_(memo) {}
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
        bool overflow;
        if (descriptor.kind == 'F' && memo_ != nullptr) {
            if (item.kind != item_kind::real) wrong_item_kind(descriptor);
            overflow = memo_->render(descriptor.width, descriptor.decimals, item.real, out);
        } else {
            overflow = render_field(descriptor, item, out);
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
    Sink& sink_;
    char* const local_;
    char* buffer_;
    std::size_t capacity_ = local_size;
    std::size_t extent_ = 0;
    std::size_t column_ = 0;
    bool overflowed_ = false;
    fixed_field_memo* const memo_;
};

// Records of formats without a plan go straight to the unit's write_record.
struct unit_sink {
    unit_table& units;
    int unit;
    void put_record(std::string_view text) { units.write_record(unit, text); }
};

template <class Sink>
bool walk_and_build(const format& fmt, std::span<const out_item> items, std::string& buffer, Sink& sink,
                    fixed_field_memo* memo) {
    char local[output_editor<Sink>::local_size];
    output_editor<Sink> editor(items, buffer, sink, local, memo);
    walk_format(fmt, editor);
    return editor.finish();
}

// One field of a plan with its item, rendered at the field's column by the
// renderer the plan chose for it; the population file's two fields first.
// memo: the F-field memo of the remembered_fixed fields, or nullptr.
inline void place_field(const output_step& step, const out_item& item, char* record, bool& overflowed,
                        fixed_field_memo* memo) {
    using renderer = output_step::field_renderer;
    char* const out = record + step.column;
    bool overflow = false;
    if (step.renderer == renderer::five_digit_exponent) [[likely]] {
        if (item.kind != item_kind::real) wrong_item_kind(step.field);
        overflow = render_exponent_field_five_digits(step.field.width, item.real, out);
    } else if (step.renderer == renderer::remembered_fixed && memo != nullptr) [[likely]] {
        if (item.kind != item_kind::real) wrong_item_kind(step.field);
        overflow = memo->render_keyed(step.memo_descriptor, step.field.width, step.field.decimals, item.real, out);
    } else {
        switch (step.renderer) {
            case renderer::integer:
                if (item.kind != item_kind::integer) wrong_item_kind(step.field);
                overflow = render_integer_field(step.field.width, item.integer, out);
                break;
            case renderer::remembered_fixed:  // without a memo
            case renderer::fixed:
                if (item.kind != item_kind::real) wrong_item_kind(step.field);
                overflow = render_fixed_field(step.field.width, step.field.decimals, item.real, out);
                break;
            case renderer::exponent:
                if (item.kind != item_kind::real) wrong_item_kind(step.field);
                overflow = render_exponent_field(step.field.width, step.field.decimals, item.real, out);
                break;
            default:  // character
                if (item.kind != item_kind::character) wrong_item_kind(step.field);
                render_character_field(step.field.width, item.text, out);
                break;
        }
    }
    if (overflow) overflowed = true;
}

// A statement by its format's compiled plan: each literal and field goes to
// the column the plan gives it, in record (room for plan.longest_record
// columns), and emit(length) is called for each finished record, whose
// text is record[0, length). The plan's extents are what the walk would
// reach at the same place, so the records are the walk's, byte for byte.
// Returns true when a field overflowed.
template <class Emit>
bool place_by_plan(const format& fmt, const output_plan& plan, std::span<const out_item> items, char* record,
                   fixed_field_memo* memo, Emit&& emit) {
    const out_item* item = items.data();
    const output_step* step = plan.steps.data();
    bool overflowed = false;

    // The usual statement: one record of fields, one item each. No field can
    // be without its item and the format's end comes with the last item, so
    // neither needs a test.
    if (items.size() == plan.single_record_fields) {
        for (; step->type != output_step::kind::format_end; ++step, ++item)
            place_field(*step, *item, record, overflowed, memo);
        emit(step->extent);
        return overflowed;
    }

    const out_item* const items_end = item + items.size();
    const char* const literals = plan.literal_text.data();
    for (;;) {
        switch (step->type) {
            case output_step::kind::blanks:
                std::memset(record + step->extent, ' ', step->column - step->extent);
                break;
            case output_step::kind::literal:
                std::memcpy(record + step->column, literals + step->text_offset, step->text_length);
                break;
            case output_step::kind::integer_field:
            case output_step::kind::fixed_field:
            case output_step::kind::exponent_field:
            case output_step::kind::character_field:
                if (item == items_end) {
                    emit(step->extent);
                    return overflowed;
                }
                place_field(*step, *item++, record, overflowed, memo);
                break;
            case output_step::kind::record_end:
                emit(step->extent);
                break;
            case output_step::kind::format_end:
                if (item == items_end) {
                    emit(step->extent);
                    return overflowed;
                }
                if (!plan.reversion_has_field)
                    throw std::logic_error("format " + fmt.notation() + " has no field descriptor for the items left");
                emit(step->extent);
                step = plan.steps.data() + plan.reversion_start;
                continue;
        }
        ++step;
    }
}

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
                          output_record_sink& sink) {
    const output_plan* plan = fmt.compiled_for_output();
    if (plan == nullptr) return walk_and_build(fmt, items, buffer, sink, nullptr);
    if (buffer.size() <= plan->longest_record) buffer.resize(plan->longest_record + 1);
    return place_by_plan(fmt, *plan, items, buffer.data(), nullptr,
                         [&](std::size_t length) { sink.put_record(std::string_view(buffer.data(), length)); });
}

bool build_output_records_by_walking(const format& fmt, std::span<const out_item> items, std::string& buffer,
                                     output_record_sink& sink) {
    return walk_and_build(fmt, items, buffer, sink, nullptr);
}

namespace {

// Every statement but the usual one: a plan's statement with more or fewer
// items than it has fields in one record, a format without a plan, or any
// statement on a table without accelerators (walked, each record through
// write_record).
[[gnu::noinline]] void write_formatted_in_general(unit_table& units, int unit, const format& fmt,
                                                  std::span<const out_item> items) {
    bool overflowed;
    accelerator_caches* const caches = units.accelerators();
    const output_plan* plan = fmt.compiled_for_output();
    if (caches != nullptr && plan != nullptr) {
        // The record is built where write_built_record writes it from, with
        // its LF: no copy, no string to resize, no virtual call.
        char* const record = units.record_buffer(plan->longest_record);
        overflowed = place_by_plan(fmt, *plan, items, record, &caches->fixed_fields,
                                   [&](std::size_t length) { units.write_built_record_inline(unit, length); });
    } else {
        unit_sink sink{units, unit};
        overflowed = walk_and_build(fmt, items, units.record_scratch(), sink,
                                    caches != nullptr ? &caches->fixed_fields : nullptr);
    }
    if (overflowed) units.report_error(failure::output_conversion, unit);
}

}  // namespace

void write_formatted(unit_table& units, int unit, const format& fmt, std::span<const out_item> items) {
    const output_plan* plan = fmt.compiled_for_output();
    accelerator_caches* const caches = units.accelerators();
    if (plan == nullptr || items.size() != plan->single_record_fields || caches == nullptr) [[unlikely]] {
        write_formatted_in_general(units, unit, fmt, items);
        return;
    }
    // The usual statement, as place_by_plan takes it first: one record of
    // fields, one item each, so no field is without its item and the
    // format's end comes with the last one.
    char* const record = units.record_buffer(plan->longest_record);
    const output_step* step = plan->steps.data();
    bool overflowed = false;
    for (const out_item* item = items.data(); step->type != output_step::kind::format_end; ++step, ++item)
        place_field(*step, *item, record, overflowed, &caches->fixed_fields);
    units.write_built_record_inline(unit, step->extent);
    if (overflowed) units.report_error(failure::output_conversion, unit);
}

}  // namespace recio
