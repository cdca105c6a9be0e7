/*
 * Turns values the run already holds into records on two streams: free-form or laid-out lines for
 * the console, and echoes and match traces for the listing. Nothing here changes the tables or
 * opens a unit, so convert must open the listing before the first echo.
 */
#include "run/listing_and_console.hpp"
#include "run/run_units.hpp"

#include <array>
#include <span>

#include "recio/free_form/free_form.hpp"
#include "recio/formats/output_editing.hpp"

namespace run {
void write_level_counts(recio::unit_table& units, const run_tables& tables) {
    // Six initialisers fit only while ion_capacity is at least 5.
    std::array<recio::out_item, 1 + ion_capacity> items{0, 0, 0, 0, 0, 0};
    items[0] = recio::out_item(tables.NLEV);
    // NIONS has been checked against the atom record's four counts.
    int count = 1;
    // With NIONS = 2, count ends at 3: NLEV, ION(1), ION(2). The second bound keeps the index
    // inside items.
    for (int ion = 1; ion <= tables.NIONS && ion <= ion_capacity; ++ion)
        items[static_cast<std::size_t>(count++)] = recio::out_item(tables.ION.get(ion));
    recio::write_free(units, console_unit,
                      std::span<const recio::out_item>(items.data(), static_cast<std::size_t>(count)));
}

void write_ion_header(recio::unit_table& units, const run_tables& tables, const record_layouts& layouts,
                      std::int32_t stage, std::int32_t level_count) {
    // The atom record's layout: ELEM after three blanks, then the stage and
    // the level count; the I5 fields that get no item write nothing.
    recio::write_formatted(units, console_unit, layouts.atom_record, {tables.ELEM, stage, level_count});
}

void echo_level_record(recio::unit_table& units, const record_layouts& layouts, const label& level_label,
                       float frequency) {
    // Rebuilt from the parsed label and float, so the echo shows what the run stored, not the
    // original characters.
    recio::write_formatted(units, listing_unit, layouts.level_record, {level_label, frequency});
}

void echo_line_record(recio::unit_table& units, const record_layouts& layouts, const label& lower, const label& upper,
                      float wavelength) {
    recio::write_formatted(units, listing_unit, layouts.line_record, {lower, upper, wavelength});
}

void write_unmatched_level(recio::unit_table& units, std::int32_t level, const label& level_label,
                           std::int32_t previous_match) {
    recio::write_free(units, console_unit, {level, " ", level_label, " ", previous_match});
}

void write_level_trace(recio::unit_table& units, std::int32_t level, std::int32_t match, std::int32_t ground) {
    // match is a departure-file index, 0 for none; level and ground are control-file indices.
    recio::write_free(units, listing_unit, {level, " i=", match, " next=", ground});
}

// A failure stop throws out of convert before this call, so the line appears only after the
// file-set loop has ended normally.
void write_finish(recio::unit_table& units) { recio::write_free(units, console_unit, {"finish"}); }

}  // namespace run
