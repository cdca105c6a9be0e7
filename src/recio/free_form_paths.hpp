// The free-form reader takes short plain decimals of real items in one pass
// (a statement of such items on its first record in one loop, from the
// places of a remembered record layout when the record has one) and
// everything else through its general scanner and conversion. This entry
// point reads with the general path alone, so that tests and benchmarks can
// hold the two against each other; the product reads through read_free and
// read_free_rows (runs of statements of real items, which read the records of
// a remembered layout straight from the bytes read ahead).
#pragma once

#include <span>

#include "recio/items.hpp"
#include "recio/record_stream.hpp"

namespace recio {

void read_free_general_path(record_source& source, std::span<const in_item> items);

}  // namespace recio
