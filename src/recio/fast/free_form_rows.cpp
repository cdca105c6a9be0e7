// The row reader: runs of free-form read statements of real items, as the
// departure file's depth records come. Records laid out as one the
// free-form reader has remembered are taken straight from the bytes read
// ahead and their values replayed from the layout; every other statement is
// read by read_free. An accelerator: it decides nothing of the syntax, and
// without the unit table's accelerator caches every statement goes to
// read_free.
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "recio/fast/accelerator_caches.hpp"
#include "recio/free_form.hpp"
#include "recio/record_ends.hpp"

namespace recio {

using fast::remembered_layouts;
using fast::remembered_record;

namespace {

// The records from p on that a remembered layout reads, as many as the bytes
// read ahead hold whole, for statements first..count-1 of read_free_rows;
// stops at the first statement it cannot read that way. Returns the next
// statement and, in p and records, the bytes and records it took.
//
// A record of the length of a layout, laid out as it, holds no LF and does
// not end in a CR (remembered_record::learn), so when an LF, or a CR and an
// LF, follow its length characters, they are the record read_record gives,
// and the statement reads it as remembered_record::read does; the statement
// ends with that record.
// Values: columns.size(), the value count of every layout used, so that the
// values of a record are read in straight code.
template <std::size_t Values>
std::size_t read_remembered_rows_of(remembered_layouts& remembered, const char*& p, const char* const end,
                                    std::size_t& records, std::size_t first, std::size_t count,
                                    std::span<const real_column> columns) {
    // With nothing read ahead yet there may be no buffer either.
    if (p == end) return first;
    const remembered_record* current = remembered.last;
    const remembered_record* other = remembered.previous;
    // Statement i reads into column j at column_first[j] + i x stride[j].
    float* column_first[Values];
    std::ptrdiff_t stride[Values];
    for (std::size_t j = 0; j < Values; ++j) {
        column_first[j] = columns[j].first;
        stride[j] = columns[j].stride;
    }
    std::size_t i = first;
    for (; i < count; ++i) {
        const auto left = static_cast<std::size_t>(end - p);
        std::size_t length = current->length();
        std::size_t line_end = line_end_after(p, left, length);  // 1 LF, 2 CR LF
        if (line_end == 0 || !current->matches(p)) {
            // Records that take turns between two layouts.
            line_end = 0;
            if (other != nullptr && other->value_count() == columns.size()) {
                length = other->length();
                line_end = line_end_after(p, left, length);
            }
            if (line_end != 0 && other->matches(p)) {
                std::swap(current, other);
            } else {
                // A layout of its own: the one remembered for records of its
                // length and start, if it has one.
                const void* const lf = std::memchr(p, '\n', left);
                if (lf == nullptr) break;
                const auto lf_at = static_cast<std::size_t>(static_cast<const char*>(lf) - p);
                length = record_length_before_lf(p, static_cast<const char*>(lf));
                line_end = lf_at + 1 - length;
                if (length < 8) break;
                const remembered_record& own = fast::layout_for(remembered, std::string_view(p, length));
                if (own.length() != length || own.value_count() != columns.size() || !own.matches(p)) break;
                other = current;
                current = &own;
            }
        }
        const auto row = static_cast<std::ptrdiff_t>(i);
        if (!current->read_values_of<Values>(
                p, [&column_first, &stride, row](std::size_t j) -> float& { return column_first[j][row * stride[j]]; }))
            break;
        p += length + line_end;
    }
    remembered.last = current;
    remembered.previous = other;
    // One record for each statement read.
    records = i - first;
    return i;
}

std::size_t read_remembered_rows(remembered_layouts& remembered, const char*& p, const char* const end,
                                 std::size_t& records, std::size_t first, std::size_t count,
                                 std::span<const real_column> columns) {
    switch (columns.size()) {
    case 1: return read_remembered_rows_of<1>(remembered, p, end, records, first, count, columns);
    case 2: return read_remembered_rows_of<2>(remembered, p, end, records, first, count, columns);
    case 3: return read_remembered_rows_of<3>(remembered, p, end, records, first, count, columns);
    case 4: return read_remembered_rows_of<4>(remembered, p, end, records, first, count, columns);
    case 5: return read_remembered_rows_of<5>(remembered, p, end, records, first, count, columns);
    case 6: return read_remembered_rows_of<6>(remembered, p, end, records, first, count, columns);
    case 7: return read_remembered_rows_of<7>(remembered, p, end, records, first, count, columns);
    case 8: return read_remembered_rows_of<8>(remembered, p, end, records, first, count, columns);
    default: return first;
    }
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
    for (std::size_t i = 0; i < count;) {
        if (const remembered_record* const last = rows_remembered ? caches->free_form_layouts.last : nullptr;
            last != nullptr && last->value_count() == columns.size()) {
            remembered_layouts& remembered = caches->free_form_layouts;
            const std::string_view ahead = units.read_ahead(unit);
            const char* p = ahead.data();
            std::size_t records = 0;
            i = read_remembered_rows(remembered, p, ahead.data() + ahead.size(), records, i, count, columns);
            if (records > 0) units.take_read_ahead_records(unit, static_cast<std::size_t>(p - ahead.data()), records);
            if (i == count) return;
        }
        // This statement the way read_free reads it.
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(i);
        for (std::size_t j = 0; j < columns.size(); ++j) items[j] = in_item(columns[j].first[row * columns[j].stride]);
        if (caches == nullptr) {
            read_free(units, unit, items);
        } else {
            remembered_layouts& remembered = caches->free_form_layouts;
            const remembered_record* const before = remembered.last;
            read_free(units, unit, items);
            if (remembered.last != before && before != nullptr) remembered.previous = before;
        }
        ++i;
    }
}

}  // namespace recio
