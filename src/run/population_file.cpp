#include "run/population_file.hpp"
#include "run/run_units.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "recio/formats/output_editing.hpp"
#include "run/label_index.hpp"
#include "run/listing_and_console.hpp"

namespace run {
namespace {

// Above this a coefficient is written in full digits; NaN and 1.0E6 itself
// stay in the exponent form.
constexpr float fixed_point_threshold = 1.0e6f;

// Planck's constant in erg seconds and the electronvolt in erg: a frequency
// difference in hertz times their quotient is an energy in electronvolt.
constexpr double planck_erg_seconds = 6.6262e-27;
constexpr double electronvolt_erg = 1.602192e-12;

struct ion_class {
    std::int32_t number;  // 1, 2 or 3; a fourth or fifth ion counts as 3
    std::int32_t ground;  // control-file index of the ion's ground level
};

// The class of a matched level from its departure-file index: the departure
// file holds ION(1) levels of the first ion, then ION(2) of the second.
ion_class class_of_match(const run_tables& tables, std::int32_t match) {
    const std::int64_t first_ion_end = tables.ION.get(1);
    const std::int64_t second_ion_end = first_ion_end + tables.ION.get(2);
    if (match <= first_ion_end) return {1, 1};
    if (match <= second_ion_end) return {2, tables.NEXT.get(1)};
    return {3, tables.NEXT.get(2)};
}

// The class of an unmatched level from its place in the control file, whose
// ions end before NEXT(1) and NEXT(2).
ion_class class_of_place(const run_tables& tables, std::int32_t level) {
    if (level < tables.NEXT.get(1)) return {1, 1};
    if (level < tables.NEXT.get(2)) return {2, tables.NEXT.get(1)};
    return {3, tables.NEXT.get(2)};
}

// The excitation energy above the ion's ground level: the frequency
// difference in single precision, the product and quotient in double, the
// result rounded once to single. A ground level's own energy is 0.
float excitation_energy(const run_tables& tables, std::int32_t ground, std::int32_t level) {
    const float frequency_difference = tables.FION.get(ground) - tables.FION.get(level);
    const double energy = static_cast<double>(frequency_difference) * planck_erg_seconds / electronvolt_erg;
    return static_cast<float>(energy);
}

void write_levels(recio::unit_table& units, run_tables& tables, const record_layouts& layouts,
                  table<std::int32_t, level_capacity>& matches) {
    // The first block of each name in this departure file.
    const label_index blocks(tables.TERM, tables.NLEV, label_index::keep::first);
    for (std::int32_t level = 1; level <= tables.NLTOT; ++level) {
        const label level_label = tables.LABEL.get(level);
        const std::int32_t match = blocks.find(level_label);
        ion_class ion{};
        if (match > 0) {
            tables.NLEVEL.at(level) = match;
            ion = class_of_match(tables, match);
        } else {
            // No level of this departure file carries the label: NLEVEL keeps
            // what an earlier file set found, and is shown, but not used.
            write_unmatched_level(units, level, level_label, tables.NLEVEL.get(level));
            ion = class_of_place(tables, level);
        }
        matches.at(level) = match;
        write_level_trace(units, level, match, ion.ground);
        const float energy = excitation_energy(tables, ion.ground, level);
        recio::write_formatted(units, population_unit, layouts.population_level,
                               {level_label, level, energy, tables.IONSTAGE.get(ion.number)});
    }
}

void write_lines(recio::unit_table& units, const run_tables& tables, const record_layouts& layouts) {
    recio::write_formatted(units, population_unit, layouts.line_heading, {});
    for (int line = 1; line <= tables.NLINES; ++line)
        recio::write_formatted(units, population_unit, layouts.population_line,
                               {tables.LOW.get(line), tables.UP.get(line), tables.WAVS.get(line)});
}

// The layout of a depth record: the coefficient in full digits above 1.0E6,
// else in the exponent form (0: layouts.small_coefficient, 1:
// layouts.large_coefficient).
std::uint8_t depth_record_layout(float coefficient) { return coefficient > fixed_point_threshold ? 1 : 0; }

// One depth record by itself, for depths beyond the tables.
void write_depth_record(recio::unit_table& units, const record_layouts& layouts, float coefficient, float column_mass) {
    const recio::format& layout =
        depth_record_layout(coefficient) != 0 ? layouts.large_coefficient : layouts.small_coefficient;
    recio::write_formatted(units, population_unit, layout, {coefficient, column_mass});
}

void write_departures(recio::unit_table& units, const run_tables& tables, const record_layouts& layouts,
                      const table<std::int32_t, level_capacity>& matches) {
    const int depths = tables.ND;
    // A level's depth records, handed over at once: the column mass of
    // every depth (the same for every level), each depth's coefficient and
    // the layout it takes.
    std::array<float, depth_capacity> column_masses{};
    std::array<float, depth_capacity> coefficients{};
    std::array<std::uint8_t, depth_capacity> layout_of{};
    const bool within_tables = depths <= depth_capacity;
    const std::size_t rows = depths >= 1 && within_tables ? static_cast<std::size_t>(depths) : 0;
    for (int depth = 1; depth <= static_cast<int>(rows); ++depth) column_masses[depth - 1] = tables.AMASS.cell(depth);
    for (std::int32_t level = 1; level <= tables.NLTOT; ++level) {
        recio::write_formatted(units, population_unit, layouts.departures_heading, {level});
        const std::int32_t match = matches.get(level);
        // A level without a match in this file set is written in
        // equilibrium: coefficient 1 at every depth.
        if (within_tables) [[likely]] {
            // Every depth lies within the tables (checked once here instead
            // of at every read). The surface point repeats the coefficient
            // of the second depth; with a single depth there is no second
            // one, and it keeps its own.
            if (match >= 1 && match <= level_capacity) [[likely]] {
                for (std::size_t depth = 1; depth <= rows; ++depth)
                    coefficients[depth - 1] = tables.ALTE.levels_at(static_cast<int>(depth))[match - 1];
                if (rows >= 2) coefficients[0] = coefficients[1];
            } else {
                for (std::size_t depth = 1; depth <= rows; ++depth) {
                    const int source_depth = depth == 1 && rows >= 2 ? 2 : static_cast<int>(depth);
                    coefficients[depth - 1] = match > 0 ? tables.ALTE.get(match, source_depth) : 1.0f;
                }
            }
            for (std::size_t row = 0; row < rows; ++row) layout_of[row] = depth_record_layout(coefficients[row]);
            recio::write_formatted_rows(units, population_unit, layouts.small_coefficient, layouts.large_coefficient,
                                        std::span(layout_of.data(), rows), std::span(coefficients.data(), rows),
                                        std::span(column_masses.data(), rows));
            continue;
        }
        for (int depth = 1; depth <= depths; ++depth) {
            const int source_depth = depth == 1 && depths >= 2 ? 2 : depth;
            const float coefficient = match > 0 ? tables.ALTE.get(match, source_depth) : 1.0f;
            write_depth_record(units, layouts, coefficient, tables.AMASS.get(depth));
        }
    }
}

}  // namespace

void write_population_file(recio::unit_table& units, run_tables& tables, const record_layouts& layouts) {
    recio::write_formatted(units, population_unit, layouts.population_header, {});
    recio::write_formatted(units, population_unit, layouts.atom_and_depths, {tables.ELEM, tables.ND});

    // The match of every level in this file set (0 for none); an earlier
    // file set's NLEVEL never supplies data.
    table<std::int32_t, level_capacity> matches;
    write_levels(units, tables, layouts, matches);
    write_lines(units, tables, layouts);
    write_departures(units, tables, layouts, matches);
    units.close_unit(population_unit);
}

}  // namespace run
