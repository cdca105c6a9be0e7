// Learning a remembered layout: the test of its characters and the places of its values.
#include "recio/fast/remembered_layouts.hpp"

#include "recio/numbers/number_syntax.hpp"

namespace recio::fast {

using number_syntax::is_digit;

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
    // The test of each character, then gathered into the chunks.
    struct byte_test {
        unsigned char expected, added;
    };
    byte_test tests[longest];
    for (std::size_t i = 0; i < length_; ++i) {
        const char c = begin[i];
        tests[i] = is_digit(c) ? byte_test{'0', 0x76} : byte_test{static_cast<unsigned char>(c), 0x7F};
    }
    for (const number_shape& v : values)
        if (v.exponent_sign != nullptr) tests[v.exponent_sign - begin] = byte_test{'+', 0x7D};
    const auto fill = [&tests](chunk_test& chunk, auto character_at) {
        for (std::size_t b = 0; b < 16; ++b) {
            const byte_test& test = tests[character_at(b)];
            chunk.expected[b] = test.expected;
            chunk.added[b] = test.added;
        }
    };
    const std::size_t length = length_;
    if (length < 16) {
        fill(chunks_[0], [length](std::size_t b) { return b < 8 ? b : length - 16 + b; });
    } else {
        for (std::size_t k = 0; k < 3; ++k)
            if (length > 16 * (k + 1)) fill(chunks_[k], [k](std::size_t b) { return 16 * k + b; });
        fill(chunks_[3], [length](std::size_t b) { return length - 16 + b; });
    }
    values_without_exponent_ = 0;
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
        place.negative = v.negative;
        place.digits_after_point = static_cast<std::uint8_t>(fractions);
        place.has_exponent = v.exponent_digits != nullptr;
        if (!place.has_exponent) values_without_exponent_ |= 1u << i;
        place.exponent_digits = 0;
        place.exponent_load_at = place.exponent_shift = place.sign_at = place.sign_bias = 0;
        if (place.has_exponent) {
            const auto count = static_cast<unsigned>(v.exponent_digit_count);
            const std::size_t exponent_last = static_cast<std::size_t>(v.exponent_digits - begin) + count - 1;
            const std::size_t exponent_load_at = exponent_last >= 3 ? exponent_last - 3 : 0;
            place.exponent_load_at = static_cast<std::uint8_t>(exponent_load_at);
            place.exponent_shift = static_cast<std::uint8_t>(8 * (3 - (exponent_last - exponent_load_at)));
            place.exponent_digits = static_cast<std::uint32_t>(eight::digit_bytes(4 - count, 4));
            // A sign: ('+' + 1) - '+' is +1, ('+' + 1) - '-' is -1; no sign: the
            // letter before the digits gives +1.
            const char* const sign = v.exponent_sign != nullptr ? v.exponent_sign : v.exponent_digits - 1;
            place.sign_at = static_cast<std::uint8_t>(sign - begin);
            place.sign_bias = static_cast<std::uint8_t>(v.exponent_sign != nullptr ? '+' + 1 : *sign + 1);
        }
    }
    return true;
}

}  // namespace recio::fast
