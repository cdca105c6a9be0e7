// The row reader: runs of free-form read statements of real items, as the
// departure file's depth records come. Records laid out as one the
// free-form reader has remembered are taken straight from the bytes read
// ahead and their values replayed from the layout; every other statement is
// read by read_free. An accelerator: it decides nothing of the syntax, and
// without the unit table's accelerator caches every statement goes to
// read_free.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "recio/fast/accelerator_caches.hpp"
#include "recio/free_form/free_form.hpp"
#include "recio/units/record_ends.hpp"

namespace recio {

using fast::remembered_layouts;
using fast::remembered_record;

namespace {

// The columns (bit j for column j) that only the last of the statements
// first..count-1 leaves a value in: a stride of 0, and no other column
// writes its variable in any of these statements.
unsigned columns_kept_from_the_last_statement(std::span<const real_column> columns, std::size_t first,
                                              std::size_t count) {
    // Addresses as integers, so that variables of different arrays compare.
    const auto address = [](const float* at) { return reinterpret_cast<std::uintptr_t>(at); };
    const std::uintptr_t statements = count - first;
    unsigned kept = 0;
    for (std::size_t j = 0; j < columns.size(); ++j) {
        if (columns[j].stride != 0) continue;
        const std::uintptr_t variable = address(columns[j].first);
        bool alone = true;
        for (std::size_t k = 0; k < columns.size() && alone; ++k) {
            if (k == j) continue;
            // Column k's variables in these statements: from the one of
            // statement first, a step of |stride| floats, statements of them.
            const std::ptrdiff_t stride = columns[k].stride;
            const std::uintptr_t step = sizeof(float) * static_cast<std::uintptr_t>(stride < 0 ? -stride : stride);
            const std::uintptr_t start = address(columns[k].first + static_cast<std::ptrdiff_t>(first) * stride);
            const std::uintptr_t low = stride < 0 ? start - (statements - 1) * step : start;
            if (variable < low || variable > low + (statements - 1) * step) continue;
            if (step == 0 || (variable - low) % step == 0) alone = false;
        }
        if (alone) kept |= 1u << j;
    }
    return kept;
}

// A run of records read by remembered layouts: where the reader is in the
// bytes read ahead, where the next statement's values go, and the layouts
// it reads with.
struct row_run {
    const char* position;
    const char* end;
    // Statement first + row reads into column j at out[j][row x stride[j]].
    float* out[remembered_record::most_values];
    std::ptrdiff_t stride[remembered_record::most_values];
    std::size_t values;
    // The columns that only the last statement leaves a value in.
    unsigned kept_from_last;
    // The layout of the last record taken.
    const remembered_record* current;
    // The last record taken (none yet: nullptr), and its layout.
    const char* last_record = nullptr;
    const remembered_record* last_layout = nullptr;
    std::ptrdiff_t row = 0;  // the statements taken
};

// The layout for the next record of run, when it is not run.current's,
// and its line end (1 LF, 2 CR LF): the one remembered that it has, if
// any; none (nullptr) else. With a layout, it becomes current. A record of
// sixteen characters or more is looked for in the set of its first
// sixteen, before its end is known; a shorter one has its LF among the
// first 17 bytes.
struct next_record {
    const remembered_record* layout = nullptr;
    std::size_t line_end = 0;
};
inline next_record next_layout(const remembered_layouts& remembered, row_run& run) {
    const char* const p = run.position;
    const auto left = static_cast<std::size_t>(run.end - p);
    next_record next;
    if (left >= 16) {
        const std::size_t set = fast::set_of_first_sixteen(p);
        for (std::size_t way = 0; way < remembered_layouts::ways; ++way) {
            const std::size_t length = remembered.lengths[set][way];
            if (length < 16) continue;
            next.line_end = line_end_after(p, left, length);
            const remembered_record& layout = remembered.slots[set][way];
            if (next.line_end != 0 && layout.value_count() == run.values && layout.matches(p)) {
                next.layout = &layout;
                break;
            }
        }
    }
    if (next.layout == nullptr) {
        const void* const lf = std::memchr(p, '\n', std::min<std::size_t>(left, 17));
        if (lf == nullptr) return {};
        const std::size_t length = record_length_before_lf(p, static_cast<const char*>(lf));
        if (length >= 16) return {};
        next.layout = remembered.find(std::string_view(p, length));
        if (next.layout == nullptr || next.layout->value_count() != run.values) return {};
        next.line_end = static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1 - length;
    }
    run.current = next.layout;
    return next;
}

// The records from run.position on that a remembered layout reads, as many
// as the bytes read ahead hold whole, for up to statements statements;
// stops at the first statement it cannot read that way. Returns the
// statements read, one record each.
//
// A record of the length of a layout, laid out as it, holds no LF and does
// not end in a CR (remembered_record::learn), so when an LF, or a CR and an
// LF, follow its length characters, they are the record read_record gives,
// and the statement reads it as remembered_record::read does; the statement
// ends with that record.
//
// A column that only the last statement leaves a value in (the departure
// file's depth index) is not converted record by record: its value without an
// exponent, which the short step always takes, is read from the last record
// taken when the run of records ends, before any statement that follows.
std::size_t read_remembered_rows(remembered_layouts& remembered, row_run& run, std::size_t statements) {
    const remembered_record* layout = run.current;
    unsigned skipped = run.kept_from_last & layout->values_without_exponent();
    std::size_t taken = 0;
    for (; taken < statements; ++taken) {
        // Most records are laid out as the one before.
        std::size_t line_end =
            line_end_after(run.position, static_cast<std::size_t>(run.end - run.position), layout->length());
        if (line_end == 0 || !layout->matches(run.position)) [[unlikely]] {
            const next_record next = next_layout(remembered, run);
            if (next.layout == nullptr) break;
            layout = next.layout;
            line_end = next.line_end;
            skipped = run.kept_from_last & layout->values_without_exponent();
        }
        if (!layout->read_values(run.position, run.out, run.stride, run.row, skipped)) break;
        ++run.row;
        run.last_record = run.position;
        run.last_layout = layout;
        run.position += layout->length() + line_end;
    }
    if (run.last_record != nullptr)
        for (std::size_t j = 0; j < run.values; ++j)
            if ((run.kept_from_last >> j & 1u) != 0) (void)run.last_layout->read_value(j, run.last_record, *run.out[j]);
    return taken;
}

}  // namespace

void read_free_rows(unit_table& units, int unit, std::size_t count, std::span<const real_column> columns) {
    // The items of one statement, for the statements read one by one.
    float unused = 0.0f;
    std::array<in_item, remembered_record::most_values> few_items{unused, unused, unused, unused,
                                                                  unused, unused, unused, unused};
    std::vector<in_item> many_items;
    if (columns.size() > few_items.size()) many_items.assign(columns.size(), in_item(unused));
    const std::span<in_item> items = columns.size() > few_items.size()
                                         ? std::span<in_item>(many_items)
                                         : std::span<in_item>(few_items.data(), columns.size());
    accelerator_caches* const caches = units.accelerators();
    const bool rows_remembered =
        caches != nullptr && !columns.empty() && columns.size() <= remembered_record::most_values;
    // The row reader is tried again after a statement it could not read only
    // when read_free read that statement by a remembered layout: records
    // that change their layout from one to the next (mixed notations) go to
    // read_free without the row reader's search each time.
    bool try_rows = true;
    for (std::size_t i = 0; i < count;) {
        if (const remembered_record* const last = rows_remembered ? caches->free_form_layouts.last : nullptr;
            try_rows && last != nullptr && last->value_count() == columns.size()) {
            remembered_layouts& remembered = caches->free_form_layouts;
            const std::string_view ahead = units.read_ahead(unit);
            // With nothing read ahead yet there may be no buffer either.
            if (!ahead.empty()) {
                row_run run{ahead.data(),
                            ahead.data() + ahead.size(),
                            {},
                            {},
                            columns.size(),
                            columns_kept_from_the_last_statement(columns, i, count),
                            last};
                for (std::size_t j = 0; j < columns.size(); ++j) {
                    run.stride[j] = columns[j].stride;
                    run.out[j] = columns[j].first + static_cast<std::ptrdiff_t>(i) * run.stride[j];
                }
                const std::size_t records = read_remembered_rows(remembered, run, count - i);
                remembered.last = run.current;
                if (records > 0) {
                    units.take_read_ahead_records(unit, static_cast<std::size_t>(run.position - ahead.data()), records);
                    caches->taken.rows_replayed += records;
                    i += records;
                }
            }
            if (i == count) return;
        }
        // This statement the way read_free reads it.
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(i);
        for (std::size_t j = 0; j < columns.size(); ++j) items[j] = in_item(columns[j].first[row * columns[j].stride]);
        if (caches == nullptr) {
            read_free(units, unit, items);
        } else {
            const std::size_t replayed = caches->taken.statements_replayed;
            read_free(units, unit, items);
            try_rows = caches->taken.statements_replayed != replayed;
        }
        ++i;
    }
}

}  // namespace recio
