#include "run/driver.hpp"
#include "run/run_units.hpp"

#include <string_view>

#include "run/control_file.hpp"
#include "run/departure_file.hpp"
#include "run/ion_table.hpp"
#include "run/listing_and_console.hpp"
#include "run/model_file.hpp"
#include "run/population_file.hpp"

namespace run {
namespace {

std::string_view name_of(const file_name& name) { return {name.data(), name.size()}; }

}  // namespace

int convert(recio::unit_table& units, run_tables& tables) {
    // The floating-point mode is set by the program's entry before the
    // tables exist.
    const record_layouts layouts;
    units.open_unit(control_unit, "depsiu3ions.inp", recio::open_status::unknown);
    units.open_unit(listing_unit, "comp.lst", recio::open_status::unknown, recio::unit_direction::write);
    // One run per directory: a second run started there stops here.
    units.lock_unit(listing_unit);

    read_atom_description(units, tables, layouts);
    read_line_list(units, tables, layouts);

    while (read_next_file_set(units, tables, layouts)) {
        // All four files are opened before any is read: a missing model file
        // stops the run with the population file and ion table already there.
        units.open_unit(departure_unit, name_of(tables.FILEIN), recio::open_status::old);
        units.open_unit(population_unit, name_of(tables.FILEOUT), recio::open_status::unknown,
                        recio::unit_direction::write);
        units.open_unit(model_unit, name_of(tables.FILE29), recio::open_status::old);
        units.open_unit(ion_table_unit, name_of(tables.FILEION), recio::open_status::unknown,
                        recio::unit_direction::write);

        read_departure_file(units, tables, layouts);
        read_model_file(units, tables);
        write_population_file(units, tables, layouts);
        write_ion_table(units, tables, layouts);
    }

    // Units 1 and 6 are closed by the end of the run.
    write_finish(units);
    return units.stop_run();
}

}  // namespace run
