#include "run/control_file.hpp"
#include "run/run_units.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "recio/free_form/free_form.hpp"
#include "recio/formats/input_editing.hpp"
#include "recio/units/items.hpp"
#include "run/label_index.hpp"
#include "run/listing_and_console.hpp"

namespace run {
namespace {

// The atom record's items: ELEM, NIONS, then ION(1..NIONS). The ion counts
// exist only once NIONS has been read by the same statement, so they are
// handed out one at a time; a NIONS the record cannot describe stops the run
// before the first count is stored.
class atom_record_items final : public recio::in_item_source {
public:
    atom_record_items(recio::unit_table& units, run_tables& tables) : units_(units), tables_(tables) {}

    bool next(recio::in_item& item) override {
        const int position = handed_out_++;
        if (position == 0) {
            item = recio::in_item(tables_.ELEM);
            return true;
        }
        if (position == 1) {
            item = recio::in_item(tables_.NIONS);
            return true;
        }
        const int ion = position - 1;
        if (ion == 1 && tables_.NIONS > ions_on_atom_record)
            units_.fail_capacity("NIONS", tables_.NIONS, ions_on_atom_record, control_unit);
        if (ion > tables_.NIONS) return false;
        item = recio::in_item(tables_.ION.at(ion));
        return true;
    }

private:
    recio::unit_table& units_;
    run_tables& tables_;
    int handed_out_ = 0;
};

}  // namespace

void read_atom_description(recio::unit_table& units, run_tables& tables, const record_layouts& layouts) {
    // Step 1: the atom record.
    atom_record_items atom_items(units, tables);
    recio::read_formatted(units, control_unit, layouts.atom_record, atom_items);

    // Step 2: NLEV, the level blocks of every departure file: the levels of
    // all ions plus the ground level of the next higher ion.
    std::int64_t level_blocks = 1;
    for (int ion = 1; ion <= tables.NIONS; ++ion) level_blocks += tables.ION.get(ion);
    if (level_blocks > level_capacity)
        units.fail_capacity("NLEV", static_cast<int>(level_blocks), level_capacity, control_unit);
    tables.NLEV = static_cast<std::int32_t>(level_blocks);

    // Step 3: the console summary.
    write_level_counts(units, tables);

    // Step 4: the ion blocks. The level count of an ion header that gives a
    // null value keeps the count of the previous ion, as its variable does.
    int next_level = 1;
    std::int32_t level_count = 0;
    tables.NLTOT = 0;
    for (int ion = 1; ion <= tables.NIONS; ++ion) {
        recio::read_free(units, control_unit, {tables.IONSTAGE.at(ion), level_count});
        const std::int64_t last_level = static_cast<std::int64_t>(next_level) - 1 + level_count;
        if (level_count > 0 && last_level > level_capacity)
            units.fail_capacity("NLTOT", static_cast<int>(last_level), level_capacity, control_unit);
        write_ion_header(units, tables, layouts, tables.IONSTAGE.get(ion), level_count);

        for (std::int32_t record = 1; record <= level_count; ++record) {
            float frequency = 0.0f;
            recio::read_formatted(units, control_unit, layouts.level_record, {tables.TLOW, frequency});
            echo_level_record(units, layouts, tables.TLOW, frequency);
            tables.LABEL.at(next_level) = tables.TLOW;
            tables.FION.at(next_level) = frequency;
            ++next_level;
        }
        tables.NEXT.at(ion) = next_level;
        // A negative NL lowers NLTOT, as the sum says; it reads no record and
        // stores nothing. Saturating keeps four extreme counts from wrapping.
        tables.NLTOT = static_cast<std::int32_t>(
            std::max<std::int64_t>(static_cast<std::int64_t>(tables.NLTOT) + level_count, INT32_MIN));
    }
}

void read_line_list(recio::unit_table& units, run_tables& tables, const record_layouts& layouts) {
    recio::read_free(units, control_unit, {tables.NLINES});
    if (tables.NLINES > line_capacity) units.fail_capacity("NLINES", tables.NLINES, line_capacity, control_unit);

    // A label listed twice resolves to its later index; an unknown label
    // leaves its LOW or UP at 0.
    const label_index levels(tables.LABEL, tables.NLTOT, label_index::keep::last);
    for (int line = 1; line <= tables.NLINES; ++line) {
        float& wavelength = tables.WAVS.at(line);
        recio::read_formatted(units, control_unit, layouts.line_record, {tables.TLOW, tables.TUP, wavelength});
        echo_line_record(units, layouts, tables.TLOW, tables.TUP, wavelength);
        if (const std::int32_t low = levels.find(tables.TLOW); low > 0) tables.LOW.at(line) = low;
        if (const std::int32_t up = levels.find(tables.TUP); up > 0) tables.UP.at(line) = up;
    }
}

bool read_next_file_set(recio::unit_table& units, run_tables& tables, const record_layouts& layouts) {
    recio::read_formatted(units, control_unit, layouts.file_name_record, {tables.FILEIN});
    // Only columns 1-4 count, in lower case: "none of these" ends the file
    // sets, "None" or " none" is a departure file name.
    if (std::string_view(tables.FILEIN.data(), 4) == "none") return false;

    // One statement of three items: the format starts over for each item and
    // every start takes a new record.
    recio::read_formatted(units, control_unit, layouts.file_name_record,
                          {tables.FILE29, tables.FILEOUT, tables.FILEION});
    return true;
}

}  // namespace run
