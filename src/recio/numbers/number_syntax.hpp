// The characters of the number syntax, shared by fixed-field and free-form
// input and by the accelerators that replay what those readers decided:
// digits, signs, the exponent letters, and the letters a word value
// (Inf, Infinity, NaN) starts with. Nothing else in the layer spells them.
#pragma once

namespace recio::number_syntax {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_sign(char c) { return c == '+' || c == '-'; }
// E, D or Q in either case: an exponent follows.
constexpr bool is_exponent_letter(char c) {
    switch (c) {
        case 'E':
        case 'e':
        case 'D':
        case 'd':
        case 'Q':
        case 'q': return true;
        default: return false;
    }
}
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// The first letter of Inf, Infinity or NaN, in either case.
constexpr bool is_word_letter(char c) {
    const char l = lower(c);
    return l == 'i' || l == 'n';
}

}  // namespace recio::number_syntax
