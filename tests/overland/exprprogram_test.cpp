// The compiled expression lists: every variable of every cell bit for bit as the parser
// leaves it when it evaluates the texts cell by cell, and the lists it leaves to the parser.
#include "overland/exprprogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "overland/exprparser.h"
#include "overland/variablelist.h"

namespace {

std::uint64_t bitsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

const std::vector<std::string> kInputs = {"A", "B", "Long_Input_Name"};

// Cells side by side with equal and unequal inputs: neighbours that differ only in the sign
// of a zero, in a NaN or in one exponent, as a shared library call must tell them apart.
std::vector<std::vector<double>> cells() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {{2, 3, 0.5},    {2, 3, 0.5},   {2, 3, 0.25}, {0.0, -1, 4}, {-0.0, -1, 4},
            {-0.0, -1, 4},  {nan, 2, 1},   {nan, 2, 1},  {inf, -3, 0}, {-8, 1.0 / 3, -2},
            {1e300, 7, 10}, {-2.5, 0, -7}, {100, 2, 2},  {100, 2, 2},  {3, 5, 1e-300}};
}

TEST(ExprProgram, EveryCellGetsWhatTheParserGivesIt) {
    const std::vector<std::vector<std::string>> lists = {
        {"Z = A^B", "W = 2 * Z - a", "V = (Z + W) / Long_Input_Name"},
        {"A ^ -1", "Ans + B", "x = Ans * Ans", "X ^ 0.5"},
        {"Z = EXP(-A * B) + LOG10(A) + LOG(B) + SQRT(A)",
         "W = SIN(A) + COS(B) + TAN(A) + ASIN(B) + ACOS(B) + ATAN(A) + ABS(B) + SIGN(A)"},
        {"Z = (A > 0) * (A < B) + (A >= B) - (A <= 1) + (A = B) + (A <> B)",
         "W = (A & 6) | (B << 2) + (A >> 1) + A % 3 + (A || B)"},
        {"Z = -A + -(B - EULER) * PI", "z = Z * long_input_name", "Z = z - 1"},
        {"Z = ((A + B) * (A - B) / (A * B + (A - (B - (A + 1)))))^2"},
        {"Z = 0.013 * (100*Long_Input_Name)^(-1.03) * A^0.7 * (B>0) * (B + (B<=0))^(-0.19)",
         "W = (B>0.05) * (B<76.2) * (11.89 + 8.73*LOG10(B + (B<=0.05))) + (B>=76.2)*28.33",
         "IINF = 12.2 * A^0.52 * (100*Long_Input_Name)^(-0.64)",
         "V = ((65 - IINF) * EXP(-Z*B) + IINF) * A / 60"},
    };
    const std::vector<std::vector<double>> inputs = cells();
    const int n = static_cast<int>(inputs.size());
    for (const std::vector<std::string>& texts : lists) {
        SCOPED_TRACE(texts[0]);
        exprprogram program;
        ASSERT_TRUE(program.compile(texts, kInputs));
        const size_t stride = static_cast<size_t>(n) + 3;
        std::vector<double> values(stride * static_cast<size_t>(program.slotCount()), -7);
        std::vector<double> stack(stride * static_cast<size_t>(program.stackDepth()));
        for (size_t i = 0; i < kInputs.size(); ++i)
            for (int j = 0; j < n; ++j)
                values[static_cast<size_t>(program.slotOf(kInputs[i])) * stride +
                       static_cast<size_t>(j)] = inputs[static_cast<size_t>(j)][i];
        // In two parts, as a caller that changes nothing between them.
        program.run(0, 1, values.data(), stride, n, stack.data());
        program.run(1, texts.size(), values.data(), stride, n, stack.data());
        for (int j = 0; j < n; ++j) {
            SCOPED_TRACE(j);
            variablelist variables;
            exprparser parser(&variables);
            for (size_t i = 0; i < kInputs.size(); ++i)
                variables.set(kInputs[i], inputs[static_cast<size_t>(j)][i]);
            for (const std::string& text : texts) ASSERT_EQ(nullptr, parser.evaluate(text));
            ASSERT_EQ(program.slotCount(), variables.count());
            for (int s = 0; s < variables.count(); ++s) {
                double expected = 0;
                ASSERT_TRUE(variables.getByIndex(s, expected));
                const int slot = s;
                ASSERT_TRUE(program.setAfter(slot, texts.size()));
                const double got =
                    values[static_cast<size_t>(slot) * stride + static_cast<size_t>(j)];
                // Where two NaNs meet, which one an operation passes on is the compiler's
                // choice, so a NaN is only checked to be one.
                if (std::isnan(expected))
                    EXPECT_TRUE(std::isnan(got)) << "variable " << s;
                else
                    EXPECT_EQ(bitsOf(expected), bitsOf(got)) << "variable " << s;
            }
        }
    }
}

TEST(ExprProgram, VariablesAreSetFromTheTextThatAssignsThem) {
    exprprogram program;
    ASSERT_TRUE(program.compile({"Z = A", "W = Z + 1", "z = 2"}, kInputs));
    EXPECT_EQ(program.slotOf("Z"), program.slotOf("z"));
    EXPECT_EQ(program.slotOf("long_input_name"), program.slotOf("LONG_INPUT_NAME"));
    EXPECT_EQ(-1, program.slotOf("V"));
    EXPECT_FALSE(program.setAfter(program.slotOf("V"), 3));
    EXPECT_TRUE(program.setAfter(program.slotOf("A"), 0));
    EXPECT_FALSE(program.setAfter(program.slotOf("Z"), 0));
    EXPECT_TRUE(program.setAfter(program.slotOf("Z"), 1));
    EXPECT_FALSE(program.setAfter(program.slotOf("W"), 1));
    EXPECT_TRUE(program.setAfter(program.slotOf("Ans"), 1));
}

// What fails in the parser, or may fail for some cells only, stays with the parser.
TEST(ExprProgram, LeavesToTheParserWhatItCannotCompile) {
    const std::vector<std::vector<std::string>> lists = {
        {"Z = UNKNOWN * 2"},
        {"W = Z", "Z = 1"},
        {"Z = Z + 1"},
        {"Ans"},
        {"Z = A!"},
        {"Z = FACTORIAL(B)"},
        {"Z = (A + 1"},
        {""},
        {"Z = A", "V = NOFUNCTION(A)"},
        {std::string(300, 'A')},
    };
    for (const std::vector<std::string>& texts : lists) {
        SCOPED_TRACE(texts.back().substr(0, 40));
        exprprogram program;
        EXPECT_FALSE(program.compile(texts, kInputs));
    }
}

}  // namespace
