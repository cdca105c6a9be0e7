// Remembered record layouts: the free-form reader's accelerator for records
// laid out like one it has read before. A layout is learnt from a record
// whose statement the reader's one-pass scan read whole (plain decimals,
// tokens of the free-form lexer, with the commas and repeat factors between
// them), and it replays that scan for a later record of the same shape: the
// same fields, the same parts, the same values. It knows no syntax of its
// own beyond "this character is as it was, this one is a digit as it was,
// this one is an exponent's sign as it was".
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "recio/free_form/free_form_lexer.hpp"
#include "recio/numbers/number_parsing.hpp"
#include "recio/units/items.hpp"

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
            (((word >> 16) & 0x000000FF000000FFu) * (1 + (std::uint64_t{10000} << 32)))) >>
           32;
    return static_cast<std::uint32_t>(word);
}

// The same for the four bytes of word.
inline std::uint32_t digits_value(std::uint32_t word) {
    word = word * 10 + (word >> 8);
    return (word & 0xFFu) * 100 + ((word >> 16) & 0xFFu);
}

inline constexpr std::uint32_t powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// 0x0F in the bytes [from, to) of a word: the value of a digit there, since
// '0' to '9' are 0x30 to 0x39.
constexpr std::uint64_t digit_bytes(unsigned from, unsigned to) {
    std::uint64_t mask = 0;
    for (unsigned b = from; b < to; ++b) mask |= std::uint64_t{0x0F} << (8 * b);
    return mask;
}

}  // namespace eight

// Sixteen characters of a record at a time, as a vector of bytes (the
// compilers' vector extension: SSE2 on x86-64, NEON on aarch64), each byte
// worked on alone, without carries between them.
namespace sixteen {

using bytes = unsigned char __attribute__((vector_size(16)));

inline bytes load(const char* at) {
    bytes v;
    std::memcpy(&v, at, 16);
    return v;
}

// The eight characters from first, then the eight from second.
inline bytes load_halves(const char* first, const char* second) {
    bytes v;
    std::memcpy(&v, first, 8);
    std::memcpy(reinterpret_cast<char*>(&v) + 8, second, 8);
    return v;
}

inline bool any_high_bit(bytes v) {
#if defined(__SSE2__)
    return _mm_movemask_epi8(reinterpret_cast<__m128i>(v)) != 0;
#else
    std::uint64_t low, high;
    std::memcpy(&low, &v, 8);
    std::memcpy(&high, reinterpret_cast<const char*>(&v) + 8, 8);
    return ((low | high) & 0x8080808080808080u) != 0;
#endif
}

}  // namespace sixteen

// The layout of a record whose statement was read wholly by the one-pass
// scan (read_short_reals_in_record): where each item's value stands and
// what every other character is. The lexer decides everything about a
// plain decimal from which characters are digits, which are the signs of
// exponents (a "+" and a "-" there take the same steps) and what the others
// are, and the scan decides the rest from the blanks and commas between the
// values and the counts of repeat factors, which the layout keeps as they
// were; a value has at most 19 digits, so the short step is asked whatever
// they are. A later record of the same length that has a digit wherever the
// remembered one has one (but in a repeat count), a sign wherever it has an
// exponent's sign, and the same character everywhere else is therefore
// read exactly as the remembered one was, item for item: the same fields,
// the same parts, the same statement end. Its values are read from the
// remembered places and converted by the reader's own short step,
// short_decimal_in_one_step, with its sign and zero rule
// (short_decimal_value): a value that step refuses is refused here too.
class remembered_record {
public:
    static constexpr std::size_t longest = 64;
    static constexpr std::size_t most_values = 8;

    // True, with the items filled, when record has this layout and the short
    // step takes every value. False otherwise; items may then hold some of
    // the values already, the ones a scan gives them again.
    bool read(std::string_view record, std::span<const in_item> items) const;
    // Whether the length() characters from begin have this layout.
    bool matches(const char* begin) const;
    // The values of the record at begin (which matches()), the i-th into
    // its item but for those in skipped (bit i); false when the short step
    // refuses one, the values before it stored.
    // The values go to out[i][row x stride[i]].
    bool read_values(const char* begin, float* const* out, const std::ptrdiff_t* stride, std::ptrdiff_t row,
                     unsigned skipped) const {
        for (std::size_t i = 0; i < value_count_; ++i)
            if ((skipped >> i & 1u) == 0 && !read_value(values_[i], begin, out[i][row * stride[i]])) return false;
        return true;
    }
    // The i-th value alone, as read_values reads it.
    bool read_value(std::size_t i, const char* begin, float& out) const { return read_value(values_[i], begin, out); }

    std::size_t value_count() const { return value_count_; }
    // The values without an exponent (bit i for the i-th): the short step
    // takes every one of them.
    unsigned values_without_exponent() const { return values_without_exponent_; }
    // Remembers record, read wholly by the scan with these values, one per
    // item (a repeated value once for each of its items), and the
    // characters [exact, exact + exact_length) of each run in exact kept as
    // they are (the counts of repeat factors); false, with the layout left
    // as it was, for a record it cannot take.
    struct exact_run {
        const char* at;
        std::size_t length;
    };
    bool learn(std::string_view record, std::span<const number_shape> values, std::span<const exact_run> exact);
    // The length of the records of this layout (at least 8 once one is learnt).
    std::size_t length() const { return length_; }

private:
    // Where a value stands. Its significand's characters (digits and any
    // point) in pieces of eight from its last one back, the first piece
    // holding what is left. A piece: the 8 characters from load_at, moved
    // up by shift bits, end with its last character in the highest byte;
    // the digits after a point among them (or all of them, with no point
    // there) are the bytes of fraction_digits, those before it the bytes of
    // integer_digits (moved up one byte, they close the gap of the point).
    // Its exponent likewise in 4 characters, and the exponent's sign is
    // sign_bias minus the character at sign_at (its sign, or the letter
    // before its digits when it has none): +1 or -1 (0 for a comma, which
    // the test of the layout lets pass there).
    struct digit_piece {
        std::uint64_t fraction_digits;
        std::uint64_t integer_digits;
        std::uint8_t load_at;
        std::uint8_t shift;
        std::uint8_t digits;
    };
    struct value_place {
        std::uint32_t exponent_digits;
        std::uint8_t exponent_load_at;
        std::uint8_t exponent_shift;
        std::uint8_t sign_at;
        std::uint8_t sign_bias;
        std::uint8_t digits_after_point;
        std::uint8_t pieces;  // 1 for at most 8 characters, at most 3
        bool negative;
        bool has_exponent;
        digit_piece piece[3];
    };
    static std::uint64_t piece_value(const digit_piece& piece, const char* begin) {
        const std::uint64_t word = eight::load(begin + piece.load_at) << piece.shift;
        return eight::digits_value(((word & piece.integer_digits) << 8) | (word & piece.fraction_digits));
    }
    static bool read_value(const value_place& v, const char* begin, float& out);

    // The test of matches() for sixteen characters: with u = byte - expected
    // (modulo 256), a byte passes when u + added has its high bit clear and
    // u has it clear too, that is when u <= 0x7F - added: u == 0 for a
    // character that must be as remembered (added 0x7F), u <= 9 for a digit
    // ('0' expected, added 0x76) and u <= 2 for an exponent's sign ('+'
    // expected, added 0x7D): a "+", a "-" or a ",", which read_value refuses
    // when it works out the power.
    struct chunk_test {
        sixteen::bytes expected;
        sixteen::bytes added;
    };
    static sixteen::bytes failing(sixteen::bytes characters, const chunk_test& test) {
        const sixteen::bytes u = characters - test.expected;
        return (u + test.added) | u;
    }

    std::size_t length_ = 0;  // 0: nothing remembered, and no record matches
    std::size_t value_count_ = 0;
    unsigned values_without_exponent_ = 0;
    // Chunks 0 to 2 hold the characters from 0, 16 and 32 on, as far as the
    // record has more than 16 after them, and chunk 3 the last sixteen; a
    // record shorter than 16 is chunk 0 alone, its first eight characters and
    // its last eight.
    chunk_test chunks_[longest / 16]{};
    value_place values_[most_values]{};
};

inline bool remembered_record::read(std::string_view record, std::span<const in_item> items) const {
    if (record.size() != length_ || items.size() != value_count_) return false;
    float* out[most_values];
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind != item_kind::real) return false;
        out[i] = &items[i].real();
    }
    constexpr std::ptrdiff_t no_strides[most_values]{};
    return matches(record.data()) && read_values(record.data(), out, no_strides, 0, 0);
}

[[gnu::always_inline]] inline bool remembered_record::matches(const char* const begin) const {
    using sixteen::load;
    const std::size_t length = length_;
    if (length < 16) [[unlikely]]
        return length != 0 &&
               !sixteen::any_high_bit(failing(sixteen::load_halves(begin, begin + length - 8), chunks_[0]));
    sixteen::bytes fails = failing(load(begin), chunks_[0]) | failing(load(begin + length - 16), chunks_[3]);
    if (length > 32) fails |= failing(load(begin + 16), chunks_[1]);
    if (length > 48) fails |= failing(load(begin + 32), chunks_[2]);
    return !sixteen::any_high_bit(fails);
}

// The significand's digits as an integer, the power of ten
// from the exponent's sign and digits less the digits after the point, and
// then the step and the sign as short_decimal_value takes them.
[[gnu::always_inline]] inline bool remembered_record::read_value(const value_place& v, const char* const begin,
                                                                 float& out) {
    std::uint64_t significand = piece_value(v.piece[0], begin);
    for (unsigned k = 1; k < v.pieces; ++k)
        significand = significand * eight::powers_of_ten[v.piece[k].digits] + piece_value(v.piece[k], begin);
    int power = -static_cast<int>(v.digits_after_point);
    if (v.has_exponent) {
        const auto exponent = static_cast<int>(eight::digits_value(
            (eight::load_four(begin + v.exponent_load_at) << v.exponent_shift) & v.exponent_digits));
        const int sign = static_cast<int>(v.sign_bias) - static_cast<int>(static_cast<unsigned char>(begin[v.sign_at]));
        if (sign == 0) return false;
        power += sign * exponent;
    }
    float value = 0.0f;
    if (significand != 0 && !short_decimal_in_one_step(significand, power, value)) return false;
    out = v.negative ? -value : value;
    return true;
}

// The layouts remembered, 128 of them: four for each of 32 sets. A record
// of 16 characters or more has its set chosen by its first sixteen, digits
// taken as "0" and the signs and the comma as "+" (what may vary there
// among the records of one layout), so that the records of one file that
// take turns among notations and lengths keep a layout each and the next
// record's set is known before its end is; a shorter one by its length.
// And the layout last read with (none yet: nullptr).
struct remembered_layouts {
    static constexpr std::size_t sets = 32;
    static constexpr std::size_t ways = 4;
    remembered_record slots[sets][ways];
    // The length of each slot's layout (0: none), for a quick look at a set.
    std::uint8_t lengths[sets][ways]{};
    std::uint8_t next_learnt[sets]{};  // the way a new layout of the set takes
    const remembered_record* last = nullptr;

    // The layout record has (nullptr: none).
    const remembered_record* find(std::string_view record) const;
    // Learns record's layout (remembered_record::learn) in the slot of its
    // set whose turn it is; nullptr when it cannot be learnt.
    const remembered_record* learn(std::string_view record, std::span<const number_shape> values,
                                   std::span<const remembered_record::exact_run> exact);
};

// The set of the records whose first sixteen characters are at at.
inline std::size_t set_of_first_sixteen(const char* at) {
    using sixteen::bytes;
    bytes c = sixteen::load(at);
    const bytes digit = reinterpret_cast<bytes>(c - static_cast<unsigned char>('0') <= 9);
    c = (c & ~digit) | (digit & static_cast<unsigned char>('0'));
    const bytes sign = reinterpret_cast<bytes>(c - static_cast<unsigned char>('+') <= 2);
    c = (c & ~sign) | (sign & static_cast<unsigned char>('+'));
    std::uint64_t low, high;
    std::memcpy(&low, &c, 8);
    std::memcpy(&high, reinterpret_cast<const char*>(&c) + 8, 8);
    return static_cast<std::size_t>(((low * 0x9E3779B97F4A7C15u) ^ high) * 0xC2B2AE3D27D4EB4Fu >> 59);
}

// The set of the layouts for a record of length characters at at (one of
// fewer than 8 has none, and the first set stands for it).
inline std::size_t layout_set(const char* at, std::size_t length) {
    if (!eight::usable || length < 8) return 0;
    return length < 16 ? length : set_of_first_sixteen(at);
}

inline const remembered_record* remembered_layouts::find(std::string_view record) const {
    const std::size_t set = layout_set(record.data(), record.size());
    for (std::size_t way = 0; way < ways; ++way)
        if (lengths[set][way] == record.size() && slots[set][way].matches(record.data())) return &slots[set][way];
    return nullptr;
}

inline const remembered_record* remembered_layouts::learn(std::string_view record, std::span<const number_shape> values,
                                                          std::span<const remembered_record::exact_run> exact) {
    const std::size_t set = layout_set(record.data(), record.size());
    const std::size_t way = next_learnt[set];
    if (!slots[set][way].learn(record, values, exact)) return nullptr;
    next_learnt[set] = static_cast<std::uint8_t>((way + 1) % ways);
    lengths[set][way] = static_cast<std::uint8_t>(record.size());
    return &slots[set][way];
}

}  // namespace recio::fast
