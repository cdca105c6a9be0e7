// Learning a remembered layout: the test of its characters and the places of its values.
#include "recio/fast/remembered_layouts.hpp"

#include "recio/numbers/number_syntax.hpp"

namespace recio::fast {

using number_syntax::is_digit;

bool remembered_record::learn(std::string_view record, std::span<const number_shape> values,
                              std::span<const exact_run> exact) {
    // A record that ends in a CR is not remembered: then a later record that
    // has the layout never ends in one, so that the CR of a CR LF line end
    // cannot be taken for its last character.
    if (!eight::usable || record.size() < 8 || record.size() > longest || values.size() > most_values ||
        record.back() == '\r')
        return false;
    const char* const begin = record.data();
    for (const number_shape& v : values)
        if (v.integer_digits + v.fraction_digits > 19 || v.integer_digits + v.fraction_digits == 0) return false;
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
    for (const exact_run& run : exact)
        for (std::size_t i = 0; i < run.length; ++i) {
            const auto at = static_cast<std::size_t>(run.at - begin) + i;
            tests[at] = byte_test{static_cast<unsigned char>(begin[at]), 0x7F};
        }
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
        const auto at = static_cast<std::size_t>(v.significand - begin);
        place.negative = v.negative;
        place.digits_after_point = static_cast<std::uint8_t>(fractions);
        // The significand's characters [at, end), the point (if any) at
        // point, in pieces of eight from the end, the first piece holding
        // what is left.
        const std::size_t point = fractions > 0 ? at + integers : static_cast<std::size_t>(-1);
        const std::size_t end = at + integers + fractions + (fractions > 0 ? 1 : 0);
        const std::size_t count = (end - at + 7) / 8;
        place.pieces = static_cast<std::uint8_t>(count);
        for (std::size_t k = 0; k < 3; ++k) {
            digit_piece& piece = place.piece[k];
            piece = digit_piece{};
            if (k >= count) continue;
            const std::size_t piece_end = end - 8 * (count - 1 - k);
            const std::size_t first = k == 0 ? at : piece_end - 8;
            const std::size_t load_at = piece_end >= 8 ? piece_end - 8 : 0;
            piece.load_at = static_cast<std::uint8_t>(load_at);
            // Byte b of the moved word holds the character at piece_end - 8 + b.
            piece.shift = static_cast<std::uint8_t>(8 * (8 - (piece_end - load_at)));
            const bool holds_point = point >= first && point < piece_end;
            for (std::size_t c = first; c < piece_end; ++c) {
                const std::uint64_t byte = std::uint64_t{0x0F} << (8 * (c + 8 - piece_end));
                if (c == point) continue;
                if (holds_point && c < point) piece.integer_digits |= byte;
                else piece.fraction_digits |= byte;
            }
            piece.digits = static_cast<std::uint8_t>(piece_end - first - (holds_point ? 1 : 0));
        }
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
