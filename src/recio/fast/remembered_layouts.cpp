// Learning a remembered layout, and the matcher chosen for its word count.
#include "recio/fast/remembered_layouts.hpp"

#include "recio/number_syntax.hpp"

namespace recio::fast {

using number_syntax::is_digit;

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

bool remembered_record::learn(std::string_view record, std::span<const number_shape> values) {
    // A record that ends in a CR is not remembered: then a later record that
    // has the layout never ends in one, so that the CR of a CR LF line end
    // cannot be taken for its last character.
    if (!eight::usable || record.size() < 8 || record.size() > longest || values.size() > most_values ||
        record.back() == '\r')
        return false;
    const char* const begin = record.data();
    for (const number_shape& v : values)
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
    for (const number_shape& v : values)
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
        const number_shape& v = values[i];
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

}  // namespace recio::fast
