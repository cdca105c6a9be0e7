// The caches of the accelerators, owned by the unit table that uses them
// (unit_table::accelerators()), made and dropped with it. A table made with
// unit_table_options::accelerators off has none, and every statement on it
// takes the general path of its rule stages alone.
#pragma once

#include <cstddef>

#include "recio/fast/fixed_field_memo.hpp"
#include "recio/fast/remembered_layouts.hpp"

namespace recio {

struct accelerator_caches {
    fixed_field_memo fixed_fields;
    fast::remembered_layouts free_form_layouts;
    // What the accelerators took, for the tests that hold each to the share
    // of a real file it must keep taking (no other code reads them).
    struct taken_counts {
        std::size_t rows_replayed = 0;        // depth records read by the row reader
        std::size_t statements_replayed = 0;  // single statements read by a remembered layout
        std::size_t short_values = 0;         // free-form reals converted by the short step, one by one
        std::size_t rows_offered = 0;         // rows given to write_formatted_rows
        std::size_t rows_in_place = 0;        // of them, rows built in the gather buffer
    } taken;
};

}  // namespace recio
