// The hashed level search gives what a walk over the blocks gives: the first
// block carrying the label, or 0.
#include "run/level_search.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

run::label make_label(const char (&text)[7]) {
    run::label l;
    for (int i = 0; i < 6; ++i) l[static_cast<std::size_t>(i)] = text[i];
    return l;
}

std::int32_t walk(const run::run_tables& tables, const run::label& l) {
    for (std::int32_t level = 1; level <= tables.NLEV; ++level)
        if (tables.TERM.get(level) == l) return level;
    return 0;
}

TEST(LevelSearch, FirstBlockOfEachName) {
    auto tables = std::make_unique<run::run_tables>();
    const char* names[] = {"3s2 1S", "3s3p3P", "3s2 1S", "      ", "3s3p3P", "4s  3S"};
    tables->NLEV = 6;
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 6; ++c) tables->TERM.at(i + 1)[static_cast<std::size_t>(c)] = names[i][c];
    const run::level_search search(*tables);
    EXPECT_EQ(search.first_match(make_label("3s2 1S")), 1);
    EXPECT_EQ(search.first_match(make_label("3s3p3P")), 2);
    EXPECT_EQ(search.first_match(make_label("      ")), 4);
    EXPECT_EQ(search.first_match(make_label("4s  3S")), 6);
    EXPECT_EQ(search.first_match(make_label("4s  3s")), 0);
    EXPECT_EQ(search.first_match(make_label("3s2 1 ")), 0);
}

TEST(LevelSearch, NoBlocksMatchNothing) {
    auto tables = std::make_unique<run::run_tables>();
    const run::level_search search(*tables);
    EXPECT_EQ(search.first_match(make_label("      ")), 0);
}

// Random tables from a small alphabet (many repeats, many shared probe
// chains), up to the full capacity and with blocks beyond NLEV that must not
// count, against the walk for present and absent labels.
TEST(LevelSearch, AgreesWithTheWalk) {
    std::mt19937 random(20261220);
    const char alphabet[] = " ab1";
    for (int round = 0; round < 300; ++round) {
        auto tables = std::make_unique<run::run_tables>();
        std::uniform_int_distribution<int> count(0, run::level_capacity);
        std::uniform_int_distribution<int> letter(0, 3);
        std::uniform_int_distribution<int> varied(1, 6);
        const int positions = varied(random);  // only the first few characters vary
        tables->NLEV = count(random);
        auto random_label = [&] {
            run::label l;
            l.fill('x');
            for (int c = 0; c < positions; ++c) l[static_cast<std::size_t>(c)] = alphabet[letter(random)];
            return l;
        };
        for (int level = 1; level <= run::level_capacity; ++level) tables->TERM.at(level) = random_label();
        const run::level_search search(*tables);
        for (int probe = 0; probe < 200; ++probe) {
            const run::label l = random_label();
            ASSERT_EQ(search.first_match(l), walk(*tables, l)) << "round " << round;
        }
        for (int level = 1; level <= tables->NLEV; ++level)
            ASSERT_EQ(search.first_match(tables->TERM.get(level)), walk(*tables, tables->TERM.get(level)));
    }
}

}  // namespace
