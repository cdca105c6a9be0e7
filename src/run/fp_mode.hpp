// The processor's floating-point mode of the whole run: denormal operands and
// results are taken as zero (denormals-are-zero, flush-to-zero).
#pragma once

namespace run {

// Sets flush-to-zero and denormals-are-zero for the calling thread.
void set_flush_to_zero_mode();

}  // namespace run
