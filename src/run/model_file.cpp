#include "run/model_file.hpp"
#include "run/run_units.hpp"

#include <cstdint>

#include "recio/free_form/free_form.hpp"
#include "run/decimal_logarithm.hpp"

namespace run {
namespace {

constexpr int header_records = 4;

}  // namespace

void read_model_file(recio::unit_table& units, run_tables& tables) {
    // A read with no items passes over exactly one record, whatever it holds.
    for (int record = 1; record <= header_records; ++record) recio::read_free(units, model_unit, {});

    // The depth records: an index and four reals that are not used, then the
    // column mass. The variables live across depths, so a null value for the
    // column mass repeats the previous depth's.
    std::int32_t depth_index = 0;
    float unused[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float column_mass = 0.0f;
    for (int depth = 1; depth <= tables.ND; ++depth) {
        recio::read_free(units, model_unit, {depth_index, unused[0], unused[1], unused[2], unused[3], column_mass});
        tables.AMASS.at(depth) = decimal_logarithm(column_mass);
    }
    units.close_unit(model_unit);
}

}  // namespace run
