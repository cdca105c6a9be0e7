#include "run/departure_file.hpp"
#include "run/run_units.hpp"

#include <cstddef>

#include "recio/free_form/free_form.hpp"
#include "recio/formats/input_editing.hpp"

namespace run {
void read_departure_file(recio::unit_table& units, run_tables& tables, const record_layouts& layouts) {
    recio::read_free(units, departure_unit, {tables.ND});
    if (tables.ND > depth_capacity) units.fail_capacity("ND", tables.ND, depth_capacity, departure_unit);

    // NLEV comes from the control file and has been checked against the
    // level tables; blocks after the NLEV-th are never read.
    for (int level = 1; level <= tables.NLEV; ++level) {
        recio::read_formatted(units, departure_unit, layouts.level_name_record, {tables.TERM.at(level)});
        // Each depth record: an index that is read and dropped, the
        // population, the departure coefficient; ND statements read as one
        // run, depth after depth.
        if (tables.ND <= 0) continue;
        float depth_index = 0.0f;
        recio::read_free_rows(units, departure_unit, static_cast<std::size_t>(tables.ND),
                              {{&depth_index, 0},
                               {tables.AN.depths_of(level, tables.ND), depth_table::depth_stride},
                               {tables.ALTE.depths_of(level, tables.ND), depth_table::depth_stride}});
    }
    units.close_unit(departure_unit);
}

}  // namespace run
