// The free-form reader's general path alone: the statement read by the
// general scanner and conversion, without the one-pass scan of short
// decimals and without remembered layouts. read_free takes it on a table or
// record source without accelerator caches; tests and benchmarks call it to
// hold a statement against it directly.
#pragma once

#include <span>

#include "recio/units/items.hpp"
#include "recio/units/record_stream.hpp"

namespace recio {

void read_free_general_path(record_source& source, std::span<const in_item> items);

}  // namespace recio
