// Which renderer serves an output field: decided here alone, from the
// descriptor, for the output plan's compiler (once per field of a format),
// for the format walk's editor and for render_field (once per field
// written). A new renderer or a new short path changes this function and
// nothing else that chooses.
#pragma once

#include <cstdint>

#include "recio/fast/fixed_field_memo.hpp"
#include "recio/formats/field_descriptor.hpp"

namespace recio {

enum class field_renderer : std::uint8_t {
    integer,              // render_integer_field
    remembered_fixed,     // through the F-field memo when there is one, else render_fixed_field
    fixed,                // render_fixed_field
    five_digit_exponent,  // render_exponent_field_five_digits, the population file's E13.5
    exponent,             // render_exponent_field
    character,            // Aw
    unknown               // no field of output
};

// The renderer of a field of the descriptor; the F fields the memo keeps
// (fixed_field_memo_descriptor not 0) go through it.
constexpr field_renderer choose_field_renderer(const field_descriptor& descriptor) {
    switch (descriptor.kind) {
        case 'I': return field_renderer::integer;
        case 'F':
            return fixed_field_memo_descriptor(descriptor.width, descriptor.decimals) != 0
                       ? field_renderer::remembered_fixed
                       : field_renderer::fixed;
        case 'E': return descriptor.decimals == 5 ? field_renderer::five_digit_exponent : field_renderer::exponent;
        case 'A': return field_renderer::character;
        default: return field_renderer::unknown;
    }
}

}  // namespace recio
