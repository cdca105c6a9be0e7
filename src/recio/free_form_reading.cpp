// Free-form reading: values anywhere in the records, separated by blanks or
// commas, null values, the slash that ends a statement's values, repeat
// factors, and values continued over as many records as the items need.
// Every statement starts on a new record and drops the rest of its last one.
#include "recio/free_form.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>
#include <array>

#include "recio/diagnostics.hpp"
#include "recio/free_form_paths.hpp"
#include "recio/number_parsing.hpp"

namespace recio {
namespace {

// Blanks between values: inside a record a carriage return or line feed
// counts as one too.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// What ends a value field without being part of it.
bool is_terminator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_word_letter(char c) { return c == 'I' || c == 'i' || c == 'N' || c == 'n'; }
bool is_logical_letter(char c) { return c == 'T' || c == 't' || c == 'F' || c == 'f'; }
bool is_quote(char c) { return c == '\'' || c == '"'; }

// One value found in the records.
struct found_value {
    enum class kind : std::uint8_t { number, logical, character, pair };
    kind type = kind::number;
    std::string_view text;  // number: the value field as it stands in its record
    float pair_first = 0.0f;  // pair: the first number, as a real
};

enum class outcome : std::uint8_t { value, null, slash };

// Where the parts of a short plain decimal stand in its record, as the scan
// below found them; a remembered record layout (further down) is built from
// these.
struct short_real_layout {
    const char* significand = nullptr;  // its first digit or point, after any sign
    int integer_digits = 0;             // digits before the point
    int fraction_digits = 0;            // digits after it
    bool negative = false;
    const char* exponent_digits = nullptr;  // none: no exponent
    int exponent_digit_count = 0;
    const char* exponent_sign = nullptr;    // the exponent's sign, if it has one
    bool exponent_negative = false;
};

// The value significand x 10^power with its sign, for a significand below
// 10^7: both factors are exact binary32 values when -10 <= power <= 10
// (exact_short_decimal), so the result is rounded once, correctly. False for
// a power outside that range, where the general conversion decides.
bool short_real_value(std::uint32_t significand, int power, bool negative, float& out) {
    float value = 0.0f;
    if (significand != 0) {
        if (power < -10 || power > 10) return false;
        value = exact_short_decimal(significand, power);
    }
    out = negative ? -value : value;
    return true;
}

// A short plain decimal ("0.40067E+06", "0.452705", "-12") for a real item,
// scanned and converted in one pass, from p (a character that is no blank)
// to the end of its record. Taken only when the field is an optional sign,
// digits with at most one point, at least one digit, an optional exponent (a
// letter with an optionally signed integer of at most four digits, or a sign
// and such an integer), and then a blank, a comma, a slash or the end of the
// record; at most 7 significant digits and a power of ten within
// 10^-10 .. 10^10 (short_real_value); no result comes near the subnormal
// range. Returns the end of the field with the value in out and the field's
// parts in layout, or nullptr for any other text (repeat factors, words, a
// second point, a sign after a sign, an exponent that is not the field's
// end, a ")" or a carriage return after the digits), where the general
// scanner decides; out is then untouched.
const char* scan_short_real(const char* p, const char* const end, float& out, short_real_layout& layout) {
    bool negative = false;
    if (is_sign(*p)) negative = *p++ == '-';
    // All digits go into one integer; leading zeros add nothing to it, so
    // it stays below 10^7 exactly when the digits from the first non-zero
    // one on are at most 7. More than 19 digits could wrap it; such texts
    // take the general path.
    const char* const integer_begin = p;
    std::uint64_t digit_value = 0;
    for (unsigned d; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
        digit_value = digit_value * 10 + d;
    const int integer_digits = static_cast<int>(p - integer_begin);
    int fraction_digits = 0;
    if (p < end && *p == '.') {
        const char* const fraction_begin = ++p;
        for (unsigned d; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
            digit_value = digit_value * 10 + d;
        fraction_digits = static_cast<int>(p - fraction_begin);
    }
    const int digit_count = integer_digits + fraction_digits;
    if (digit_count == 0 || digit_count > 19 || digit_value >= 10000000u) return nullptr;
    int exponent = 0;
    const char* exponent_digits = nullptr;
    const char* exponent_sign = nullptr;
    bool exponent_negative = false;
    if (p < end && (is_sign(*p) || *p == 'E' || *p == 'e' || *p == 'D' || *p == 'd' ||
                    *p == 'Q' || *p == 'q')) {
        if (!is_sign(*p)) ++p;
        if (p < end && is_sign(*p)) {
            exponent_sign = p;
            exponent_negative = *p++ == '-';
        }
        exponent_digits = p;
        for (unsigned d; p < end && p - exponent_digits < 4 &&
                         (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9;
             ++p)
            exponent = exponent * 10 + static_cast<int>(d);
        if (p == exponent_digits) return nullptr;
        if (exponent_negative) exponent = -exponent;
    }
    if (p < end && *p != ' ' && *p != '\t' && *p != ',' && *p != '/') return nullptr;
    if (!short_real_value(static_cast<std::uint32_t>(digit_value), exponent - fraction_digits, negative, out))
        return nullptr;
    layout.significand = integer_begin;
    layout.integer_digits = integer_digits;
    layout.fraction_digits = fraction_digits;
    layout.negative = negative;
    layout.exponent_digits = exponent_digits;
    layout.exponent_digit_count = exponent_digits == nullptr ? 0 : static_cast<int>(p - exponent_digits);
    layout.exponent_sign = exponent_sign;
    layout.exponent_negative = exponent_negative;
    return p;
}

// Eight characters of a record at a time, for the remembered layouts below.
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
constexpr power_factors power_factor_table = make_power_factors();

// The layout of a record whose statement was read wholly by the loop below
// (read_short_reals_in_record): where each of its values stands and what
// every other character is. The scan of a short decimal decides everything
// but its power-of-ten range from which characters are digits, which are
// the signs of exponents (a "+" and a "-" there take the same steps) and
// what the others are, as long as a value has at most 7 digits (so that its
// significand is below 10^7 whatever they are). A later record of the same
// length that has a digit wherever the remembered one has one, a sign
// wherever it has an exponent's sign, and the same character everywhere
// else is therefore scanned exactly as the remembered one was, value for
// value: the same fields, the same parts, the same statement end. Its values
// are read from the remembered places and converted as the scan's last step
// (short_real_value) converts them, with the same check of the power (a
// zero significand with a power out of range, which the scan takes, is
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
    bool learn(std::string_view record, std::span<const short_real_layout> values);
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
bool remembered_record::match_words(const remembered_record& layout, const char* const begin) {
    return layout.matches_words<Words>(begin);
}

bool remembered_record::match_nothing(const remembered_record&, const char*) { return false; }

remembered_record::matcher remembered_record::matcher_for(std::size_t words) {
    switch (words) {
    case 1: return &match_words<1>;
    case 2: return &match_words<2>;
    case 3: return &match_words<3>;
    case 4: return &match_words<4>;
    case 5: return &match_words<5>;
    case 6: return &match_words<6>;
    case 7: return &match_words<7>;
    case 8: return &match_words<8>;
    default: return &match_nothing;
    }
}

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

bool remembered_record::learn(std::string_view record, std::span<const short_real_layout> values) {
    // A record that ends in a CR is not remembered: then a later record that
    // has the layout never ends in one, so that the CR of a CR LF line end
    // cannot be taken for its last character.
    if (!eight::usable || record.size() < 8 || record.size() > longest || values.size() > most_values ||
        record.back() == '\r')
        return false;
    const char* const begin = record.data();
    for (const short_real_layout& v : values)
        if (v.integer_digits + v.fraction_digits > 7) return false;
    length_ = record.size();
    value_count_ = values.size();
    word_count_ = (length_ + 7) / 8;
    matcher_ = matcher_for(word_count_);
    for (std::size_t k = 0; k < word_count_; ++k)
        word_at_[k] = static_cast<std::uint8_t>(k + 1 < word_count_ ? 8 * k : length_ - 8);
    // The test of each character, then gathered into the words.
    struct byte_test {
        unsigned char expected, checked, added, tested;
    };
    byte_test tests[longest];
    for (std::size_t i = 0; i < length_; ++i) {
        const char c = begin[i];
        tests[i] = is_digit(c) ? byte_test{'0', 0xF0, 0x06, 0x10}
                               : byte_test{static_cast<unsigned char>(c), 0xFF, 0, 0};
    }
    for (const short_real_layout& v : values)
        if (v.exponent_sign != nullptr) tests[v.exponent_sign - begin] = byte_test{'+', 0xF9, 0x02, 0x04};
    for (std::size_t k = 0; k < word_count_; ++k) {
        std::uint64_t expected = 0, checked = 0, added = 0, tested = 0;
        for (std::size_t b = 8; b-- > 0;) {
            const byte_test& test = tests[word_at_[k] + b];
            expected = (expected << 8) | test.expected;
            checked = (checked << 8) | test.checked;
            added = (added << 8) | test.added;
            tested = (tested << 8) | test.tested;
        }
        expected_[k] = expected;
        checked_[k] = checked;
        added_[k] = added;
        tested_[k] = tested;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const short_real_layout& v = values[i];
        value_place& place = values_[i];
        const auto integers = static_cast<unsigned>(v.integer_digits);
        const auto fractions = static_cast<unsigned>(v.fraction_digits);
        // The significand: digits, then a point and digits, or a point and
        // digits; its last digit, and the word of 8 characters that ends
        // with it or, near the record's start, the first 8.
        const auto at = static_cast<std::size_t>(v.significand - begin);
        const std::size_t last = fractions == 0 ? at + integers - 1 : at + integers + fractions;
        const std::size_t load_at = last >= 7 ? last - 7 : 0;
        place.load_at = static_cast<std::uint8_t>(load_at);
        place.shift = static_cast<std::uint8_t>(8 * (7 - (last - load_at)));
        if (integers > 0 && fractions > 0) {
            place.fraction_digits = eight::digit_bytes(8 - fractions, 8);
            place.integer_digits = eight::digit_bytes(7 - fractions - integers, 7 - fractions);
        } else {
            place.fraction_digits = eight::digit_bytes(8 - integers - fractions, 8);
            place.integer_digits = 0;
        }
        place.multipliers = power_factor_table.multiplier[v.negative ? 1 : 0];
        place.power_bias = static_cast<std::int8_t>(10 - static_cast<int>(fractions));
        // Without an exponent the power is minus the digits after the point.
        place.divisor = (v.negative ? -1.0f : 1.0f) * power_factor_table.divisor[10 - fractions];
        place.has_exponent = v.exponent_digits != nullptr;
        place.exponent_digits = 0;
        place.exponent_load_at = place.exponent_shift = place.sign_at = place.sign_bias = 0;
        if (place.has_exponent) {
            const auto count = static_cast<unsigned>(v.exponent_digit_count);
            const std::size_t exponent_last = static_cast<std::size_t>(v.exponent_digits - begin) + count - 1;
            const std::size_t exponent_load_at = exponent_last >= 3 ? exponent_last - 3 : 0;
            place.exponent_load_at = static_cast<std::uint8_t>(exponent_load_at);
            place.exponent_shift = static_cast<std::uint8_t>(8 * (3 - (exponent_last - exponent_load_at)));
            place.exponent_digits = static_cast<std::uint32_t>(eight::digit_bytes(4 - count, 4));
            // A sign: '+' - 1 stands for +1, '-' - 1 for -1 ('+' + 1 is '-');
            // no sign: the letter before the digits gives +1.
            const char* const sign = v.exponent_sign != nullptr ? v.exponent_sign : v.exponent_digits - 1;
            place.sign_at = static_cast<std::uint8_t>(sign - begin);
            place.sign_bias = static_cast<std::uint8_t>(v.exponent_sign != nullptr ? '+' + 1 : *sign + 1);
        }
    }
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
// Constant-initialised (all zero), so that no first-use check guards it.
constinit thread_local remembered_layouts remembered{};

remembered_record& remembered_layout_for(std::string_view record) {
    if (!eight::usable || record.size() < 8) return remembered.slots[0];  // no layout of fewer than 8
    const std::uint64_t others = eight::load(record.data()) ^ eight::each_byte(' ');
    const auto first = static_cast<std::size_t>(std::countr_zero(others) >> 3);  // 8: none in the first 8
    return remembered.slots[(record.size() % 8) * 4 + first % 4];
}

// The scan of read_short_reals_in_record (below), for a record whose layout
// is not the remembered one; it remembers the record's layout when it reads
// the whole statement.
[[gnu::noinline]] std::size_t scan_short_reals_in_record(std::string_view record, std::span<const in_item> items,
                                                         std::size_t& pos, remembered_record& layout) {
    const char* const begin = record.data();
    const char* const end = begin + record.size();
    const char* value_end = begin;
    std::size_t done = 0;
    short_real_layout layouts[remembered_record::most_values];
    for (const in_item& item : items) {
        if (item.kind != item_kind::real) break;
        const char* p = value_end;
        while (p < end && *p == ' ') ++p;
        if (p == end) break;
        short_real_layout layout;
        const char* const field_end = scan_short_real(p, end, item.real(), layout);
        if (field_end == nullptr) break;
        if (done < remembered_record::most_values) layouts[done] = layout;
        value_end = field_end;
        ++done;
    }
    pos = static_cast<std::size_t>(value_end - begin);
    if (done == items.size() && done <= remembered_record::most_values &&
        layout.learn(record, std::span<const short_real_layout>(layouts, done)))
        remembered.last = &layout;
    return done;
}

// The statement as the departure and model files have it: real items, each
// given a short plain decimal, the values on the statement's first record and
// separated by spaces. Fills the items from the first on for as long as that
// holds, with the values the reader would give them, and returns how many it
// filled; pos is the end of the last value taken (0 for none), where the
// general reader goes on with the rest, from the same state: a record is
// taken, nothing repeated, no slash seen, and the last character consumed
// the one before pos. Inlined into read_free, so that a statement read from
// a remembered layout costs one call frame.
[[gnu::always_inline]] inline std::size_t read_short_reals_in_record(std::string_view record,
                                                                     std::span<const in_item> items,
                                                                     std::size_t& pos) {
    pos = 0;
    if (items.empty()) return 0;
    remembered_record& layout = remembered_layout_for(record);
    if (layout.read(record, items)) {
        remembered.last = &layout;
        return items.size();
    }
    return scan_short_reals_in_record(record, items, pos, layout);
}

// The state of one free-form read statement.
class free_reader {
public:
    free_reader(record_source& source, bool short_reals) : source_(source), short_reals_(short_reals) {}

    void read_statement(std::span<const in_item> items);
    // The rest of a statement whose first record has been taken and read up
    // to pos, the last character consumed being last_nonblank (0: none).
    void continue_statement(std::string_view record, std::size_t pos, char last_nonblank,
                            std::span<const in_item> items);

private:
    [[noreturn]] void fail(int number) { source_.fail(number); }
    void next_record() {
        record_ = source_.read_record();
        pos_ = 0;
    }
    // Step 1 of finding a value: blanks, and records that hold nothing more.
    void skip_blanks() {
        for (;;) {
            const char* const begin = record_.data();
            const char* const end = begin + record_.size();
            const char* p = begin + pos_;
            while (p < end && is_blank(*p)) ++p;
            pos_ = static_cast<std::size_t>(p - begin);
            if (p < end) return;
            next_record();
        }
    }
    outcome find_value(found_value& value, std::int32_t& repeat);
    bool read_short_real(float& out);
    outcome value_at_pos(found_value& value, std::int32_t& repeat, bool repeat_allowed);
    std::string_view scan_value_field();
    void scan_character_value();
    void scan_pair(found_value& value);
    parsed<float> scan_pair_number();
    void store(const found_value& value, const in_item& item);

    record_source& source_;
    const bool short_reals_;  // short plain decimals of real items in one pass
    std::string_view record_;
    std::size_t pos_ = 0;
    char last_nonblank_ = 0;  // 0: none yet in this statement
    std::int32_t repeat_left_ = 0;
    found_value repeat_value_;
    bool repeat_null_ = false;
    bool slash_seen_ = false;
};

void free_reader::read_statement(std::span<const in_item> items) {
    // Step 1: always a new record, even with no items.
    next_record();
    continue_statement(record_, 0, 0, items);
}

void free_reader::continue_statement(std::string_view record, std::size_t pos, char last_nonblank,
                                     std::span<const in_item> items) {
    record_ = record;
    pos_ = pos;
    last_nonblank_ = last_nonblank;
    // Step 2: each item gets a value, stays as it is (null, slash), or takes
    // the next copy of a repeated value.
    for (const in_item& item : items) {
        if (slash_seen_) break;
        if (repeat_left_ > 0) {
            --repeat_left_;
            if (!repeat_null_) store(repeat_value_, item);
            continue;
        }
        if (short_reals_ && item.kind == item_kind::real && read_short_real(item.real())) continue;
        found_value value;
        std::int32_t repeat = 1;
        const outcome found = find_value(value, repeat);
        if (found == outcome::slash) {
            slash_seen_ = true;
            break;
        }
        // r copies: this item and r - 1 more; a count of zero or less gives
        // the value to this item only. A repeated value's text stays valid:
        // no record is read while copies are left.
        if (repeat > 1) {
            repeat_left_ = repeat - 1;
            repeat_value_ = value;
            repeat_null_ = found == outcome::null;
        }
        if (found == outcome::value) store(value, item);
    }
    // Step 3: the rest of the record and any copies left are dropped.
}

// The one-pass path for one real item, after any blanks and records that
// hold nothing more; the position stays where it was when it is not taken.
bool free_reader::read_short_real(float& out) {
    skip_blanks();
    const char* const begin = record_.data();
    short_real_layout layout;
    const char* const field_end = scan_short_real(begin + pos_, begin + record_.size(), out, layout);
    if (field_end == nullptr) return false;
    pos_ = static_cast<std::size_t>(field_end - begin);
    last_nonblank_ = field_end[-1];
    return true;
}

outcome free_reader::find_value(found_value& value, std::int32_t& repeat) {
    for (;;) {
        skip_blanks();
        const char c = record_[pos_];
        if (c == '/') return outcome::slash;
        if (c != ',') break;
        // A comma right at the start or after another comma is a null value;
        // otherwise it only ends the value before it.
        const bool null = last_nonblank_ == 0 || last_nonblank_ == ',';
        ++pos_;
        last_nonblank_ = ',';
        if (null) return outcome::null;
    }
    return value_at_pos(value, repeat, true);
}

// Step 2 of finding a value, at a character that is not a blank or a comma
// (and, after a repeat factor's asterisk, not the end of the record).
outcome free_reader::value_at_pos(found_value& value, std::int32_t& repeat, bool repeat_allowed) {
    const char c = record_[pos_];
    if (c == '/') return outcome::slash;
    if (is_logical_letter(c) ||
        (c == '.' && pos_ + 1 < record_.size() && is_logical_letter(record_[pos_ + 1]))) {
        // Only number items are read, and a logical value is none.
        value.type = found_value::kind::logical;
        return outcome::value;
    }
    if (is_quote(c)) {
        scan_character_value();
        value.type = found_value::kind::character;
        return outcome::value;
    }
    if (c == '(') {
        scan_pair(value);
        value.type = found_value::kind::pair;
        return outcome::value;
    }
    const std::string_view field = scan_value_field();
    if (field.back() != '*') {
        value.type = found_value::kind::number;
        value.text = field;
        return outcome::value;
    }
    // A repeat factor r*: the count must be a 4-byte integer.
    if (!repeat_allowed) fail(failure::free_form_syntax);
    const std::string_view count_text = field.substr(0, field.size() - 1);
    std::size_t i = is_sign(count_text.front()) ? 1 : 0;
    for (std::size_t j = i; j < count_text.size(); ++j)
        if (!is_digit(count_text[j])) fail(failure::input_conversion);
    const parsed<std::int32_t> count = parse_free_integer(count_text);
    if (!count) fail(failure::input_conversion);
    repeat = count.value;
    // r null values at the end of the record or before a blank or comma
    // (which goes with the factor); else r copies of the value right here.
    if (pos_ == record_.size()) return outcome::null;
    const char after = record_[pos_];
    if (after == ' ' || after == '\t' || after == ',') {
        ++pos_;
        if (after == ',') last_nonblank_ = ',';
        return outcome::null;
    }
    std::int32_t nested = 1;
    return value_at_pos(value, nested, false);
}

// A value field from pos_ to its terminator (an asterisk ends it and belongs
// to it). Every breach of the scanning rules is failure 59.
std::string_view free_reader::scan_value_field() {
    const std::size_t start = pos_;
    const std::size_t size = record_.size();
    std::size_t j = start;
    if (is_sign(record_[j]) && j + 1 < size && is_word_letter(record_[j + 1])) ++j;
    if (is_word_letter(record_[j])) {
        // Inf, Infinity, NaN(...): the whole word, judged by the conversion.
        // A word beginning with N takes a part in parentheses with it; in one
        // beginning with I a "(" ends the word.
        const bool nan_word = record_[j] == 'N' || record_[j] == 'n';
        while (j < size && !is_terminator(record_[j])) {
            if (record_[j] == '(') {
                if (!nan_word) break;
                const std::size_t close = record_.find(')', j);
                j = close == std::string_view::npos ? size : close + 1;
                continue;
            }
            ++j;
        }
    } else {
        if (record_[j] == ')') fail(failure::free_form_syntax);
        bool any_digit = false;
        bool digit_since_sign = false;  // since the start and since the last sign
        bool sign_awaits_digit = false;
        bool point = false;
        bool exponent_letter = false;
        for (bool more = true; more;) {
            // Runs of digits first: most characters of a number are digits.
            const std::size_t run = j;
            while (j < size && is_digit(record_[j])) ++j;
            if (j > run) {
                any_digit = digit_since_sign = true;
                sign_awaits_digit = false;
            }
            if (j == size) break;
            switch (record_[j]) {
            case ' ': case '\t': case ',': case '/': case ')':
                more = false;
                continue;
            case '*':
                more = false;
                break;
            case '+': case '-':
                if (sign_awaits_digit) fail(failure::free_form_syntax);
                sign_awaits_digit = true;
                digit_since_sign = false;
                break;
            case '.':
                if (point) fail(failure::free_form_syntax);
                point = true;
                break;
            case 'E': case 'e': case 'D': case 'd': case 'Q': case 'q':
                if (exponent_letter || !digit_since_sign) fail(failure::free_form_syntax);
                exponent_letter = true;
                break;
            default:
                fail(failure::free_form_syntax);
            }
            ++j;
        }
        if (!any_digit || sign_awaits_digit) fail(failure::free_form_syntax);
    }
    pos_ = j;
    last_nonblank_ = record_[j - 1];
    return record_.substr(start, j - start);
}

// A character value from its opening mark to the closing one, over as many
// records as it needs; a doubled mark stands for one. Still open at the end
// of the input, it is a syntax failure.
void free_reader::scan_character_value() {
    const char mark = record_[pos_];
    ++pos_;
    for (;;) {
        const std::size_t close = record_.find(mark, pos_);
        if (close == std::string_view::npos) {
            if (!source_.read_record_or_end(record_)) fail(failure::free_form_syntax);
            pos_ = 0;
            continue;
        }
        pos_ = close + 1;
        if (pos_ < record_.size() && record_[pos_] == mark) {
            ++pos_;
            continue;
        }
        last_nonblank_ = mark;
        return;
    }
}

// One number of a parenthesised pair: a value field that is not a repeat
// factor, with blanks (and record ends) around it. It is converted before
// the blanks after it are passed: they may take another record, which can
// move the bytes of this one.
parsed<float> free_reader::scan_pair_number() {
    skip_blanks();
    const char c = record_[pos_];
    if (c == ',' || c == '/' || c == '(' || is_quote(c) || is_logical_letter(c) ||
        (c == '.' && pos_ + 1 < record_.size() && is_logical_letter(record_[pos_ + 1])))
        fail(failure::free_form_syntax);
    const std::string_view field = scan_value_field();
    if (field.back() == '*') fail(failure::free_form_syntax);
    const parsed<float> value = parse_free_real(field);
    skip_blanks();
    return value;
}

// "(a,b)": a real item takes a; b must be a number too. Any other shape is
// failure 59, a number that does not convert failure 64.
void free_reader::scan_pair(found_value& value) {
    ++pos_;
    const parsed<float> first_value = scan_pair_number();
    if (!first_value) fail(failure::input_conversion);
    if (record_[pos_] != ',') fail(failure::free_form_syntax);
    ++pos_;
    if (!scan_pair_number()) fail(failure::input_conversion);
    if (record_[pos_] != ')') fail(failure::free_form_syntax);
    ++pos_;
    last_nonblank_ = ')';
    if (pos_ < record_.size() && !is_blank(record_[pos_]) && record_[pos_] != ',' &&
        record_[pos_] != '/')
        fail(failure::free_form_syntax);
    value.pair_first = first_value.value;
}

void free_reader::store(const found_value& value, const in_item& item) {
    if (item.kind == item_kind::character) fail(failure::type_mismatch);
    switch (value.type) {
    case found_value::kind::logical:
    case found_value::kind::character:
        fail(failure::input_conversion);
    case found_value::kind::pair:
        if (item.kind == item_kind::integer) fail(failure::free_form_syntax);
        item.real() = value.pair_first;
        return;
    case found_value::kind::number:
        if (item.kind == item_kind::integer) {
            const parsed<std::int32_t> v = parse_free_integer(value.text);
            if (!v) fail(failure::input_conversion);
            item.integer() = v.value;
        } else {
            const parsed<float> v = parse_free_real(value.text);
            if (!v) fail(failure::input_conversion);
            item.real() = v.value;
        }
        return;
    }
}

}  // namespace

void read_free(record_source& source, std::span<const in_item> items) {
    const std::string_view record = source.read_record();
    std::size_t pos = 0;
    const std::size_t done = read_short_reals_in_record(record, items, pos);
    if (done == items.size()) return;
    free_reader reader(source, true);
    reader.continue_statement(record, pos, done > 0 ? record[pos - 1] : 0, items.subspan(done));
}

void read_free_general_path(record_source& source, std::span<const in_item> items) {
    free_reader reader(source, false);
    reader.read_statement(items);
}

void read_free(unit_table& units, int unit, std::span<const in_item> items) {
    // The next record is most often laid out as the last one read with a
    // remembered layout, and as long: then it is read from the
    // bytes read ahead, without the search for its LF. The layout shows that
    // the length bytes hold no LF (the remembered record held none, and a
    // digit is none) and do not end in a CR (learn), so with an LF after
    // them they are the record read_record would give.
    if (const remembered_record* const last = remembered.last; last != nullptr && !items.empty()) {
        const std::size_t length = last->length();
        const std::string_view ahead = units.read_ahead(unit);
        if (ahead.size() > length && ahead[length] == '\n' && last->read(ahead.substr(0, length), items)) {
            units.take_read_ahead(unit, length);
            return;
        }
    }
    // Otherwise as through a record source; the source is made only for a
    // statement that needs more than its first record or its usual values.
    const std::string_view record = units.read_record(unit);
    std::size_t pos = 0;
    const std::size_t done = read_short_reals_in_record(record, items, pos);
    if (done == items.size()) return;
    unit_record_source source(units, unit);
    free_reader reader(source, true);
    reader.continue_statement(record, pos, done > 0 ? record[pos - 1] : 0, items.subspan(done));
}

namespace {

// The records from p on that a remembered layout reads, as many as the bytes
// read ahead hold whole, for statements first..count-1 of read_free_rows;
// stops at the first statement it cannot read that way. Returns the next
// statement and, in p and records, the bytes and records it took.
//
// A record of the length of a layout, laid out as it, holds no LF and does
// not end in a CR (remembered_record::learn), so when an LF, or a CR and an
// LF, follow its length characters, they are the record read_record gives,
// and the statement reads it as remembered_record::read does; the statement
// ends with that record.
// Values: columns.size(), the value count of every layout used, so that the
// values of a record are read in straight code.
template <std::size_t Values>
std::size_t read_remembered_rows_of(const char*& p, const char* const end, std::size_t& records, std::size_t first,
                                    std::size_t count, std::span<const real_column> columns) {
    // With nothing read ahead yet there may be no buffer either.
    if (p == end) return first;
    const remembered_record* current = remembered.last;
    const remembered_record* other = remembered.previous;
    // Statement i reads into column j at column_first[j] + i x stride[j].
    float* column_first[Values];
    std::ptrdiff_t stride[Values];
    for (std::size_t j = 0; j < Values; ++j) {
        column_first[j] = columns[j].first;
        stride[j] = columns[j].stride;
    }
    std::size_t i = first;
    for (; i < count; ++i) {
        const auto left = static_cast<std::size_t>(end - p);
        std::size_t length = current->length();
        std::size_t line_end = 0;  // characters of the line end: 1 LF, 2 CR LF
        if (left > length && p[length] == '\n') line_end = 1;
        else if (left > length + 1 && p[length] == '\r' && p[length + 1] == '\n') line_end = 2;
        if (line_end == 0 || !current->matches(p)) {
            // Records that take turns between two layouts.
            line_end = 0;
            if (other != nullptr && other->value_count() == columns.size()) {
                length = other->length();
                if (left > length && p[length] == '\n') line_end = 1;
                else if (left > length + 1 && p[length] == '\r' && p[length + 1] == '\n') line_end = 2;
            }
            if (line_end != 0 && other->matches(p)) {
                std::swap(current, other);
            } else {
                // A layout of its own: the one remembered for records of its
                // length and start, if it has one.
                const void* const lf = std::memchr(p, '\n', left);
                if (lf == nullptr) break;
                length = static_cast<std::size_t>(static_cast<const char*>(lf) - p);
                line_end = 1;
                if (length > 0 && p[length - 1] == '\r') {
                    --length;
                    line_end = 2;
                }
                if (length < 8) break;
                const remembered_record& own = remembered_layout_for(std::string_view(p, length));
                if (own.length() != length || own.value_count() != columns.size() || !own.matches(p)) break;
                other = current;
                current = &own;
            }
        }
        const auto row = static_cast<std::ptrdiff_t>(i);
        if (!current->read_values_of<Values>(
                p, [&column_first, &stride, row](std::size_t j) -> float& { return column_first[j][row * stride[j]]; }))
            break;
        p += length + line_end;
    }
    remembered.last = current;
    remembered.previous = other;
    // One record for each statement read.
    records = i - first;
    return i;
}

std::size_t read_remembered_rows(const char*& p, const char* const end, std::size_t& records, std::size_t first,
                                 std::size_t count, std::span<const real_column> columns) {
    switch (columns.size()) {
    case 1: return read_remembered_rows_of<1>(p, end, records, first, count, columns);
    case 2: return read_remembered_rows_of<2>(p, end, records, first, count, columns);
    case 3: return read_remembered_rows_of<3>(p, end, records, first, count, columns);
    case 4: return read_remembered_rows_of<4>(p, end, records, first, count, columns);
    case 5: return read_remembered_rows_of<5>(p, end, records, first, count, columns);
    case 6: return read_remembered_rows_of<6>(p, end, records, first, count, columns);
    case 7: return read_remembered_rows_of<7>(p, end, records, first, count, columns);
    case 8: return read_remembered_rows_of<8>(p, end, records, first, count, columns);
    default: return first;
    }
}

}  // namespace

void read_free_rows(unit_table& units, int unit, std::size_t count, std::span<const real_column> columns) {
    // The items of one statement, for the statements read one by one.
    float unused = 0.0f;
    std::array<in_item, remembered_record::most_values> few_items{unused, unused, unused, unused,
                                                                  unused, unused, unused, unused};
    std::vector<in_item> many_items;
    if (columns.size() > few_items.size()) many_items.assign(columns.size(), in_item(unused));
    const std::span<in_item> items = columns.size() > few_items.size()
                                         ? std::span<in_item>(many_items)
                                         : std::span<in_item>(few_items.data(), columns.size());
    const bool rows_remembered = !columns.empty() && columns.size() <= remembered_record::most_values;
    for (std::size_t i = 0; i < count;) {
        if (const remembered_record* const last = remembered.last;
            rows_remembered && last != nullptr && last->value_count() == columns.size()) {
            const std::string_view ahead = units.read_ahead(unit);
            const char* p = ahead.data();
            std::size_t records = 0;
            i = read_remembered_rows(p, ahead.data() + ahead.size(), records, i, count, columns);
            if (records > 0) units.take_read_ahead_records(unit, static_cast<std::size_t>(p - ahead.data()), records);
            if (i == count) return;
        }
        // This statement the way read_free reads it.
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(i);
        for (std::size_t j = 0; j < columns.size(); ++j) items[j] = in_item(columns[j].first[row * columns[j].stride]);
        const remembered_record* const before = remembered.last;
        read_free(units, unit, items);
        if (remembered.last != before && before != nullptr) remembered.previous = before;
        ++i;
    }
}

}  // namespace recio
