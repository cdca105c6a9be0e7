#include "tools/depconv-check/file_set_conversion.hpp"

#include <string_view>

#include "recio/units.hpp"
#include "run/departure_file.hpp"
#include "run/ion_table.hpp"
#include "run/model_file.hpp"
#include "run/population_file.hpp"
#include "tools/depconv-check/read_without_writing.hpp"

namespace check {
namespace {

constexpr int departure_unit = 2;
constexpr int population_unit = 12;
constexpr int model_unit = 5;
constexpr int ion_table_unit = 9;

std::string_view name_of(const run::file_name& name) { return {name.data(), name.size()}; }

}  // namespace

conversion_outcome convert_file_set(run::run_tables& tables) {
    conversion_outcome outcome;
    // Units 1 and 6 belong to the control file's table; the writers' lines
    // to the listing and the console are discarded here as there.
    recio::unit_table units(inspecting());
    try {
        // The driver's order: all four opened before any is read.
        outcome.step = "opening the departure file";
        units.open_unit(departure_unit, name_of(tables.FILEIN), recio::open_status::old);
        outcome.step = "opening the population file";
        units.open_unit(population_unit, name_of(tables.FILEOUT), recio::open_status::unknown,
                        recio::unit_direction::write);
        outcome.step = "opening the model file";
        units.open_unit(model_unit, name_of(tables.FILE29), recio::open_status::old);
        outcome.step = "opening the ion table";
        units.open_unit(ion_table_unit, name_of(tables.FILEION), recio::open_status::unknown,
                        recio::unit_direction::write);

        outcome.step = "reading the departure file";
        run::read_departure_file(units, tables);
        outcome.step = "reading the model file";
        run::read_model_file(units, tables);
        outcome.step = "writing the population file";
        run::write_population_file(units, tables);
        outcome.step = "writing the ion table";
        run::write_ion_table(units, tables);
        outcome.step.clear();
    } catch (const recio::run_stopped& stop) {
        outcome.stopped = true;
        outcome.status = stop.status;
    }
    outcome.diagnostics = units.captured_diagnostics();
    return outcome;
}

}  // namespace check
