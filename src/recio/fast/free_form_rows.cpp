// The row reader: runs of free-form read statements of real items, as the
// departure file's depth records come. Records laid out as one the
// free-form reader has remembered are taken straight from the bytes read
// ahead and their values replayed from the layout; every other statement is
// read by read_free. An accelerator: it decides nothing of the syntax, and
// without the unit table's accelerator caches every statement goes to
// read_free.
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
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

// The layout for the record at p when it is not current's: other's when
// the records take turns between two layouts, else the one remembered for
// records of its length and start, if it has one; none (nullptr) else. With
// a layout, other becomes the one that was current.
struct next_record {
    const remembered_record* layout = nullptr;
    std::size_t length = 0;
    std::size_t line_end = 0;  // 1 LF, 2 CR LF
};
[[gnu::noinline]] next_record next_layout(remembered_layouts& remembered, const remembered_record* current,
                                          const remembered_record*& other, const char* p, std::size_t left,
                                          std::size_t values) {
    if (other != nullptr && other->value_count() == values) {
        const std::size_t length = other->length();
        const std::size_t line_end = line_end_after(p, left, length);
        if (line_end != 0 && other->matches(p)) {
            const remembered_record* const next = other;
            other = current;
            return {next, length, line_end};
        }
    }
    const void* const lf = std::memchr(p, '\n', left);
    if (lf == nullptr) return {};
    const auto lf_at = static_cast<std::size_t>(static_cast<const char*>(lf) - p);
    const std::size_t length = record_length_before_lf(p, static_cast<const char*>(lf));
    if (length < 8) return {};
    const remembered_record& own = fast::layout_for(remembered, std::string_view(p, length));
    if (own.length() != length || own.value_count() != values || !own.matches(p)) return {};
    other = current;
    return {&own, length, lf_at + 1 - length};
}

#if defined(__SSE2__)
// The pair of values to convert in each record of layout, when all its
// values but those in skipped are two that read_pair takes.
template <std::size_t Values>
bool plan_pair(const remembered_record& layout, unsigned skipped, remembered_record::value_pair& pair) {
    std::size_t converted[remembered_record::most_values];
    std::size_t count = 0;
    for (std::size_t j = 0; j < Values; ++j)
        if ((skipped >> j & 1u) == 0) converted[count++] = j;
    return count == 2 && layout.plan_pair(converted[0], converted[1], pair);
}
#endif

#if defined(__SSE2__)
// The records from p on laid out as layout, up to statements of them, whose
// two values to convert are the pair's (the others of columns kept from the
// last statement): the steady state of read_remembered_rows_of, with the
// two columns' variables and the records' end in registers. Stops at the
// first record it cannot take that way, and leaves it to the caller;
// returns the records taken, the last one in last_record.
template <std::size_t Chunks, int Exponents, std::size_t LineEnd>
std::size_t read_paired_rows_of(const remembered_record& layout, const char*& position, const char* const end,
                             std::size_t statements, const remembered_record::value_pair& pair, float*& first_out,
                             const std::ptrdiff_t first_stride, float*& second_out,
                             const std::ptrdiff_t second_stride, remembered_record::power_memo& first_memo,
                             remembered_record::power_memo& second_memo, const char*& last_record) {
    const char* p = position;
    float* first = first_out;
    float* second = second_out;
    // In locals, which the stores of the values cannot reach.
    const remembered_record::value_pair local_pair = pair;
    const char* last = last_record;
    const std::size_t length = layout.length();
    std::size_t taken = 0;
    for (; taken < statements; ++taken) {
        if (!line_end_is<LineEnd>(p, static_cast<std::size_t>(end - p), length) || !layout.matches_chunks<Chunks>(p))
            break;
        if (!remembered_record::read_pair<Exponents>(p, local_pair, *first, *second, first_memo, second_memo))
            break;
        first += first_stride;
        second += second_stride;
        last = p;
        p += length + LineEnd;
    }
    last_record = last;
    position = p;
    first_out = first;
    second_out = second;
    return taken;
}

// read_paired_rows_of for the layout's chunk count, the pair's exponents and
// the line end of the first record (the run stops at a record with another).
template <std::size_t Chunks, std::size_t LineEnd>
std::size_t read_paired_rows_in(const remembered_record& layout, const char*& position, const char* const end,
                                std::size_t statements, const remembered_record::value_pair& pair,
                                float*& first_out, const std::ptrdiff_t first_stride, float*& second_out,
                                const std::ptrdiff_t second_stride, remembered_record::power_memo& first_memo,
                                remembered_record::power_memo& second_memo, const char*& last_record) {
    switch (remembered_record::exponents_of(pair)) {
    case 0:
        return read_paired_rows_of<Chunks, 0, LineEnd>(layout, position, end, statements, pair, first_out, first_stride,
                                              second_out, second_stride, first_memo, second_memo, last_record);
    case 1:
        return read_paired_rows_of<Chunks, 1, LineEnd>(layout, position, end, statements, pair, first_out, first_stride,
                                              second_out, second_stride, first_memo, second_memo, last_record);
    case 2:
        return read_paired_rows_of<Chunks, 2, LineEnd>(layout, position, end, statements, pair, first_out, first_stride,
                                              second_out, second_stride, first_memo, second_memo, last_record);
    default:
        return read_paired_rows_of<Chunks, 3, LineEnd>(layout, position, end, statements, pair, first_out, first_stride,
                                              second_out, second_stride, first_memo, second_memo, last_record);
    }
}

std::size_t read_paired_rows(const remembered_record& layout, const char*& position, const char* const end,
                             std::size_t statements, const remembered_record::value_pair& pair, float*& first_out,
                             const std::ptrdiff_t first_stride, float*& second_out,
                             const std::ptrdiff_t second_stride, remembered_record::power_memo& first_memo,
                             remembered_record::power_memo& second_memo, const char*& last_record) {
    const std::size_t line_end = line_end_after(position, static_cast<std::size_t>(end - position), layout.length());
    if (line_end == 0) return 0;
    const auto in = [&]<std::size_t Chunks>() {
        return line_end == 1 ? read_paired_rows_in<Chunks, 1>(layout, position, end, statements, pair, first_out,
                                                              first_stride, second_out, second_stride, first_memo,
                                                              second_memo, last_record)
                             : read_paired_rows_in<Chunks, 2>(layout, position, end, statements, pair, first_out,
                                                              first_stride, second_out, second_stride, first_memo,
                                                              second_memo, last_record);
    };
    switch (layout.chunk_count()) {
    case 1: return in.template operator()<1>();
    case 2: return in.template operator()<2>();
    case 3: return in.template operator()<3>();
    default: return in.template operator()<4>();
    }
}
#endif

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
//
// A column that only the last statement leaves a value in (the departure
// file's depth index) is not converted record by record: its value without an
// exponent, which the layout always takes, is read from the last record taken
// when the run of records ends, before any statement that follows.
template <std::size_t Values>
std::size_t read_remembered_rows_of(remembered_layouts& remembered, const char*& position, const char* const end,
                                    std::size_t& records, std::size_t first, std::size_t count,
                                    std::span<const real_column> columns) {
    const char* p = position;
    // With nothing read ahead yet there may be no buffer either.
    if (p == end) return first;
    const remembered_record* current = remembered.last;
    const remembered_record* other = remembered.previous;
    // Statement i reads into column j at out[j] = first x stride[j] + i x stride[j].
    float* out[Values];
    std::ptrdiff_t stride[Values];
    for (std::size_t j = 0; j < Values; ++j) {
        stride[j] = columns[j].stride;
        out[j] = columns[j].first + static_cast<std::ptrdiff_t>(first) * stride[j];
    }
    const unsigned kept_from_last = columns_kept_from_the_last_statement(columns, first, count);
    unsigned skipped = kept_from_last & current->values_without_exponent();
    remembered_record::power_memo memos[Values];
#if defined(__SSE2__)
    // Records whose values to convert are two: both converted together.
    remembered_record::value_pair pair;
    bool paired = plan_pair<Values>(*current, skipped, pair);
#endif
    const char* last_record = nullptr;
    const remembered_record* last_layout = nullptr;
    std::size_t i = first;
    for (; i < count; ++i) {
#if defined(__SSE2__)
        if (paired) {
            // Every column but the pair's has a stride of 0.
            const std::size_t taken =
                read_paired_rows(*current, p, end, count - i, pair, out[pair.first], stride[pair.first],
                                 out[pair.second], stride[pair.second], memos[pair.first], memos[pair.second],
                                 last_record);
            if (taken > 0) last_layout = current;
            i += taken;
            if (i == count) break;
        }
#endif
        const auto left = static_cast<std::size_t>(end - p);
        std::size_t length = current->length();
        std::size_t line_end = line_end_after(p, left, length);  // 1 LF, 2 CR LF
        if (line_end == 0 || !current->matches(p)) [[unlikely]] {
            const next_record next = next_layout(remembered, current, other, p, left, Values);
            if (next.layout == nullptr) break;
            // A value whose exponent the two layouts read alike keeps its
            // memo (the digits before it changed, or another value did).
            for (std::size_t j = 0; j < Values; ++j)
                if (!next.layout->same_power_of(j, *current)) memos[j] = {};
            current = next.layout;
            length = next.length;
            line_end = next.line_end;
            skipped = kept_from_last & current->values_without_exponent();
#if defined(__SSE2__)
            paired = plan_pair<Values>(*current, skipped, pair);
#endif
        }
#if defined(__SSE2__)
        if (paired) {
            if (!remembered_record::read_pair(p, pair, *out[pair.first], *out[pair.second], memos[pair.first],
                                              memos[pair.second]))
                break;
        } else
#endif
        if (!current->read_values_of<Values>(p, out, skipped, memos)) break;
        for (std::size_t j = 0; j < Values; ++j) out[j] += stride[j];
        last_record = p;
        last_layout = current;
        p += length + line_end;
    }
    if (last_record != nullptr)
        for (std::size_t j = 0; j < Values; ++j)
            if ((kept_from_last >> j & 1u) != 0) (void)last_layout->read_value(j, last_record, *out[j]);
    remembered.last = current;
    remembered.previous = other;
    position = p;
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
