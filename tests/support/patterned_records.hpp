// Records made from a pattern, for reading the fast paths against the
// general one: '#' is any digit, '~' a 0 or a 1 (to keep exponents small),
// '%' a "+" or a "-", every other character stands as it is. Now and then
// one character is replaced by one of a set that changes how a record reads.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace test_support {

// Among them the neighbours of the digits, the signs and the point in the
// character set, which differ from them in one bit.
inline constexpr char record_breaking_characters[] =
    " \t\r\n,/.+-eEdDqQ05 9:;)(*'\"TFNia!#%&\x00\x1a\xfa\xff\x7f\x80\xab\xad\xb0\xb9";
// The same without the LF, for records that are joined into a file.
inline constexpr char record_breaking_characters_within_a_line[] =
    " \t\r,/.+-eEdDqQ05 9:;)(*'\"TFNia!\x00\x1a\xff\x7f\x80";

class patterned_records {
public:
    template <std::size_t N>
    patterned_records(std::uint64_t seed, const char (&replacements)[N])
        : random_(seed), replacements_(replacements, N - 1) {}

    std::string next(const std::string& pattern, int mutate_one_in) {
        std::string text = pattern;
        for (char& c : text) {
            if (c == '#') c = static_cast<char>('0' + pick(10));
            else if (c == '~') c = static_cast<char>('0' + pick(2));
            else if (c == '%') c = pick(2) == 0 ? '+' : '-';
        }
        if (mutate_one_in > 0 && pick(mutate_one_in) == 0 && !text.empty())
            text[static_cast<std::size_t>(pick(static_cast<int>(text.size())))] =
                replacements_[static_cast<std::size_t>(pick(static_cast<int>(replacements_.size())))];
        return text;
    }
    // A number in 0 .. n-1.
    int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }

private:
    std::mt19937_64 random_;
    std::string_view replacements_;
};

}  // namespace test_support
