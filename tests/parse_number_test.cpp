// Numbers of the command line and of values files: a number in full, with white space around
// it, in any form strtod reads; anything else is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/numbers.h"

TEST(ParseNumberInFullTest, AcceptedForms)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"0.05", 0.05},        {" \t0.05\n ", 0.05},   {"+1e-5", 1e-5},     {"-2.5E+3", -2500.0},
        {"007", 7.0},          {".5", 0.5},            {"5.", 5.0},         {"0x1p-2", 0.25},
        {"inf", inf},          {"-Infinity", -inf},    {"1e400", inf},      {"2.0000001", 2.0000001},
        {"-0", -0.0},          {"4.9e-324", 4.9e-324},
    };
    for (const Case& c : cases) {
        double value = 99.0;
        EXPECT_TRUE(parse_number_in_full(c.text, &value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.text;
    }
    double value = 0.0;
    EXPECT_TRUE(parse_number_in_full(" nan ", &value));
    EXPECT_TRUE(std::isnan(value));
}

TEST(ParseNumberInFullTest, RefusedTexts)
{
    // Empty, no number, a number in part, two numbers, a decimal comma, a unit.
    const char* const texts[] = {"", " ", "\n", "abc", "-", "e5", "0x", "1e", "0.05abc", "1e-5+1e-6",
                                 "0.1 0.2", "0,05", "5%", "- 1", "1_000", "0.05\v x"};
    for (const char* text : texts) {
        double value;
        EXPECT_FALSE(parse_number_in_full(text, &value)) << '"' << text << '"';
    }
}
