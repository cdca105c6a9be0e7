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
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "recio/free_form/free_form_lexer.hpp"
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
    // *out[i] but for those in skipped (bit i), each value's power of ten
    // checked (false when one is out of range, the values before it stored).
    bool matches(const char* begin) const;
    // matches() for a layout of Chunks chunks (chunk_count()).
    template <std::size_t Chunks>
    bool matches_chunks(const char* begin) const;
    // The chunks of sixteen characters the test of a record takes: 1 for
    // records shorter than 16 (and none remembered), then 2, 3 or 4.
    std::size_t chunk_count() const { return length_ <= 32 ? (length_ < 16 ? 1 : 2) : (length_ <= 48 ? 3 : 4); }
    // The factors of a value's power of ten, as read_values_of last worked
    // them out from the characters of its exponent (sign and digits) in
    // records of this layout, for the last two such characters (values
    // near a power of ten take turns between two exponents); a record with
    // the same characters there has the same power. Kept by the caller for
    // the records of one layout, one per value, and cleared when the layout
    // changes.
    struct power_memo {
        struct entry {
            std::uint64_t characters = 0;  // the characters of the exponent's sign and digits; 0: nothing yet
            float multiplier = 0.0f;
            float divisor = 0.0f;
        };
        entry last;     // the one worked out last
        entry earlier;  // the one before it
    };
    template <std::size_t Values>
    bool read_values_of(const char* begin, float* const* out, unsigned skipped, power_memo* memos) const;
    // The i-th value alone, as read_values_of reads it.
    bool read_value(std::size_t i, const char* begin, float& out) const {
        power_memo memo;
        return read_value(values_[i], begin, out, memo);
    }

    // Whether the i-th value of this layout and of other both have an
    // exponent that stands in the same characters and gives the same power
    // of ten for them: then a memo of the one serves the other.
    bool same_power_of(std::size_t i, const remembered_record& other) const {
        if (i >= value_count_ || i >= other.value_count_) return false;
        const value_place& a = values_[i];
        const value_place& b = other.values_[i];
        return a.has_exponent && b.has_exponent &&
               a.multipliers == b.multipliers && a.exponent_characters == b.exponent_characters &&
               a.exponent_digits == b.exponent_digits && a.exponent_characters_at == b.exponent_characters_at &&
               a.exponent_load_at == b.exponent_load_at && a.exponent_shift == b.exponent_shift &&
               a.sign_at == b.sign_at && a.sign_bias == b.sign_bias && a.power_bias == b.power_bias;
    }

    std::size_t value_count() const { return value_count_; }
    // The values without an exponent (bit i for the i-th): read_values_of
    // never refuses them.
    unsigned values_without_exponent() const { return values_without_exponent_; }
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
        std::uint64_t exponent_characters;  // the bytes of the exponent's sign (or letter) and digits
        std::uint32_t exponent_digits;
        std::uint8_t exponent_characters_at;  // the word of 8 characters that ends with its last digit
        std::uint8_t load_at;
        std::uint8_t shift;
        std::uint8_t exponent_load_at;
        std::uint8_t exponent_shift;
        std::uint8_t sign_at;
        std::uint8_t sign_bias;
        std::int8_t power_bias;  // 10 - digits after the point
        bool has_exponent;
    };
    static bool read_value(const value_place& v, const char* begin, float& out, power_memo& memo);
    // read_value in its two steps: the significand's digits as a binary32
    // (below 10^7: exact), then the value with its power of ten.
    static float significand_of(const value_place& v, const char* begin);
    static bool finish_value(const value_place& v, const char* begin, float significand, float& out,
                             power_memo& memo);
    // finish_value for a value known to have an exponent, or known to have none.
    template <bool HasExponent>
    static bool finish_known_value(const value_place& v, const char* begin, float significand, float& out,
                                   power_memo& memo);

public:
#if defined(__SSE2__)
    // Two values whose significands are converted together, one in each
    // half of a vector: the masks of both, and which values they are.
    struct value_pair {
        __m128i integer_digits;
        __m128i fraction_digits;
        const value_place* first_place;
        const value_place* second_place;
        std::uint8_t first;
        std::uint8_t second;
    };
    // The pair of values first and second, when both have their last digit
    // at least 7 characters into the record (so that their 8 characters need
    // no shift); false otherwise.
    bool plan_pair(std::size_t first, std::size_t second, value_pair& pair) const;
    // Which of the pair's values have an exponent: bit 0 the first, bit 1 the
    // second.
    static unsigned exponents_of(const value_pair& pair) {
        return (pair.first_place->has_exponent ? 1u : 0u) | (pair.second_place->has_exponent ? 2u : 0u);
    }
    // read_value of both values of the pair, the first one first; with
    // Exponents (exponents_of the pair) known, without the tests of it.
    template <int Exponents = -1>
    static bool read_pair(const char* begin, const value_pair& pair, float& first_out, float& second_out,
                          power_memo& first_memo, power_memo& second_memo);
#endif

private:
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
    if (!matches(record.data())) return false;
    for (std::size_t i = 0; i < value_count_; ++i) {
        power_memo memo;
        if (!read_value(values_[i], record.data(), *out[i], memo)) return false;
    }
    return true;
}

template <std::size_t Chunks>
[[gnu::always_inline]] inline bool remembered_record::matches_chunks(const char* const begin) const {
    using sixteen::load;
    const std::size_t length = length_;
    if constexpr (Chunks == 1) {
        return !sixteen::any_high_bit(failing(sixteen::load_halves(begin, begin + length - 8), chunks_[0]));
    } else {
        sixteen::bytes fails = failing(load(begin), chunks_[0]) | failing(load(begin + length - 16), chunks_[3]);
        if constexpr (Chunks > 2) fails |= failing(load(begin + 16), chunks_[1]);
        if constexpr (Chunks > 3) fails |= failing(load(begin + 32), chunks_[2]);
        return !sixteen::any_high_bit(fails);
    }
}

[[gnu::always_inline]] inline bool remembered_record::matches(const char* const begin) const {
    const std::size_t length = length_;
    if (length < 16) [[unlikely]]
        return length != 0 && matches_chunks<1>(begin);
    if (length <= 32) return matches_chunks<2>(begin);
    return length <= 48 ? matches_chunks<3>(begin) : matches_chunks<4>(begin);
}

template <std::size_t Values>
inline bool remembered_record::read_values_of(const char* const begin, float* const* out, unsigned skipped,
                                              power_memo* memos) const {
    for (std::size_t i = 0; i < Values; ++i)
        if ((skipped >> i & 1u) == 0 && !read_value(values_[i], begin, *out[i], memos[i])) return false;
    return true;
}

inline float remembered_record::significand_of(const value_place& v, const char* const begin) {
    const std::uint64_t word = eight::load(begin + v.load_at) << v.shift;
    return static_cast<float>(eight::digits_value(((word & v.integer_digits) << 8) | (word & v.fraction_digits)));
}

inline bool remembered_record::read_value(const value_place& v, const char* const begin, float& out,
                                          power_memo& memo) {
    return finish_value(v, begin, significand_of(v, begin), out, memo);
}

inline bool remembered_record::finish_value(const value_place& v, const char* const begin, const float significand,
                                            float& out, power_memo& memo) {
    return v.has_exponent ? finish_known_value<true>(v, begin, significand, out, memo)
                          : finish_known_value<false>(v, begin, significand, out, memo);
}

template <bool HasExponent>
[[gnu::always_inline]] inline bool remembered_record::finish_known_value(const value_place& v,
                                                                         const char* const begin,
                                                                         const float significand, float& out,
                                                                         power_memo& memo) {
    if constexpr (!HasExponent) {
        (void)begin;
        (void)memo;
        out = significand / v.divisor;
        return true;
    } else {
        // Nothing but the exponent's sign (or letter) and digits decides the
        // power: a record with the same characters there as the one the memo
        // was made from has the same factors, worked out and checked then.
        const std::uint64_t key = eight::load(begin + v.exponent_characters_at) & v.exponent_characters;
        if (key == memo.last.characters) {
            out = significand * memo.last.multiplier / memo.last.divisor;
            return true;
        }
        if (key != memo.earlier.characters) {
            const auto exponent = static_cast<int>(eight::digits_value(
                (eight::load_four(begin + v.exponent_load_at) << v.exponent_shift) & v.exponent_digits));
            const int sign =
                static_cast<int>(v.sign_bias) - static_cast<int>(static_cast<unsigned char>(begin[v.sign_at]));
            const auto t = static_cast<unsigned>(exponent * sign + v.power_bias);
            if (t > 20 || sign == 0) return false;
            memo.earlier = {key, v.multipliers[t], power_factor_table.divisor[t]};
        }
        std::swap(memo.last, memo.earlier);
        out = significand * memo.last.multiplier / memo.last.divisor;
        return true;
    }
}

#if defined(__SSE2__)
inline bool remembered_record::plan_pair(std::size_t first, std::size_t second, value_pair& pair) const {
    if (first >= value_count_ || second >= value_count_ || values_[first].shift != 0 || values_[second].shift != 0)
        return false;
    pair.first = static_cast<std::uint8_t>(first);
    pair.second = static_cast<std::uint8_t>(second);
    pair.first_place = &values_[first];
    pair.second_place = &values_[second];
    pair.integer_digits = _mm_set_epi64x(static_cast<long long>(values_[second].integer_digits),
                                         static_cast<long long>(values_[first].integer_digits));
    pair.fraction_digits = _mm_set_epi64x(static_cast<long long>(values_[second].fraction_digits),
                                          static_cast<long long>(values_[first].fraction_digits));
    return true;
}

template <int Exponents>
[[gnu::always_inline]] inline bool remembered_record::read_pair(const char* const begin, const value_pair& pair,
                                                                float& first_out, float& second_out,
                                                                power_memo& first_memo, power_memo& second_memo) {
    const value_place& a = *pair.first_place;
    const value_place& b = *pair.second_place;
    // The 8 characters that end with each value's last digit, one value in
    // each half; its digits picked and the point's gap closed as in
    // significand_of, then the same pairwise combination in 16-, 32- and
    // 64-bit lanes: 10 x digit + the next (16-bit lanes, at most 99), 100 x
    // pair + the next (pmaddwd, at most 9999), 10000 x quad + the next
    // (pmuludq on the low quad of each half).
    const __m128i word = _mm_set_epi64x(static_cast<long long>(eight::load(begin + b.load_at)),
                                        static_cast<long long>(eight::load(begin + a.load_at)));
    const __m128i digits = _mm_or_si128(_mm_slli_epi64(_mm_and_si128(word, pair.integer_digits), 8),
                                        _mm_and_si128(word, pair.fraction_digits));
    const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(digits, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
                                        _mm_srli_epi16(digits, 8));
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
    const __m128i eights = _mm_add_epi64(_mm_mul_epu32(quads, _mm_set1_epi64x(10000)), _mm_srli_epi64(quads, 32));
    // Below 10^7 each: exact as binary32.
    const __m128 significands = _mm_cvtepi32_ps(_mm_shuffle_epi32(eights, _MM_SHUFFLE(2, 2, 2, 0)));
    const float first = _mm_cvtss_f32(significands);
    const float second = _mm_cvtss_f32(_mm_shuffle_ps(significands, significands, 1));
    if constexpr (Exponents < 0) {
        return finish_value(a, begin, first, first_out, first_memo) &&
               finish_value(b, begin, second, second_out, second_memo);
    } else {
        return finish_known_value<(Exponents & 1) != 0>(a, begin, first, first_out, first_memo) &&
               finish_known_value<(Exponents & 2) != 0>(b, begin, second, second_out, second_memo);
    }
}
#endif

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
