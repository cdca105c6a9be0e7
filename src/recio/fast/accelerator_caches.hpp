// The caches of the accelerators, owned by the unit table that uses them
// (unit_table::accelerators()), made and dropped with it. A table made with
// unit_table_options::accelerators off has none, and every statement on it
// takes the general path of its rule stages alone.
#pragma once

#include "recio/fast/fixed_field_memo.hpp"
#include "recio/fast/remembered_layouts.hpp"

namespace recio {

struct accelerator_caches {
    fixed_field_memo fixed_fields;
    fixed_column_memo fixed_column;
    fast::remembered_layouts free_form_layouts;
};

}  // namespace recio
