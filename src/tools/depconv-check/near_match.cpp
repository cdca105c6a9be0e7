#include "tools/depconv-check/near_match.hpp"

#include <string_view>

#include "tools/depconv-check/text.hpp"

namespace check {
namespace {

// The largest shift taken for a name that began a few columns late; more
// than this leaves too little of the label to call it the same.
constexpr int largest_shift = 3;

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string without_blanks(const run::label& text, bool fold_case) {
    std::string out;
    for (const char c : text)
        if (c != ' ') out.push_back(fold_case ? folded(c) : c);
    return out;
}

bool equal_folded(const run::label& a, const run::label& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (folded(a[i]) != folded(b[i])) return false;
    return true;
}

std::string_view part(const run::label& text, std::size_t first, std::size_t length) {
    return std::string_view(text.data(), text.size()).substr(first, length);
}

}  // namespace

std::optional<near_relation> relation_between(const run::label& wanted, const run::label& found) {
    using kind = near_relation::kind;
    if (wanted == found) return std::nullopt;
    if (equal_folded(wanted, found)) return near_relation{kind::letter_case};
    if (without_blanks(wanted, false) == without_blanks(found, false)) return near_relation{kind::blank_positions};
    if (without_blanks(wanted, true) == without_blanks(found, true)) return near_relation{kind::letter_case_and_blanks};

    // A name record with more leading blanks than one: the name is cut at
    // column 7, so found holds blanks and then the start of wanted. The cut
    // characters are not all blank, or the blank rule above would hold.
    const std::size_t size = wanted.size();
    for (int shift = 1; shift <= largest_shift; ++shift) {
        const auto n = static_cast<std::size_t>(shift);
        if (part(found, 0, n).find_first_not_of(' ') == std::string_view::npos &&
            part(found, n, size - n) == part(wanted, 0, size - n))
            return near_relation{kind::starts_late, shift};
    }
    // A name record without its leading blank: column 1 is skipped, so found
    // lacks the first character of wanted and ends with what followed it.
    if (part(found, 0, size - 1) == part(wanted, 1, size - 1)) return near_relation{kind::starts_early};
    return std::nullopt;
}

std::string describe(const near_relation& relation) {
    using kind = near_relation::kind;
    switch (relation.type) {
        case kind::letter_case: return "differs only in letter case";
        case kind::blank_positions: return "differs only in where its blanks stand";
        case kind::letter_case_and_blanks: return "differs in letter case and in where its blanks stand";
        case kind::starts_late:
            return relation.columns == 1
                       ? "is the label begun one column late, its last character cut off"
                       : "is the label begun " + std::to_string(relation.columns) + " columns late, its last " +
                             std::to_string(relation.columns) + " characters cut off";
        case kind::starts_early: return "is the label begun in column 1, which is skipped: its first character is lost";
    }
    return {};
}

std::vector<std::string> near_matches(const run::label& wanted, const std::vector<run::label>& candidates,
                                      const std::string& what) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (auto relation = relation_between(wanted, candidates[i]))
            lines.push_back(what + " " + decimal(static_cast<std::int64_t>(i + 1)) + " " + quoted(candidates[i]) + " " +
                            describe(*relation));
    return lines;
}

}  // namespace check
