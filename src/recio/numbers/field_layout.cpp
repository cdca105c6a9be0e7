// The rare parts of the field layout, out of line: Infinity and NaN in F and
// E fields, exponents of three digits and fields of more than 32 columns.
// Inline they would cost every field registers of their own.
#include "recio/numbers/field_layout.hpp"

namespace recio {

void fill_many_blanks(char* out, int n) { std::memset(out, ' ', static_cast<std::size_t>(n)); }

bool exponent_part_beyond_table(int exponent, char* text) { return field_layout_detail::exponent_part(exponent, text); }

bool lay_out_special_value(char kind, int width, bool nan, bool negative, char* out) {
    // An F field of one column holds no number nor special value.
    if (kind == 'F' && width == 1) return fill_asterisks(width, out);
    const char* text;
    int length;
    if (nan) {
        text = "NaN", length = 3;
    } else if (!negative) {
        if (width >= 8) text = "Infinity", length = 8;
        else text = "Inf", length = 3;
    } else {
        if (width >= 9) text = "-Infinity", length = 9;
        else text = "-Inf", length = 4;
    }
    if (length > width) {
        fill_asterisks(width, out);
        return false;
    }
    fill_blanks(out, width - length);
    std::memcpy(out + (width - length), text, static_cast<std::size_t>(length));
    return false;
}

}  // namespace recio
