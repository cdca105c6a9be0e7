// The free-form reader takes short plain decimals of real items in one pass
// and everything else through its general scanner and conversion. This entry
// point reads with the general path alone, so that tests and benchmarks can
// hold the two against each other; the product reads through read_free.
#pragma once

#include <span>

#include "recio/items.hpp"
#include "recio/record_stream.hpp"

namespace recio {

void read_free_general_path(record_source& source, std::span<const in_item> items);

}  // namespace recio
