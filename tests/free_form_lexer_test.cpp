// The free-form lexer's tokens: where a value field ends, what kind it is,
// and, for a plain decimal, the parts the reader's one-step conversion and
// the remembered record layouts take from it. Each text is lexed at the
// start of a record with a terminator after it, so that the end shows
// where the field stopped.
#include <gtest/gtest.h>

#include <string>

#include "recio/free_form/free_form_lexer.hpp"

namespace {

using recio::free_form::lex_value_field;
using recio::free_form::token_kind;

struct lexer_case {
    const char* text;  // the record, the field at its start
    token_kind kind;
    std::size_t end = 0;  // for a token that is not invalid
    bool plain = false;
    int integer_digits = 0;  // for a plain one: its parts
    int fraction_digits = 0;
    bool negative = false;
    int exponent_digit_count = 0;  // 0: none
    char exponent_sign = 0;        // 0: none
};

constexpr token_kind number = token_kind::number;
constexpr token_kind word = token_kind::word;
constexpr token_kind repeat = token_kind::repeat;
constexpr token_kind invalid = token_kind::invalid;

TEST(FreeFormLexer, TokensAndThePartsOfPlainDecimals) {
    const lexer_case cases[] = {
        {"0.40067E+06 x", number, 11, true, 1, 5, false, 2, '+'},
        {"0.452705", number, 8, true, 1, 6, false, 0, 0},
        {"-12,3", number, 3, true, 2, 0, true, 0, 0},
        {"+5/", number, 2, true, 1, 0, false, 0, 0},
        {"5.\t", number, 2, true, 1, 0, false, 0, 0},
        {"-.5E3 ", number, 5, true, 0, 1, true, 1, 0},
        {"1.0-5 ", number, 5, true, 1, 1, false, 1, '-'},
        {"2d-0010 ", number, 7, true, 1, 0, false, 4, '-'},
        // Numbers the general conversion decides: not plain.
        {"1E00010 ", number, 7, false},
        {"1-2-3 ", number, 5, false},
        {"1E5-3 ", number, 5, false},
        {"1E5.3 ", number, 5, false},
        {"1+2E3 ", number, 5, false},
        {"1E ", number, 2, false},
        {".-5 ", number, 3, false},
        {"1.5)", number, 3, false},
        // Words and repeat factors.
        {"NaN(1 2) 5", word, 8, false},
        {"-Infinity,", word, 9, false},
        {"inf(3)", word, 3, false},
        {"3*0.5", repeat, 2, false},
        {"-1* ", repeat, 3, false},
        // Breaches of the scanning rules.
        {"1..5", invalid},
        {"1E5E3", invalid},
        {"+-5", invalid},
        {"1E+ ", invalid},
        {". ", invalid},
        {"E5", invalid},
        {"*5", invalid},
        {")", invalid},
        {"1.5\r", invalid},
        {"1.5a", invalid},
        {"'1.0'", invalid},
        {"(1,2)", invalid},
        {".T", invalid},
        {", 5", invalid},
    };
    for (const lexer_case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string record = c.text;
        const auto token = lex_value_field(record, 0);
        ASSERT_EQ(token.kind, c.kind);
        EXPECT_FALSE(c.kind == invalid && token.plain);
        if (c.kind == invalid) continue;
        EXPECT_EQ(token.end, c.end);
        ASSERT_EQ(token.plain, c.plain);
        if (!c.plain) continue;
        const auto& shape = token.shape;
        const std::size_t significand = (record[0] == '+' || record[0] == '-') ? 1 : 0;
        EXPECT_EQ(shape.significand, record.data() + significand);
        EXPECT_EQ(shape.integer_digits, c.integer_digits);
        EXPECT_EQ(shape.fraction_digits, c.fraction_digits);
        EXPECT_EQ(shape.negative, c.negative);
        EXPECT_EQ(shape.exponent_digit_count, c.exponent_digit_count);
        if (c.exponent_digit_count > 0) {
            EXPECT_EQ(shape.exponent_digits, record.data() + c.end - static_cast<std::size_t>(c.exponent_digit_count));
        }
        if (c.exponent_sign == 0) {
            EXPECT_EQ(shape.exponent_sign, nullptr);
        } else {
            ASSERT_NE(shape.exponent_sign, nullptr);
            EXPECT_EQ(*shape.exponent_sign, c.exponent_sign);
            EXPECT_EQ(shape.exponent_negative, c.exponent_sign == '-');
        }
    }
}

}  // namespace
