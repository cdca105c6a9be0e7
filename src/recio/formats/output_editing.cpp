// Fixed-field output statements: each item rendered into its field,
// literals and advances placed, and the text cut into records at every / and
// at every new pass through the format. A format compiled into an output
// plan (every format of the run) places its literals and fields at the
// columns the plan has worked out once, in the unit's record buffer; any
// other format is walked node by node by the output editor.
#include "recio/formats/output_editing.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "recio/units/built_record_writing.hpp"
#include "recio/units/diagnostics.hpp"
#include "recio/formats/field_renderers.hpp"
#include "recio/fast/accelerator_caches.hpp"
#include "recio/formats/format_walker.hpp"
#include "recio/numbers/number_rendering.hpp"
#include "recio/numbers/short_exponent_field.hpp"
#include "recio/formats/output_records.hpp"
#include "recio/formats/record_columns.hpp"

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

// The renderers of real items, the fields of F and E descriptors.
constexpr bool takes_real_items(field_renderer renderer) {
    return renderer == field_renderer::remembered_fixed || renderer == field_renderer::fixed ||
           renderer == field_renderer::five_digit_exponent || renderer == field_renderer::exponent;
}

// One field of a real value by a renderer that takes_real_items; the
// population file's two fields first. Returns true when it overflowed.
[[gnu::always_inline]] inline bool render_real_chosen(field_renderer renderer, const field_descriptor& descriptor,
                                                      std::uint64_t memo_descriptor, float value, char* out,
                                                      fixed_field_memo* memo) {
    if (renderer == field_renderer::five_digit_exponent) [[likely]]
        return render_exponent_field_five_digits(descriptor.width, value, out);
    if (renderer == field_renderer::remembered_fixed && memo != nullptr) [[likely]]
        return memo->render_keyed(memo_descriptor, descriptor.width, descriptor.decimals, value, out);
    if (renderer == field_renderer::exponent)
        return render_exponent_field(descriptor.width, descriptor.decimals, value, out);
    return render_fixed_field(descriptor.width, descriptor.decimals, value, out);  // without a memo
}

// One field of an item by the renderer choose_field_renderer gave its
// descriptor. memo: the F-field memo of the remembered_fixed fields (with
// their memo_descriptor), or nullptr. Returns true when it overflowed.
[[gnu::always_inline]] inline bool render_chosen(field_renderer renderer, const field_descriptor& descriptor,
                                                 std::uint64_t memo_descriptor, const out_item& item, char* out,
                                                 fixed_field_memo* memo) {
    if (takes_real_items(renderer)) [[likely]] {
        if (item.kind != item_kind::real) wrong_item_kind(descriptor);
        return render_real_chosen(renderer, descriptor, memo_descriptor, item.real, out, memo);
    }
    switch (renderer) {
        case field_renderer::integer:
            if (item.kind != item_kind::integer) wrong_item_kind(descriptor);
            return render_integer_field(descriptor.width, item.integer, out);
        case field_renderer::remembered_fixed:
        case field_renderer::fixed:
        case field_renderer::exponent:
        case field_renderer::five_digit_exponent: break;  // taken above
        case field_renderer::character:
            if (item.kind != item_kind::character) wrong_item_kind(descriptor);
            return render_character_field(descriptor.width, item.text, out);
        case field_renderer::unknown: break;
    }
    throw std::logic_error(std::string("unknown output field descriptor ") + descriptor.kind);
}

// The walk's editor. The record under construction is built in a buffer of
// the editor's own (on the stack; a record longer than it moves into `text`)
// and copied into `text` only when it is emitted, so that the sink sees the
// shared scratch string. Its columns and extent follow record_columns.
template <class Sink>
class output_editor {
public:
    // local: the editor's own buffer of local_size characters; memo: the
    // F-field memo to render through, or nullptr.
    output_editor(std::span<const out_item> items, std::string& text, Sink& sink, char* local, fixed_field_memo* memo)
        : items_(items), text_(text), sink_(sink), local_(local), buffer_(local), memo_(memo) {}
    static constexpr std::size_t local_size = 256;

    void literal(std::string_view characters) {
        std::memcpy(place(characters.size()), characters.data(), characters.size());
    }
    void advance(int columns) { columns_.advance(static_cast<std::size_t>(columns)); }
    void record_end() { emit(); }
    bool field(const field_descriptor& descriptor) {
        if (next_ == items_.size()) return false;
        const out_item& item = items_[next_++];
        char* const out = place(static_cast<std::size_t>(descriptor.width));
        const field_renderer renderer = choose_field_renderer(descriptor);
        const std::uint64_t memo_descriptor = renderer == field_renderer::remembered_fixed
                                                  ? fixed_field_memo_descriptor(descriptor.width, descriptor.decimals)
                                                  : 0;
        if (render_chosen(renderer, descriptor, memo_descriptor, item, out, memo_)) overflowed_ = true;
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
    // Room for `width` characters where record_columns puts them; blanks
    // fill any gap an advance left.
    char* place(std::size_t width) {
        const std::size_t extent = columns_.extent();
        const record_columns::placement at = columns_.place(width);
        if (at.end > capacity_) grow(at.end, extent);
        if (at.start > at.gap_start) std::memset(buffer_ + at.gap_start, ' ', at.start - at.gap_start);
        return buffer_ + at.start;
    }

    // A record longer than the local buffer continues in `text`, keeping
    // the `kept` characters written so far.
    void grow(std::size_t needed, std::size_t kept) {
        const std::size_t capacity = std::max(needed, 2 * capacity_);
        text_.resize(capacity);
        if (buffer_ == local_) std::memcpy(text_.data(), local_, kept);
        buffer_ = text_.data();
        capacity_ = capacity;
    }

    void emit() {
        if (buffer_ == local_) text_.assign(local_, columns_.extent());
        else text_.resize(columns_.extent());
        sink_.put_record(text_);
        buffer_ = local_;
        capacity_ = local_size;
        columns_.new_record();
    }

    std::span<const out_item> items_;
    std::size_t next_ = 0;
    std::string& text_;
    Sink& sink_;
    char* const local_;
    char* buffer_;
    std::size_t capacity_ = local_size;
    record_columns columns_;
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

// One field of a plan with its item, at the field's column.
[[gnu::always_inline]] inline void place_field(const output_step& step, const out_item& item, char* record,
                                               bool& overflowed, fixed_field_memo* memo) {
    if (render_chosen(step.renderer, step.field, step.memo_descriptor, item, record + step.column, memo))
        overflowed = true;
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
            case output_step::kind::blanks: std::memset(record + step->extent, ' ', step->column - step->extent); break;
            case output_step::kind::literal:
                std::memcpy(record + step->column, literals + step->text_offset, step->text_length);
                break;
            case output_step::kind::field:
                if (item == items_end) {
                    emit(step->extent);
                    return overflowed;
                }
                place_field(*step, *item++, record, overflowed, memo);
                break;
            case output_step::kind::record_end: emit(step->extent); break;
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
    const field_renderer renderer = choose_field_renderer(descriptor);
    return render_chosen(renderer, descriptor, 0, item, out, nullptr);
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

void write_formatted(unit_table& units, int unit, const format& fmt, std::span<const out_item> items) {
    bool overflowed;
    accelerator_caches* const caches = units.accelerators();
    const output_plan* plan = fmt.compiled_for_output();
    if (caches != nullptr && plan != nullptr) [[likely]] {
        // The record is built where write_built_record writes it from, with
        // its LF: no copy, no string to resize, no virtual call.
        char* const record = units.record_buffer(plan->longest_record);
        overflowed = place_by_plan(fmt, *plan, items, record, &caches->fixed_fields,
                                   [&](std::size_t length) { units.write_built_record_inline(unit, length); });
    } else {
        // A format without a plan, or a table without accelerators: walked,
        // each record through write_record.
        unit_sink sink{units, unit};
        overflowed = walk_and_build(fmt, items, units.record_scratch(), sink,
                                    caches != nullptr ? &caches->fixed_fields : nullptr);
    }
    if (overflowed) units.report_error(failure::output_conversion, unit);
}

namespace {

// A plan the rows take in place: one record of two fields of real items.
bool serves_rows(const output_plan* plan) {
    return plan != nullptr && plan->single_record_fields == 2 && takes_real_items(plan->steps[0].renderer) &&
           takes_real_items(plan->steps[1].renderer);
}

// The two fields of a row's record by one plan, taken out of it once for
// all the rows.
struct row_fields {
    struct field {
        field_renderer renderer;
        field_descriptor descriptor;
        std::uint64_t memo_descriptor;
        std::uint32_t column;
    };
    field fields[2];
    std::size_t length;  // the record's

    explicit row_fields(const output_plan& plan)
        : fields{of(plan.steps[0]), of(plan.steps[1])}, length(plan.steps[2].extent) {}
    static field of(const output_step& step) { return {step.renderer, step.field, step.memo_descriptor, step.column}; }
};

// A row's record at record by layout 0 or 1; returns its overflow flag and
// gives its length.
[[gnu::always_inline]] inline bool place_row(const row_fields (&layouts)[2], std::uint8_t layout, float first,
                                             float second, char* record, fixed_field_memo* memo, std::size_t& length) {
    const auto render = [&](const row_fields::field& f, float value) {
        return render_real_chosen(f.renderer, f.descriptor, f.memo_descriptor, value, record + f.column, memo);
    };
    bool first_overflowed;
    bool second_overflowed;
    if (layout == 0) [[likely]] {
        first_overflowed = render(layouts[0].fields[0], first);
        second_overflowed = render(layouts[0].fields[1], second);
        length = layouts[0].length;
    } else {
        first_overflowed = render(layouts[1].fields[0], first);
        second_overflowed = render(layouts[1].fields[1], second);
        length = layouts[1].length;
    }
    return first_overflowed || second_overflowed;
}

// The rows of a run, from `row` on.
struct row_run {
    const row_fields (&layouts)[2];
    const std::uint8_t* layout_of;
    const float* first;
    const float* second;
    fixed_field_memo* memo;
};

// Buffered: up to `count` rows built one after another in the open turn
// of the unit's gathered records, which room_in_open_turn has counted,
// each published as it is done. Stops after a row that overflowed (flag
// set). Returns the rows written. Everything a row needs is held here,
// apart from the memory the records are built in. Out of line, as is
// rows_by_record_write: inlined into write_formatted_rows, a buffered run
// took 10 % more instructions.
[[gnu::noinline]] std::size_t rows_in_place(const row_run& run, std::size_t row, std::size_t count,
                                            gathered_unit& gathered, bool& overflowed) {
    const row_fields layouts[2] = {run.layouts[0], run.layouts[1]};
    const std::uint8_t* const layout_of = run.layout_of;
    const float* const first = run.first;
    const float* const second = run.second;
    fixed_field_memo* const memo = run.memo;
    gathered_records::records_in_place records(gathered);
    const std::size_t end = row + count;
    for (std::size_t at = row; at < end; ++at) {
        std::size_t length;
        char* const record = records.place();
        const bool row_overflowed = place_row(layouts, layout_of[at], first[at], second[at], record, memo, length);
        records.publish(length);
        if (row_overflowed) [[unlikely]] {
            overflowed = true;
            return at + 1 - row;
        }
    }
    return count;
}

// Rows [row, end) each by the record write's own path, each reported
// after its record when it overflowed: one write each unbuffered; buffered,
// rows of a unit not gathered, or the row that begins a new turn or finds
// no room.
[[gnu::noinline]] void rows_by_record_write(unit_table& units, int unit, const row_run& run, std::size_t row,
                                            std::size_t end, std::size_t longest) {
    for (; row < end; ++row) {
        std::size_t length;
        char* const record = units.record_buffer(longest);
        const bool overflowed =
            place_row(run.layouts, run.layout_of[row], run.first[row], run.second[row], record, run.memo, length);
        units.write_built_record_inline(unit, length);
        if (overflowed) [[unlikely]]
            units.report_error(failure::output_conversion, unit);
    }
}

}  // namespace

void write_formatted_rows(unit_table& units, int unit, const format& layout_0, const format& layout_1,
                          std::span<const std::uint8_t> layout_of, std::span<const float> first,
                          std::span<const float> second) {
    const std::size_t rows = layout_of.size();
    if (first.size() != rows || second.size() != rows)
        throw std::logic_error("write_formatted_rows: the columns differ in length");
    const format* const formats[2] = {&layout_0, &layout_1};
    const output_plan* const plans[2] = {layout_0.compiled_for_output(), layout_1.compiled_for_output()};
    accelerator_caches* const caches = units.accelerators();
    if (caches != nullptr) caches->taken.rows_offered += rows;
    if (caches == nullptr || !serves_rows(plans[0]) || !serves_rows(plans[1])) {
        // Statement by statement, each by its general path.
        for (std::size_t row = 0; row < rows; ++row)
            write_formatted(units, unit, *formats[layout_of[row] != 0], {first[row], second[row]});
        return;
    }
    // No row names the unit: nothing is looked up (an unconnected unit
    // stops the run only at a record).
    if (rows == 0) return;
    const row_fields layouts[2] = {row_fields(*plans[0]), row_fields(*plans[1])};
    const row_run run{layouts, layout_of.data(), first.data(), second.data(), &caches->fixed_fields};
    const std::size_t longest = std::max(plans[0]->longest_record, plans[1]->longest_record);
    std::size_t row = 0;
    while (row < rows) {
        // Buffered: the rows that join the unit's open turn are built where
        // its gathered records hold them. A row that overflowed is reported
        // before the next one, which then looks again where it goes.
        gathered_unit* const gathered = units.gathered_in_place(unit);
        if (gathered == nullptr) {
            // Unbuffered, or a unit that is not gathered: every row by the
            // record write.
            rows_by_record_write(units, unit, run, row, rows, longest);
            return;
        }
        const std::size_t count = std::min(rows - row, units.gathered().room_in_open_turn(*gathered, longest));
        if (count > 0) {
            bool overflowed = false;
            const std::size_t built = rows_in_place(run, row, count, *gathered, overflowed);
            row += built;
            caches->taken.rows_in_place += built;
            if (overflowed) units.report_error(failure::output_conversion, unit);
        } else {
            // The row that begins a new turn, or finds no room.
            rows_by_record_write(units, unit, run, row, row + 1, longest);
            ++row;
        }
    }
}

}  // namespace recio
