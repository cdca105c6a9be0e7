// The hashed label index gives what a walk over the table gives: the first
// or the last entry carrying the label, or 0.
#include "run/label_index.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

using run::label_index;

// Copies exactly six characters and no terminator, so `text` must hold at least six; shorter names
// are padded with blanks by the caller, as in "4s  3S".
run::label make_label(const char* text) {
    run::label l;
    for (std::size_t i = 0; i < 6; ++i) l[i] = text[i];
    return l;
}

// The reference answer by plain scan over entries 1 to `count`. Keeping the first stops at the
// first match; otherwise later matches overwrite `found`, so a label at 1 and 3 gives 1 or 3. A
// count of zero or less skips the loop and gives 0.
std::int32_t walk(const run::table<run::label, run::level_capacity>& names, std::int32_t count, const run::label& l,
                  label_index::keep which) {
    std::int32_t found = 0;
    for (std::int32_t i = 1; i <= count; ++i)
        if (names.get(i) == l) {
            found = i;
            if (which == label_index::keep::first) break;
        }
    return found;
}

TEST(LabelIndex, FirstAndLastEntryOfEachName) {
    auto tables = std::make_unique<run::run_tables>();
    const char* names[] = {"3s2 1S", "3s3p3P", "3s2 1S", "      ", "3s3p3P", "4s  3S"};
    for (int i = 0; i < 6; ++i) tables->TERM.at(i + 1) = make_label(names[i]);
    const label_index first(tables->TERM, 6, label_index::keep::first);
    const label_index last(tables->TERM, 6, label_index::keep::last);
    // The blank label is an ordinary name here, found at 4. The last two rows miss by one
    // character each: a lower-case s, and a blank in place of the S.
    struct {
        const char* name;
        std::int32_t first, last;
    } cases[] = {{"3s2 1S", 1, 3}, {"3s3p3P", 2, 5}, {"      ", 4, 4},
                 {"4s  3S", 6, 6}, {"4s  3s", 0, 0}, {"3s2 1 ", 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(first.find(make_label(c.name)), c.first) << c.name;
        EXPECT_EQ(last.find(make_label(c.name)), c.last) << c.name;
    }
}

TEST(LabelIndex, EntriesBeyondTheCountDoNotCount) {
    auto tables = std::make_unique<run::run_tables>();
    tables->TERM.at(1) = make_label("aaaaaa");
    tables->TERM.at(2) = make_label("bbbbbb");
    // Entry 1 does hold "aaaaaa", so a hit here would mean the index read past a zero or negative
    // count.
    for (const std::int32_t count : {0, -5}) {
        const label_index none(tables->TERM, count, label_index::keep::last);
        EXPECT_EQ(none.find(make_label("aaaaaa")), 0);
        EXPECT_EQ(none.find(make_label("      ")), 0);
    }
    const label_index one(tables->TERM, 1, label_index::keep::last);
    EXPECT_EQ(one.find(make_label("aaaaaa")), 1);
    EXPECT_EQ(one.find(make_label("bbbbbb")), 0);
}

// Random tables from a small alphabet (many repeats, many shared probe
// chains), up to the full capacity, against the walk for present and absent
// labels, keeping the first and the last entry.
TEST(LabelIndex, AgreesWithTheWalk) {
    std::mt19937 random(20261220);
    const char alphabet[] = " ab1";
    for (int round = 0; round < 300; ++round) {
        auto tables = std::make_unique<run::run_tables>();
        std::uniform_int_distribution<int> count(0, run::level_capacity);
        std::uniform_int_distribution<int> letter(0, 3);
        std::uniform_int_distribution<int> varied(1, 6);
        // With 1 varying position there are only 4 distinct labels, so long tables are full of
        // repeats; with 6 there are 4^6 = 4096.
        const int positions = varied(random);  // only the first few characters vary
        const std::int32_t entries = count(random);
        auto random_label = [&] {
            run::label l;
            l.fill('x');
            for (int c = 0; c < positions; ++c) l[static_cast<std::size_t>(c)] = alphabet[letter(random)];
            return l;
        };
        // Filled to capacity, not just to `entries`, so that labels beyond the count are there to
        // be found by mistake.
        for (int i = 1; i <= run::level_capacity; ++i) tables->LABEL.at(i) = random_label();
        for (const auto which : {label_index::keep::first, label_index::keep::last}) {
            const label_index index(tables->LABEL, entries, which);
            for (int probe = 0; probe < 200; ++probe) {
                const run::label l = random_label();
                ASSERT_EQ(index.find(l), walk(tables->LABEL, entries, l, which)) << "round " << round;
            }
            // Every counted label is looked up, so hits are certain to be tested. With repeats the
            // answer need not be `i`, hence the comparison with the walk.
            for (int i = 1; i <= entries; ++i)
                ASSERT_EQ(index.find(tables->LABEL.get(i)), walk(tables->LABEL, entries, tables->LABEL.get(i), which));
        }
    }
}

}  // namespace
