// The unit-table options of every reading depconv-check does: files are read
// as depconv reads them and nothing is written, created or cut.
#pragma once

#include "recio/units/units.hpp"

namespace check {

inline recio::unit_table_options inspecting() {
    recio::unit_table_options options;
    options.inspect_only = true;
    return options;
}

}  // namespace check
