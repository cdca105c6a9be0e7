#include "run/departure_file.hpp"

#include "recio/format.hpp"
#include "recio/free_form.hpp"
#include "recio/input_editing.hpp"

namespace run {
namespace {

constexpr int departure_unit = 2;

// Column 1 is skipped; the name is columns 2-7.
const recio::format level_name_record{"(1X,A6)"};

}  // namespace

void read_departure_file(recio::unit_table& units, run_tables& tables) {
    recio::read_free(units, departure_unit, {tables.ND});
    if (tables.ND > depth_capacity)
        units.fail_capacity("ND", tables.ND, depth_capacity, departure_unit);

    // NLEV comes from the control file and has been checked against the
    // level tables; blocks after the NLEV-th are never read.
    for (int level = 1; level <= tables.NLEV; ++level) {
        recio::read_formatted(units, departure_unit, level_name_record, {tables.TERM.at(level)});
        // Each depth record: an index that is read and dropped, the
        // population, the departure coefficient.
        float depth_index = 0.0f;
        for (int depth = 1; depth <= tables.ND; ++depth)
            recio::read_free(units, departure_unit,
                             {depth_index, tables.AN.at(level, depth), tables.ALTE.at(level, depth)});
    }
    units.close_unit(departure_unit);
}

}  // namespace run
