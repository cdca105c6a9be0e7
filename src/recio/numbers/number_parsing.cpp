// Decimal text to numbers. Every real conversion ends in significand::round():
// the significant digits and a power of ten are written out as "-DDDDe<k>"
// and handed to fast_float::from_chars, which rounds the exact decimal value
// once to the nearest binary32 or binary64 (ties to even) and builds the
// result from integer bits, so flush-to-zero and denormals-are-zero cannot
// touch it. fast_float rather than std::from_chars: the same algorithm and
// results on every standard library, including those without a
// floating-point from_chars.
#include "recio/numbers/number_parsing.hpp"

#include <fast_float/fast_float.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>

#include "recio/numbers/number_syntax.hpp"

namespace recio {
namespace {

using number_syntax::is_digit;
using number_syntax::is_exponent_letter;
using number_syntax::is_sign;
using number_syntax::is_word_letter;
using number_syntax::lower;

// Digits kept for the rounding. A binary64 halfway point (the exact value
// between two neighbours, subnormals included) has at most 767 significant
// digits, a binary32 one at most 112; beyond the kept digits only "is any of
// the rest nonzero" matters, and one sticky digit '1' carries that.
constexpr std::size_t kept_digits = 800;

// Exponent digits stop accumulating here: any larger exponent already puts
// the value far outside both formats, whatever the significand's length.
constexpr std::int64_t exponent_saturation = 1'000'000'000'000;

template <class T>
struct format_limits;
template <>
struct format_limits<float> {
    // A value of at least 10^39 overflows; one below 10^-46 is less than half
    // the smallest subnormal (about 7.0e-46) and rounds to zero.
    static constexpr std::int64_t overflow_magnitude = 39;
    static constexpr std::int64_t zero_magnitude = -47;
    using bits = std::uint32_t;
};
template <>
struct format_limits<double> {
    // Overflow from 10^309; half the smallest subnormal is about 2.47e-324.
    static constexpr std::int64_t overflow_magnitude = 309;
    static constexpr std::int64_t zero_magnitude = -325;
    using bits = std::uint64_t;
};

template <class T>
T signed_zero(bool negative) {
    using bits = typename format_limits<T>::bits;
    return std::bit_cast<T>(negative ? bits{1} << (sizeof(T) * 8 - 1) : bits{0});
}

template <class T>
T infinity_of(bool negative) {
    const T inf = std::numeric_limits<T>::infinity();
    return negative ? std::bit_cast<T>(std::bit_cast<typename format_limits<T>::bits>(inf) |
                                       (typename format_limits<T>::bits{1} << (sizeof(T) * 8 - 1)))
                    : inf;
}

template <class T>
T quiet_nan(bool plus) {
    if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<float>(plus ? positive_nan_bits : default_nan_bits);
    } else {
        return std::bit_cast<double>(plus ? std::uint64_t{0x7FF8000000000000u} : std::uint64_t{0xFFF8000000000000u});
    }
}

bool is_nan_payload_char(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_'; }

// Matches "inf", "infinity", "nan" or "nan(" [letters digits _]* ")" at the
// start of text, any case; returns the characters matched, 0 for none.
std::size_t match_word(std::string_view text, bool& is_nan) {
    auto starts_with = [&](std::string_view word) {
        if (text.size() < word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (lower(text[i]) != word[i]) return false;
        return true;
    };
    is_nan = false;
    if (starts_with("infinity")) return 8;
    if (starts_with("inf")) return 3;
    if (!starts_with("nan")) return 0;
    is_nan = true;
    std::size_t i = 3;
    if (i < text.size() && text[i] == '(') {
        std::size_t j = i + 1;
        while (j < text.size() && is_nan_payload_char(text[j])) ++j;
        if (j >= text.size() || text[j] != ')') return 0;
        i = j + 1;
    }
    return i;
}

// The significant digits of one number, gathered as the text is read.
// Leading zeros are dropped; past kept_digits only a sticky digit remains.
// The digits sit in a buffer with room for a sign before them and an
// exponent after them, so they go to from_chars without another copy.
class significand {
public:
    void add(char digit, bool after_point) {
        any_digit_ = true;
        if (after_point) ++fraction_digits_;
        if (count_ == 0 && digit == '0') return;
        if (count_ < kept_digits) {
            text_[1 + count_++] = digit;
        } else {
            ++dropped_;
            if (digit != '0') sticky_ = true;
        }
    }
    bool any_digit() const { return any_digit_; }
    bool any_significant_digit() const { return count_ > 0; }

    // The value digits x 10^(exponent - fraction digits).
    template <class T>
    parsed<T> round(bool negative, std::int64_t exponent);

private:
    char text_[1 + kept_digits + 1 + 24];
    std::size_t count_ = 0;
    std::int64_t fraction_digits_ = 0;
    std::int64_t dropped_ = 0;
    bool sticky_ = false;
    bool any_digit_ = false;
};

template <class T>
parsed<T> significand::round(bool negative, std::int64_t exponent) {
    if (count_ == 0) return {signed_zero<T>(negative)};
    // Step 1: the power of ten of the integer formed by the kept digits.
    std::int64_t power = exponent - fraction_digits_ + dropped_;
    std::size_t count = count_;
    if (sticky_) {
        // The nonzero rest lies strictly between two kept-digit values, as
        // does ...1 one place further down: the rounding cannot tell them apart.
        text_[1 + count++] = '1';
        --power;
    }
    // Step 2: the value lies in [10^magnitude, 10^(magnitude+1)); far outside
    // the format it is decided here, which also bounds the exponent written.
    const std::int64_t magnitude = static_cast<std::int64_t>(count) - 1 + power;
    if (magnitude >= format_limits<T>::overflow_magnitude) return {T{}, conversion_error::out_of_range};
    if (magnitude <= format_limits<T>::zero_magnitude) return {signed_zero<T>(negative)};
    // Step 3: "-DDDDe<power>" to from_chars, one correct rounding.
    char* const first = text_ + (negative ? 0 : 1);
    text_[0] = '-';
    char* end = text_ + 1 + count;
    *end++ = 'e';
    end = std::to_chars(end, text_ + sizeof text_, power).ptr;
    T value{};
    const auto result = fast_float::from_chars(first, end, value);
    if (result.ec != std::errc() || result.ptr != end) return {T{}, conversion_error::malformed};
    // A value that rounds beyond the largest finite one comes back infinite;
    // one below half the smallest subnormal comes back as zero of its sign.
    if (std::isinf(value)) return {T{}, conversion_error::out_of_range};
    return {value};
}

template <class T>
parsed<T> round_decimal(bool negative, std::string_view digits, std::int64_t exponent) {
    significand s;
    for (char c : digits) {
        if (!is_digit(c)) return {T{}, conversion_error::malformed};
        s.add(c, false);
    }
    return s.round<T>(negative, exponent);
}

// Digits with at most one point into s (point: whether one was seen);
// blanks are skipped when skip_blanks. Returns where it stopped.
std::size_t read_significand(std::string_view text, std::size_t i, bool skip_blanks, significand& s, bool& point) {
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (skip_blanks && c == ' ') continue;
        if (is_digit(c)) {
            s.add(c, point);
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    return i;
}

// The sign that may stand at text[i]: which one it is, and where the text
// goes on after it.
struct sign_read {
    std::size_t next;
    bool negative;
    bool plus;
};
sign_read read_sign(std::string_view text, std::size_t i) {
    if (i < text.size() && is_sign(text[i])) return {i + 1, text[i] == '-', text[i] == '+'};
    return {i, false, false};
}

// The exponent after its letter (or as a sign alone): an optional sign, then
// digits with saturation; blanks are skipped among the digits when
// skip_blanks. Returns where it stopped; any tells whether a digit was seen.
std::size_t read_signed_exponent(std::string_view text, std::size_t i, bool skip_blanks, std::int64_t& value,
                                 bool& any) {
    const sign_read sign = read_sign(text, i);
    const bool negative = sign.negative;
    i = sign.next;
    value = 0;
    any = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (skip_blanks && c == ' ') continue;
        if (!is_digit(c)) break;
        any = true;
        if (value < exponent_saturation) value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    return i;
}

// A free-form real value, strict: [sign] significand [exponent], or a word.
template <class T>
parsed<T> parse_free_value(std::string_view text) {
    const auto [after_sign, negative, plus] = read_sign(text, 0);
    std::size_t i = after_sign;
    if (i < text.size() && is_word_letter(text[i])) {
        bool is_nan = false;
        const std::size_t length = match_word(text.substr(i), is_nan);
        if (length == 0 || i + length != text.size()) return {T{}, conversion_error::malformed};
        return {is_nan ? quiet_nan<T>(plus) : infinity_of<T>(negative)};
    }

    // Fast path: a clean "-d.dde+dd" token goes to from_chars as it stands.
    // Whatever from_chars takes completely is one of the accepted forms; an
    // infinite result (too large) is left to the full path, which reports it.
    if (i < text.size() && !is_sign(text[i])) {
        const char* first = text.data() + (plus ? 1 : 0);
        const char* last = text.data() + text.size();
        T value{};
        const auto result = fast_float::from_chars(first, last, value);
        if (result.ec == std::errc() && result.ptr == last && !std::isinf(value)) return {value};
    }

    // Step 1: the significand, at least one digit and at most one point.
    significand s;
    bool point = false;
    i = read_significand(text, i, false, s, point);
    if (!s.any_digit()) return {T{}, conversion_error::malformed};
    // Step 2: the exponent, a letter and an optionally signed integer, or a
    // sign and an integer.
    std::int64_t exponent = 0;
    if (i < text.size()) {
        if (is_exponent_letter(text[i])) ++i;
        else if (!is_sign(text[i])) return {T{}, conversion_error::malformed};
        bool any = false;
        i = read_signed_exponent(text, i, false, exponent, any);
        if (!any || i != text.size()) return {T{}, conversion_error::malformed};
    }
    return s.round<T>(negative, exponent);
}

}  // namespace

parsed<float> round_decimal_to_float(bool negative, std::string_view digits, std::int64_t exponent) {
    return round_decimal<float>(negative, digits, exponent);
}

parsed<double> round_decimal_to_double(bool negative, std::string_view digits, std::int64_t exponent) {
    return round_decimal<double>(negative, digits, exponent);
}

parsed<std::int32_t> parse_integer_field(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    const sign_read sign = read_sign(text, i);
    const bool negative = sign.negative;
    i = sign.next;
    // 2^31 fits, so -2147483648 is reached before the range check.
    constexpr std::int64_t limit = std::int64_t{1} << 31;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') continue;
        if (!is_digit(c)) return {0, conversion_error::malformed};
        if (value <= limit) value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < -limit || value >= limit) return {0, conversion_error::out_of_range};
    return {static_cast<std::int32_t>(value)};
}

parsed<float> parse_real_field(std::string_view text, int decimals) {
    // Step 1: leading white space of any kind; after it only blanks are skipped.
    std::size_t i = 0;
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\v' || text[i] == '\f' || text[i] == '\r'))
        ++i;
    // Step 2: one sign.
    const auto [after_sign, negative, plus] = read_sign(text, i);
    i = after_sign;
    while (i < text.size() && text[i] == ' ') ++i;
    // Inf, Infinity and NaN(...), followed by blanks only.
    if (i < text.size() && is_word_letter(text[i])) {
        bool is_nan = false;
        const std::size_t length = match_word(text.substr(i), is_nan);
        if (length == 0) return {0.0f, conversion_error::malformed};
        for (std::size_t j = i + length; j < text.size(); ++j)
            if (text[j] != ' ') return {0.0f, conversion_error::malformed};
        return {is_nan ? quiet_nan<float>(plus) : infinity_of<float>(negative)};
    }
    // Step 3: digits with at most one point, blanks ignored.
    significand s;
    bool point = false;
    i = read_significand(text, i, true, s, point);
    // The exponent: a letter, then an optional sign; or a sign alone after
    // the number. No digits after either means exponent 0.
    std::int64_t exponent = 0;
    if (i < text.size()) {
        const char c = text[i];
        if (is_exponent_letter(c)) {
            ++i;
            while (i < text.size() && text[i] == ' ') ++i;
        } else if (!is_sign(c) || !(s.any_digit() || point)) {
            return {0.0f, conversion_error::malformed};
        }
        bool any = false;
        i = read_signed_exponent(text, i, true, exponent, any);
        if (i != text.size()) return {0.0f, conversion_error::malformed};
    }
    // Without a point the last `decimals` digits are the fraction.
    if (!point) exponent -= decimals;
    // No significant digit: +0.0, except "-" with a zero digit, -0.0.
    if (!s.any_significant_digit()) return {signed_zero<float>(negative && s.any_digit())};
    return s.round<float>(negative, exponent);
}

parsed<std::int32_t> parse_free_integer(std::string_view text) {
    std::size_t i = 0;
    const sign_read sign = read_sign(text, i);
    const bool negative = sign.negative;
    i = sign.next;
    bool plain = i < text.size();
    bool real_form = false;
    for (std::size_t j = i; j < text.size(); ++j) {
        const char c = text[j];
        if (!is_digit(c)) plain = false;
        if (c == '.' || is_exponent_letter(c)) real_form = true;
    }
    if (plain) {
        constexpr std::int64_t limit = std::int64_t{1} << 31;
        std::int64_t value = 0;
        for (; i < text.size(); ++i) {
            value = value * 10 + (text[i] - '0');
            if (value > limit) return {0, conversion_error::out_of_range};
        }
        if (negative) value = -value;
        if (value >= limit) return {0, conversion_error::out_of_range};
        return {static_cast<std::int32_t>(value)};
    }
    // Words are no integers, whatever letters they hold.
    if (!real_form || (i < text.size() && is_word_letter(text[i]))) return {0, conversion_error::malformed};
    const parsed<double> real = parse_free_value<double>(text);
    if (!real) return {0, real.error};
    // Truncation toward zero; outside the 4-byte range the item gets the
    // most negative value, without a report.
    const double v = real.value;
    if (v > -2147483649.0 && v < 2147483648.0) return {static_cast<std::int32_t>(v)};
    return {std::numeric_limits<std::int32_t>::min()};
}

parsed<float> parse_free_real(std::string_view text) { return parse_free_value<float>(text); }

parsed<double> parse_free_double(std::string_view text) { return parse_free_value<double>(text); }

}  // namespace recio
