#include "run/ion_table.hpp"
#include "run/run_units.hpp"

#include <algorithm>
#include <cstdint>

#include "recio/formats/output_editing.hpp"
#include "run/decimal_logarithm.hpp"

namespace run {
namespace {

// Departure-file levels first..last of one ion group.
struct level_range {
    std::int64_t first;
    std::int64_t last;
};

struct group_sums {
    float population = 0.0f;   // sum of AN
    float equilibrium = 0.0f;  // sum of AN / ALTE
};

// Single-precision sums over the group's levels in increasing order. A
// group whose range reaches beyond the tables adds their start values there.
// At a depth within the tables the levels within them are read without a
// test each: the part of the range that lies in 1..level_capacity is worked
// out once, and the levels outside it add the start values 0 and 0 / 0,
// exactly as get() gives them, in the same order.
group_sums sum_group(const run_tables& tables, level_range levels, int depth) {
    group_sums sums;
    if (depth < 1 || depth > depth_capacity) {
        for (std::int64_t level = levels.first; level <= levels.last; ++level) {
            const float population = tables.AN.get(0, depth);
            sums.population += population;
            sums.equilibrium += population / tables.ALTE.get(0, depth);
        }
        return sums;
    }
    const auto add_outside = [&](std::int64_t count) {
        for (std::int64_t i = 0; i < count; ++i) {
            const float population = tables.AN.get(0, depth);
            sums.population += population;
            sums.equilibrium += population / tables.ALTE.get(0, depth);
        }
    };
    if (levels.last < levels.first) return sums;
    // Levels before 1, then 1..level_capacity, then beyond.
    const std::int64_t inside_first = std::max<std::int64_t>(levels.first, 1);
    const std::int64_t inside_last = std::min<std::int64_t>(levels.last, level_capacity);
    add_outside(std::min<std::int64_t>(levels.last, 0) - levels.first + 1);
    const float* const populations = tables.AN.levels_at(depth);
    const float* const coefficients = tables.ALTE.levels_at(depth);
    for (std::int64_t at = inside_first - 1; at < inside_last; ++at) {
        const float population = populations[at];
        sums.population += population;
        sums.equilibrium += population / coefficients[at];
    }
    add_outside(levels.last - std::max<std::int64_t>(levels.first, level_capacity + 1) + 1);
    return sums;
}

}  // namespace

void write_ion_table(recio::unit_table& units, const run_tables& tables, const record_layouts& layouts) {
    recio::write_formatted(units, ion_table_unit, layouts.ion_table_heading, {});

    // Groups in departure-file order: ION(1) levels, ION(2) levels, then every
    // level up to the last but one, which is the next ion's ground level and
    // belongs to no group.
    const std::int64_t first_end = tables.ION.get(1);
    const std::int64_t second_end = first_end + tables.ION.get(2);
    const level_range groups[3] = {
        {1, first_end}, {first_end + 1, second_end}, {second_end + 1, static_cast<std::int64_t>(tables.NLEV) - 1}};

    for (int depth = 1; depth <= tables.ND; ++depth) {
        group_sums sums[3];
        for (int group = 0; group < 3; ++group) sums[group] = sum_group(tables, groups[group], depth);
        recio::write_formatted(
            units, ion_table_unit, layouts.ion_table_depth,
            {tables.AMASS.get(depth), decimal_logarithm(sums[2].population), decimal_logarithm(sums[1].population),
             decimal_logarithm(sums[0].population), decimal_logarithm(sums[2].equilibrium),
             decimal_logarithm(sums[1].equilibrium), decimal_logarithm(sums[0].equilibrium)});
    }
    units.close_unit(ion_table_unit);
}

}  // namespace run
