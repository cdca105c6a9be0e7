// The number fields of fixed-field output: Iw, Fw.d and Ew.d. Each renderer
// works out the exact digits of the item and hands them to the field's
// layout (field_layout.hpp); it writes exactly `width` characters to out and
// returns true when the field overflowed (asterisks that count for the
// output conversion report). None of them allocates, throws or depends on
// the processor's floating-point modes.
#pragma once

#include <cstdint>

namespace recio {

// Iw: the decimal digits of the value, "-" before a negative one, never "+".
bool render_integer_field(int width, std::int32_t value, char* out);

// Fw.d: |x| x 10^d rounded once to an integer, written with d decimals.
bool render_fixed_field(int width, int decimals, float value, char* out);

// Ew.d: 0.ddddE+xx with d significant digits.
bool render_exponent_field(int width, int decimals, float value, char* out);
// Ew.5 for a caller that has chosen it once for the descriptor:
// render_exponent_field_five_digits in short_exponent_field.hpp.

// The same fields without the short paths that the two above take for the
// usual widths and decimals: the same text and flag for every argument, one
// step at a time (kept apart so that the short paths can be checked
// against them).
bool render_fixed_field_general(int width, int decimals, float value, char* out);
bool render_exponent_field_general(int width, int decimals, float value, char* out);

}  // namespace recio
