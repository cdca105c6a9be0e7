// Remembered record layouts: the free-form reader's accelerator for records
// laid out like one it has read before. A layout is learnt from a record
// whose statement the reader read whole as short plain decimals (tokens of
// the free-form lexer), and it replays those tokens for a later record of the same shape: the same fields,
// the same parts, the same values. It knows no syntax of its own beyond
// "this character is as it was, this one is a digit as it was, this one is
// an exponent's sign as it was".
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "recio/free_form_lexer.hpp"
#include "recio/items.hpp"

namespace recio::fast {

// Where the parts of a plain decimal stand in its record, as the free-form
// lexer found them; a remembered record layout is learnt from these.
using free_form::number_shape;

// Eight characters of a record at a time.
// A word holds the characters in memory order, the first in its lowest byte;
// this needs a little-endian processor, and elsewhere nothing is remembered.
namespace eight {

constexpr bool usable = std::endian::native == std::endian::little;

constexpr std::uint64_t each_byte(std::uint8_t b) { return 0x0101010101010101u * b; }

inline std::uint64_t load(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

inline std::uint32_t load_four(const char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

// The value of the decimal digits in word, one per byte (0 to 9), the last
// in the highest byte and zeros before the first: combined pairwise into
// 2-, 4- and 8-digit values.
inline std::uint32_t digits_value(std::uint64_t word) {
    word = word * 10 + (word >> 8);
    word = (((word & 0x000000FF000000FFu) * (100 + (std::uint64_t{1000000} << 32))) +
            (((word >> 16) & 0x000000FF000000FFu) * (1 + (std::uint64_t{10000} << 32)))) >> 32;
    return static_cast<std::uint32_t>(word);
}

// The same for the four bytes of word.
inline std::uint32_t digits_value(std::uint32_t word) {
    word = word * 10 + (word >> 8);
    return (word & 0xFFu) * 100 + ((word >> 16) & 0xFFu);
}

// 0x0F in the bytes [from, to) of a word: the value of a digit there, since
// '0' to '9' are 0x30 to 0x39.
constexpr std::uint64_t digit_bytes(unsigned from, unsigned to) {
    std::uint64_t mask = 0;
    for (unsigned b = from; b < to; ++b) mask |= std::uint64_t{0x0F} << (8 * b);
    return mask;
}

}  // namespace eight

// The factors of significand x 10^power for -10 <= power <= 10, indexed by
// power + 10: the value is significand x multiplier / divisor, one of the two
// being 1, so it is rounded once, as exact_short_decimal rounds it (the
// multiplication or division by 1 is exact). The multipliers of a negative
// value are negated: the rounding is symmetric, so the result is the
// negated value, -0 for a zero significand as the scan gives it.
struct power_factors {
    float multiplier[2][21];  // [0]: positive values, [1]: negative ones
    float divisor[21];
};
constexpr power_factors make_power_factors() {
    power_factors f{};
    float up = 1.0f;
    for (int t = 10; t <= 20; ++t, up *= 10.0f) {
        f.multiplier[0][t] = up;
        f.multiplier[1][t] = -up;
        f.divisor[t] = 1.0f;
    }
    float down = 1.0f;
    for (int t = 10; t >= 0; --t, down *= 10.0f) {
        if (t < 10) {
            f.multiplier[0][t] = 1.0f;
            f.multiplier[1][t] = -1.0f;
        }
        f.divisor[t] = down;
    }
    return f;
}
inline constexpr power_factors power_factor_table = make_power_factors();

// The layout of a record whose statement was read wholly by the loop below
// (read_short_reals_in_record): where each of its values stands and what
// every other character is. The lexer decides everything about a plain decimal
// but its power-of-ten range from which characters are digits, which are
// the signs of exponents (a "+" and a "-" there take the same steps) and
// what the others are, as long as a value has at most 7 digits (so that its
// significand is below 10^7 whatever they are). A later record of the same
// length that has a digit wherever the remembered one has one, a sign
// wherever it has an exponent's sign, and the same character everywhere
// else is therefore lexed exactly as the remembered one was, value for
// value: the same fields, the same parts, the same statement end. Its values
// are read from the remembered places and converted as the reader's short
// step (short_decimal_value) converts them, with the same check of the power (a
// zero significand with a power out of range, which that step takes, is
// left to it here).
class remembered_record {
public:
    static constexpr std::size_t longest = 64;
    static constexpr std::size_t most_values = 8;

    // True, with the items filled, when record has this layout and every
    // value's power of ten is in range. False otherwise; items may then hold
    // some of the values already, the ones a scan gives them again.
    bool read(std::string_view record, std::span<const in_item> items) const;
    // The two steps of read() for the length() characters from begin:
    // whether they have this layout, and then the values, the i-th into
    // target(i), each value's power of ten checked (false when one is out
    // of range, the values before it stored).
    bool matches(const char* begin) const;
    template <class Target>
    bool read_values(const char* begin, Target target) const;
    // The same for a layout of Words words and Values values, in straight
    // code (the dispatch on the counts is made once per record).
    template <std::size_t Words>
    bool matches_words(const char* begin) const;
    template <std::size_t Values, class Target>
    bool read_values_of(const char* begin, Target target) const;

    std::size_t value_count() const { return value_count_; }
    // Remembers record, read wholly by the loop with these value layouts;
    // false, with the layout left as it was, for a record it cannot take.
    bool learn(std::string_view record, std::span<const number_shape> values);
    // The length of the records of this layout (at least 8 once one is learnt).
    std::size_t length() const { return length_; }

private:
    // Where a value stands. Its significand: the 8 characters from load_at,
    // moved up by shift bits, end with its last digit in the highest byte;
    // the digits after its point (or all of them, with no point among them)
    // are the bytes of fraction_digits, those before a point that has digits
    // after it the bytes of integer_digits (moved up one byte, they close
    // the gap of the point). Its exponent likewise in 4 characters, and the
    // exponent's sign is sign_bias minus the character at sign_at (its sign,
    // or the letter before its digits when it has none): +1 or -1.
    struct value_place {
        std::uint64_t fraction_digits;
        std::uint64_t integer_digits;
        const float* multipliers;  // those of the value's sign
        float divisor;             // without an exponent: 10^(digits after the point), with the sign
        std::uint32_t exponent_digits;
        std::uint8_t load_at;
        std::uint8_t shift;
        std::uint8_t exponent_load_at;
        std::uint8_t exponent_shift;
        std::uint8_t sign_at;
        std::uint8_t sign_bias;
        std::int8_t power_bias;  // 10 - digits after the point
        bool has_exponent;
    };
    static bool read_value(const value_place& v, const char* begin, float& out);

    std::size_t length_ = 0;  // 0: nothing remembered
    std::size_t value_count_ = 0;
    std::size_t word_count_ = 0;
    // matches() for word_count_ words (nothing remembered: no record matches).
    using matcher = bool (*)(const remembered_record&, const char*);
    template <std::size_t Words>
    static bool match_words(const remembered_record& layout, const char* begin);
    static bool match_nothing(const remembered_record&, const char*);
    static matcher matcher_for(std::size_t words);
    matcher matcher_ = &match_nothing;
    // Word k holds the characters from word_at_[k] on, 8k but for the last
    // one, which holds the last eight of the record; the test of matches()
    // for each of its bytes. expected: the record with '0' for every digit
    // and '+' for every exponent's sign; checked, added, tested: 0xFF, 0, 0
    // for any other character.
    std::uint64_t expected_[longest / 8]{};
    std::uint64_t checked_[longest / 8]{};
    std::uint64_t added_[longest / 8]{};
    std::uint64_t tested_[longest / 8]{};
    std::uint8_t word_at_[longest / 8]{};
    value_place values_[most_values]{};
};

inline bool remembered_record::read(std::string_view record, std::span<const in_item> items) const {
    if (record.size() != length_ || items.size() != value_count_) return false;
    for (const in_item& item : items)
        if (item.kind != item_kind::real) return false;
    return matches(record.data()) && read_values(record.data(), [items](std::size_t i) -> float& {
               return items[i].real();
           });
}

inline bool remembered_record::matches(const char* const begin) const { return matcher_(*this, begin); }

template <std::size_t Words>
inline bool remembered_record::matches_words(const char* const begin) const {
    // With t = byte ^ expected, a character that must be as remembered gives
    // 0 (t & 0xFF); a digit (b ^ '0') at most 9, that is t & 0xF0 zero and
    // t + 6 below 16 (tested bit 0x10); an exponent's sign (b ^ '+') 0 or 6,
    // that is t & 0xF9 zero and bit 0x04 of t + 2 clear. A carry out of a
    // byte comes only from a byte that already fails, and the lowest failing
    // byte gets none, so the whole test is zero exactly when every byte
    // passes.
    std::uint64_t failing = 0;
    for (std::size_t k = 0; k < Words; ++k) {
        const std::size_t at = k + 1 < Words ? 8 * k : length_ - 8;
        const std::uint64_t t = eight::load(begin + at) ^ expected_[k];
        failing |= (t & checked_[k]) | ((t + added_[k]) & tested_[k]);
    }
    return failing == 0;
}

template <class Target>
inline bool remembered_record::read_values(const char* const begin, Target target) const {
    switch (value_count_) {
    case 1: return read_values_of<1>(begin, target);
    case 2: return read_values_of<2>(begin, target);
    case 3: return read_values_of<3>(begin, target);
    case 4: return read_values_of<4>(begin, target);
    case 5: return read_values_of<5>(begin, target);
    case 6: return read_values_of<6>(begin, target);
    case 7: return read_values_of<7>(begin, target);
    case 8: return read_values_of<8>(begin, target);
    default: return value_count_ == 0;
    }
}

template <std::size_t Values, class Target>
inline bool remembered_record::read_values_of(const char* const begin, Target target) const {
    for (std::size_t i = 0; i < Values; ++i)
        if (!read_value(values_[i], begin, target(i))) return false;
    return true;
}

inline bool remembered_record::read_value(const value_place& v, const char* const begin, float& out) {
    const std::uint64_t word = eight::load(begin + v.load_at) << v.shift;
    const float significand =
        static_cast<float>(eight::digits_value(((word & v.integer_digits) << 8) | (word & v.fraction_digits)));
    if (!v.has_exponent) {
        out = significand / v.divisor;
        return true;
    }
    const auto exponent = static_cast<int>(
        eight::digits_value((eight::load_four(begin + v.exponent_load_at) << v.exponent_shift) & v.exponent_digits));
    const int sign = static_cast<int>(v.sign_bias) - static_cast<int>(static_cast<unsigned char>(begin[v.sign_at]));
    const auto t = static_cast<unsigned>(exponent * sign + v.power_bias);
    if (t > 20) return false;
    out = significand * v.multipliers[t] / power_factor_table.divisor[t];
    return true;
}

// The layouts remembered, 32 of them, chosen by the record's length modulo 8
// and the place of its first character that is no space (modulo 4), so that
// the records of one file that alternate between two lengths, or whose first
// number grows by a digit now and then, keep a layout each; and the layout
// last read with (none yet: nullptr).
struct remembered_layouts {
    remembered_record slots[32];
    const remembered_record* last = nullptr;
    // The one last was before it, for records that take turns between two
    // layouts (read_free_rows).
    const remembered_record* previous = nullptr;
};

// The slot of the layouts for records like this one.
inline remembered_record& layout_for(remembered_layouts& remembered, std::string_view record) {
    if (!eight::usable || record.size() < 8) return remembered.slots[0];  // no layout of fewer than 8
    const std::uint64_t others = eight::load(record.data()) ^ eight::each_byte(' ');
    const auto first = static_cast<std::size_t>(std::countr_zero(others) >> 3);  // 8: none in the first 8
    return remembered.slots[(record.size() % 8) * 4 + first % 4];
}

}  // namespace recio::fast
