// The expression parser: answers of the language's edge cases, the integer operators
// against the conversion rule worked out here, random expressions against python3, the
// error answers with their columns, "Ans" across calls, the length and nesting limits,
// the variable list, and random texts that must always get an answer.
#include "overland/exprparser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "overland/variablelist.h"
#include "support/testsupport.h"

// Allocations made while counting is on (this program's operator new).
bool countingAllocations = false;
long allocations = 0;

// Out of line, so that the compiler does not pair the free with the operator new below.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

void* operator new(std::size_t size) {
    if (countingAllocations) ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace {

struct Case {
    std::string text;
    std::string answer;
};

std::string ansG(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Ans = %g", value);
    return buffer;
}

std::string repeated(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// Each text on a fresh parser with its own variable list.
const std::vector<Case> kValueCases = {
    {"1+2*3", "Ans = 7"},
    {"2^3^2", "Ans = 64"},
    {"-2^2", "Ans = 4"},
    {"2^-1", "Ans = 0.5"},
    {"2*-3", "Ans = -6"},
    {"2--3", "Ans = 5"},
    {"7%3", "Ans = 1"},
    {"-7%3", "Ans = -1"},
    {"7.9%3", "Ans = 1"},
    {"7%0", "Ans = 0"},
    {"5||3", "Ans = 6"},
    {"6&3", "Ans = 2"},
    {"1<<3", "Ans = 8"},
    {"-8>>1", "Ans = -4"},
    {"1<<33", "Ans = 2"},
    {"3<>3", "Ans = 0"},
    {"1<2&3<4", "Ans = 1"},
    {"1+1=2", "Ans = 1"},
    {"3!", "Ans = 6"},
    {"3!!", "Ans = 720"},
    {"3! !", "Ans = 720"},
    {"0!", "Ans = 1"},
    {"-3!", "Ans = -3"},
    {"2^3!", "Ans = 64"},
    {"FACTORIAL(4)", "Ans = 24"},
    {"170!", "Ans = 7.25742e+306"},
    {"171!", "Ans = inf"},
    {"1e9!", "Ans = inf"},
    {"(0-2147483648)!", "Ans = -2.14748e+09"},
    {"1e3+1", "Ans = 1001"},
    {"2E-2", "Ans = 0.02"},
    {"1.2.3", "Ans = 1.2"},
    {".5", "Ans = 0.5"},
    {"1e", "Ans = 1"},
    {"1e999", "Ans = inf"},
    // A number of 38 characters stays one token.
    {"0.000000000000000000000000000000000001", "Ans = 1e-36"},
    {"PI", "Ans = 3.14159"},
    {"euler", "Ans = 2.71828"},
    {" 1 +\t2 ", "Ans = 3"},
    {"2*(3+4)", "Ans = 14"},
    {"Sin (0)", "Ans = 0"},
    {"-cos(0)", "Ans = -1"},
    {"SIGN(-2)+10*SIGN(3)+100*SIGN(0)", "Ans = 9"},
    {"1/0", "Ans = inf"},
    {"-1/0", "Ans = -inf"},
    {"x=4", "Ans = 4"},
};

TEST(ExprParser, AnswersEveryValueCase) {
    for (const Case& c : kValueCases) {
        exprparser parser;
        EXPECT_STREQ(parser.parse(c.text), c.answer.c_str()) << c.text;
    }
}

// Expected values of the integer operators: a double becomes a 32-bit integer by
// truncation inside [-2^31, 2^31) and -2^31 otherwise; results wrap to 32 bits.
std::int64_t integerRule(double v) {
    if (!(v >= -2147483648.0 && v < 2147483648.0)) return -2147483648LL;
    return static_cast<std::int64_t>(std::trunc(v));
}

double wrap32(std::int64_t v) {
    std::int64_t m = ((v % 4294967296LL) + 4294967296LL) % 4294967296LL;
    if (m >= 2147483648LL) m -= 4294967296LL;
    return static_cast<double>(m);
}

double expectedIntegerOperation(const std::string& op, double x, double y) {
    const std::int64_t a = integerRule(x), b = integerRule(y);
    const int shift = static_cast<int>(((b % 32) + 32) % 32);
    if (op == "&") return wrap32(a & b);
    if (op == "|") return wrap32(a | b);
    if (op == "||") return wrap32(a ^ b);
    if (op == "<<") return wrap32(a * (std::int64_t{1} << shift));
    if (op == ">>") return std::floor(static_cast<double>(a) / std::ldexp(1.0, shift));
    // "%": the sign of the left operand; by 0, and -2^31 by -1, it gives 0.
    if (b == 0) return 0;
    return wrap32(
        static_cast<std::int64_t>(std::fmod(static_cast<double>(a), static_cast<double>(b)) + 0.0));
}

double expectedComparison(const std::string& op, double x, double y) {
    if (op == "=") return x == y;
    if (op == "<>") return !(x == y);
    if (op == "<") return x < y;
    if (op == ">") return x > y;
    if (op == "<=") return x <= y;
    return x >= y;
}

TEST(ExprParser, IntegerOperatorsAndComparisonsFollowTheConversionRule) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> operands = {
        7,          -7,          7.9,         -7.9,         3,   -3,   0,     0.5,    -0.5,
        1,          -1,          31,          32,           33,  -33,  1e300, -1e300, 2147483647,
        2147483648, -2147483648, -2147483649, 2147483647.5, inf, -inf, nan};
    variablelist variables;
    exprparser parser(&variables);
    // Each text twice: parsed, then evaluated from the first parse's record.
    for (double x : operands) {
        for (double y : operands) {
            variables.set("X", x);
            variables.set("y", y);
            for (const char* op : {"&", "|", "<<", ">>", "%", "||"})
                for (int again = 0; again < 2; ++again)
                    EXPECT_EQ(parser.parse(std::string("x") + op + "Y"),
                              ansG(expectedIntegerOperation(op, x, y)))
                        << x << op << y;
            // In parentheses "=" compares; at the start of the text it would assign.
            for (const char* op : {"=", "<>", "<", ">", "<=", ">="})
                for (int again = 0; again < 2; ++again)
                    EXPECT_EQ(parser.parse(std::string("(x") + op + "Y)"),
                              ansG(expectedComparison(op, x, y)))
                        << x << op << y;
        }
    }
}

const char* kFactorialMessage = "Integer value expected in function factorial";

TEST(ExprParser, ErrorsAnswerWithMessageAndColumn) {
    const std::string tooLong = "1" + repeated("+1", 127) + "+";  // 256 characters
    ASSERT_EQ(tooLong.size(), 256u);
    const std::vector<Case> cases = {
        {"", "Error: Empty expression (col 1)"},
        {"   ", "Error: Empty expression (col 4)"},
        {"2+", "Error: Unexpected end of expression (col 3)"},
        {"SIN(", "Error: Unexpected end of expression (col 5)"},
        {"x=", "Error: Unexpected end of expression (col 3)"},
        {"(2+3", "Error: Parentesis ) missing (col 5)"},
        {"ABS(2", "Error: Parentesis ) missing (col 6)"},
        {"2 3", "Error: Unexpected part: 3 (col 3)"},
        {"2 y", "Error: Unexpected part: y (col 3)"},
        {"2$3", "Error: Syntax error in part: $3 (col 2)"},
        {"foo(2)", "Error: Unknown function foo (col 7)"},
        {"y+1", "Error: Unknown variable y (col 1)"},
        {"2*Yy", "Error: Unknown variable Yy (col 3)"},
        {"+3", "Error: Value expected (col 1)"},
        {"--2", "Error: Value expected (col 2)"},
        {"-+2", "Error: Value expected (col 2)"},
        {"2*)", "Error: Value expected (col 3)"},
        {"2==4", "Error: Unknown operator == (col 2)"},
        {"2**3", "Error: Unknown operator ** (col 2)"},
        {"2)", "Error: Unknown operator ) (col 2)"},
        // "!" and "+" are one run of operator characters, so one token.
        {"3!+1", "Error: Unknown operator !+ (col 2)"},
        {"2.5!", std::string("Error: ") + kFactorialMessage + " (col -1)"},
        {"2147483648!", std::string("Error: ") + kFactorialMessage + " (col -1)"},
        {"FACTORIAL(2.5)", std::string("Error: ") + kFactorialMessage + " (col 15)"},
        {"FACTORIAL(2.5) + 1", std::string("Error: ") + kFactorialMessage + " (col 16)"},
        {tooLong, "Error: Too long expression, maximum number of characters exceeded (col -1)"},
        // The message is cut to 255 characters and the answer to 254.
        {"1$" + std::string(250, 'x'), "Error: Syntax error in part: $" + std::string(224, 'x')},
    };
    for (const Case& c : cases) {
        exprparser parser;
        EXPECT_EQ(parser.parse(c.text), c.answer) << c.text;
    }
}

TEST(ExprParser, VariablesAndAnsLastAcrossCalls) {
    variablelist variables;
    {
        exprparser parser(&variables);
        const std::vector<Case> sequence = {
            {"x=4", "Ans = 4"},
            {"X*2", "Ans = 8"},
            {"x==4", "Error: Unknown operator == (col 2)"},
            {"pi=3", "Ans = 3"},
            {"PI", "Ans = 3.14159"},
            {"Pi+0", "Ans = 3.14159"},
            {"2", "Ans = 2"},
            {"y+1", "Error: Unknown variable y (col 1)"},
            {"Ans+1", "Ans = 3"},
            {"ans*ANS", "Ans = 9"},
            {"y = x + 1", "Ans = 5"},
            {"(z=1)", "Error: Unknown variable z (col 2)"},
            // Names compare on their first 30 characters.
            {"abcdefghijklmnopqrstuvwxyz0123_first=5", "Ans = 5"},
            {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123_second*2", "Ans = 10"},
        };
        for (const Case& c : sequence) EXPECT_EQ(parser.parse(c.text), c.answer) << c.text;
    }
    // The list stays the caller's, with every assignment and the last "Ans".
    double value = 0;
    EXPECT_TRUE(variables.get("X", value));
    EXPECT_EQ(value, 4);
    EXPECT_TRUE(variables.get("Y", value));
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(variables.get("ans", value));
    EXPECT_EQ(value, 10);
    EXPECT_TRUE(variables.get("PI", value));
    EXPECT_EQ(value, 3);
    EXPECT_FALSE(variables.exists("Z"));
}

// evaluate sets the variables and "Ans" as parse does, answers nothing on success and
// parse's error answer on failure, also for texts parsed again.
TEST(ExprParser, EvaluateSetsWhatParseSetsAndAnswersOnlyErrors) {
    const std::vector<std::string> texts = {"x = 4",   "x*2 + 1", "y = x^0.5", "y = x^0.5",
                                            "Ans*3",   "z + 1",   "x == 4",    "2*(3",
                                            "q = 7/2", "Ans - q", "q = 7/2"};
    variablelist parsed, evaluated;
    exprparser byParse(&parsed), byEvaluate(&evaluated);
    for (int round = 0; round < 2; ++round)
        for (const std::string& text : texts) {
            const std::string answer = byParse.parse(text);
            const char* error = byEvaluate.evaluate(text);
            if (answer.rfind("Ans = ", 0) == 0) {
                EXPECT_EQ(error, nullptr) << text;
            } else {
                ASSERT_NE(error, nullptr) << text;
                EXPECT_EQ(answer, error) << text;
            }
            ASSERT_EQ(evaluated.count(), parsed.count()) << text;
            for (const char* name : {"Ans", "x", "y", "q"}) {
                double a = -1, b = -2;
                EXPECT_EQ(parsed.get(name, a), evaluated.get(name, b)) << text << " " << name;
                EXPECT_EQ(a == -1 ? -2 : a, b) << text << " " << name;
            }
        }
}

// A text parsed again is evaluated from what its first parse recorded: the answers must
// stay those of a first parse, also when a variable changes, goes or makes a step fail.
TEST(ExprParser, TextsParsedAgainAnswerAsAtFirst) {
    for (const Case& c : kValueCases) {
        exprparser parser;
        for (int round = 0; round < 3; ++round)
            EXPECT_STREQ(parser.parse(c.text), c.answer.c_str()) << c.text << " round " << round;
    }

    variablelist variables;
    exprparser parser(&variables);
    const std::string factorialError = std::string("Error: ") + kFactorialMessage;
    struct Step {
        const char* x;  // the value x is set to, nullptr: x removed, "": left
        const char* text;
        std::string answer;
    };
    const std::vector<Step> steps = {
        {"3", "FACTORIAL(x) * 2", "Ans = 12"},
        {"", "FACTORIAL(x) * 2", "Ans = 12"},
        {"", "x! + 1", "Ans = 7"},
        {"", "x! + 1", "Ans = 7"},
        {"", "y = -x*2", "Ans = -6"},
        {"", "y = -x*2", "Ans = -6"},
        {"2.5", "FACTORIAL(x) * 2", factorialError + " (col 14)"},
        {"", "x! + 1", factorialError + " (col -1)"},
        {"", "y = -x*2", "Ans = -5"},
        {nullptr, "y = -x*2", "Error: Unknown variable x (col 6)"},
        {"", "y+1", "Ans = -4"},  // y kept the last value assigned
        {"4", "FACTORIAL(x) * 2", "Ans = 48"},
        {"", "x! + 1", "Ans = 25"},
        {"", "y = -x*2", "Ans = -8"},
        {"1", "1", "Ans = 1"},
        {"", "Ans*2", "Ans = 2"},
        {"", "Ans*2", "Ans = 4"},
        {"", "Ans*2", "Ans = 8"},
        {"", "PI*x", "Ans = 3.14159"},
        {"", "PI*x", "Ans = 3.14159"},
    };
    for (const Step& step : steps) {
        if (step.x == nullptr) {
            variables.remove("x");
        } else if (*step.x != '\0') {
            variables.set("X", std::atof(step.x));
        }
        EXPECT_EQ(parser.parse(step.text), step.answer) << step.text;
    }

    // More texts than the parser keeps, each parsed twice in turn: a text that takes
    // the place of another must not be evaluated from the other's record.
    variables.set("x", 1);
    for (int round = 0; round < 2; ++round)
        for (int n = 1; n <= 12; ++n) {
            const std::string text = "x*" + std::to_string(n) + "+" + std::to_string(round);
            for (int again = 0; again < 2; ++again)
                EXPECT_EQ(parser.parse(text), ansG(n + round)) << text;
        }
}

TEST(ExprParser, LongestTextAndDeepestNestingAreEvaluated) {
    const std::vector<Case> cases = {
        {repeated("(", 127) + "1" + repeated(")", 127), "Ans = 1"},
        {repeated("(", 128) + "1" + repeated(")", 128),
         "Error: Too long expression, maximum number of characters exceeded (col -1)"},
        {repeated("ABS(", 50) + "1.000" + repeated(")", 50), "Ans = 1"},
        {repeated("-(", 84) + "2" + repeated(")", 84) + "+1", "Ans = 3"},
        {"1" + repeated("+1", 127), "Ans = 128"},
    };
    for (const Case& c : cases) {
        ASSERT_LE(c.text.size(), 257u);
        exprparser parser;
        EXPECT_EQ(parser.parse(c.text), c.answer) << c.text.size() << " characters";
    }
    EXPECT_EQ(cases[0].text.size(), 255u);
    EXPECT_EQ(cases[2].text.size(), 255u);
}

TEST(ExprParser, ParsingAllocatesNothingOnceTheListHasGrown) {
    // Per cell as the silting-up method 3 uses it: the list emptied and refilled, then the
    // expressions parsed; only the first cell may grow the list.
    const char* const texts[] = {"W=(P>0.05)*(P<76.2)*(11.89+8.73*LOG10(P))", "X=B*K^C*(100*L)^D",
                                 "Z=3!*FACTORIAL(4)+PI", "V=((A-X)*EXP(-Z*Q)+X)*R/60", "y+1"};
    variablelist variables;
    exprparser parser(&variables);
    for (int cell = 0; cell < 3; ++cell) {
        countingAllocations = cell > 0;
        variables.clear();
        for (char name = 'A'; name <= 'R'; ++name)
            variables.set(std::string_view(&name, 1), 1.0 + (name - 'A') / 10.0);
        for (const char* text : texts) parser.parse(text);
    }
    countingAllocations = false;
    EXPECT_EQ(allocations, 0);
}

TEST(VariableList, NamesAreCaseBlindCutAndUnique) {
    variablelist v;
    EXPECT_TRUE(v.add("alpha", 1));
    EXPECT_TRUE(v.add("Beta", 2));
    EXPECT_TRUE(v.set("gamma", 3));
    EXPECT_TRUE(v.add("ALPHA", 10));  // replaces, does not append
    EXPECT_EQ(v.count(), 3);
    EXPECT_EQ(v.indexOf("Alpha"), 0);
    EXPECT_EQ(v.indexOf("delta"), -1);
    double value = -1;
    EXPECT_TRUE(v.get("alpha", value));
    EXPECT_EQ(value, 10);
    value = -1;
    EXPECT_FALSE(v.get("delta", value));
    EXPECT_EQ(value, -1);
    EXPECT_FALSE(v.getByIndex(3, value));
    EXPECT_FALSE(v.getByIndex(-1, value));
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(v.getByIndex(2, value));
    EXPECT_EQ(value, 3);

    // The last variable takes the place of a removed one.
    EXPECT_TRUE(v.remove("ALPHA"));
    EXPECT_FALSE(v.remove("alpha"));
    EXPECT_EQ(v.indexOf("gamma"), 0);
    EXPECT_EQ(v.indexOf("beta"), 1);

    const std::string name30 = "abcdefghijklmnopqrstuvwxyz0123";
    v.add(name30 + "4567", 7);
    EXPECT_TRUE(v.get(name30, value));
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(v.exists(name30 + "xyz"));
    EXPECT_FALSE(v.exists(name30.substr(0, 29)));

    v.clear();
    EXPECT_EQ(v.count(), 0);
    EXPECT_FALSE(v.exists("beta"));

    // One-letter names, removed from the end and from the front.
    for (const char* name : {"a", "B", "c", "_"}) v.add(name, name[0]);
    EXPECT_TRUE(v.remove("_"));
    EXPECT_FALSE(v.exists("_"));
    EXPECT_TRUE(v.remove("A"));
    EXPECT_FALSE(v.exists("a"));
    EXPECT_EQ(v.indexOf("C"), 0);
    EXPECT_EQ(v.indexOf("b"), 1);
    EXPECT_TRUE(v.get("c", value));
    EXPECT_EQ(value, 'c');
    v.add("a", 5);
    EXPECT_EQ(v.indexOf("A"), 2);
    v.clear();
    EXPECT_FALSE(v.exists("c"));
    EXPECT_FALSE(v.get("b", value));
}

// Random expressions of the language part python shares, as trees printed twice: with the
// fewest parentheses the parser's precedence needs ("^" left-associative, unary minus
// tighter than "^") and fully parenthesised for python.
class ExpressionGenerator {
  public:
    struct Text {
        std::string parser;
        std::string python;
        int precedence;  // 1 "+ -", 2 "* /", 3 "^", 4 unary minus, 5 operand
    };

    explicit ExpressionGenerator(unsigned seed) : rng_(seed) {}

    Text generate(int depth) {
        if (depth == 0 || pick(10) < 3) return leaf();
        const int kind = pick(10);
        if (kind == 0) {
            const Text c = generate(depth - 1);
            return {"-" + (c.precedence == 5 ? c.parser : "(" + c.parser + ")"),
                    "(-" + c.python + ")", 4};
        }
        if (kind < 3) {
            static const char* const names[][2] = {
                {"ABS", "abs"},        {"EXP", "math.exp"},     {"SQRT", "math.sqrt"},
                {"LOG", "math.log"},   {"LOG10", "math.log10"}, {"SIN", "math.sin"},
                {"COS", "math.cos"},   {"TAN", "math.tan"},     {"ASIN", "math.asin"},
                {"ACOS", "math.acos"}, {"ATAN", "math.atan"}};
            const auto& f = names[pick(11)];
            const Text c = generate(depth - 1);
            return {anyCase(f[0]) + "(" + c.parser + ")", std::string(f[1]) + "(" + c.python + ")",
                    5};
        }
        static const char* const ops[][3] = {
            {"+", "+", "1"}, {"-", "-", "1"}, {"*", "*", "2"}, {"/", "/", "2"}, {"^", "**", "3"}};
        const auto& op = ops[pick(5)];
        const int precedence = op[2][0] - '0';
        const Text l = generate(depth - 1);
        const Text r = generate(depth - 1);
        return {wrap(l, l.precedence < precedence) + op[0] + wrap(r, r.precedence <= precedence),
                "(" + l.python + op[1] + r.python + ")", precedence};
    }

    // Variables the expressions read, set alike for both sides.
    static constexpr const char* kVariables[] = {"A", "B", "C", "D", "E"};
    static constexpr double kValues[] = {0.5, 2, -3, 1.25, 7};

  private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string anyCase(std::string name) {
        for (char& c : name)
            if (pick(2) == 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return name;
    }

    static std::string wrap(const Text& t, bool parenthesise) {
        return parenthesise ? "(" + t.parser + ")" : t.parser;
    }

    Text leaf() {
        if (pick(2) == 0) {
            const std::string name = kVariables[pick(5)];
            return {anyCase(name), name, 5};
        }
        // The python text is a float literal, so python computes in doubles throughout.
        static const char* const numbers[][2] = {
            {"0", "0.0"},   {"1", "1.0"},       {"2", "2.0"},        {"3", "3.0"},
            {"10", "10.0"}, {"0.5", "0.5"},     {"2.5", "2.5"},      {"1e2", "1e2"},
            {".25", ".25"}, {"0.125", "0.125"}, {"1.5E-1", "1.5E-1"}};
        const auto& n = numbers[pick(11)];
        return {n[0], n[1], 5};
    }

    std::mt19937 rng_;
};

TEST(ExprParser, RandomExpressionsAgreeWithPython) {
    testsupport::TempDir dir;
    const std::string script = dir.file("evaluate.py");
    const std::string input = dir.file("expressions.txt");
    const std::string output = dir.file("values.txt");
    std::string setup = "import math, sys\nenv = {'math': math";
    for (int i = 0; i < 5; ++i)
        setup += std::string(", '") + ExpressionGenerator::kVariables[i] +
                 "': " + std::to_string(ExpressionGenerator::kValues[i]);
    testsupport::writeFile(script, setup + R"(}
for line in open(sys.argv[1]):
    try:
        v = eval(line, env)
        print('%g' % v if isinstance(v, float) else 'skip')
    except Exception:
        print('skip')
)");

    ExpressionGenerator generator(20261226);
    std::vector<std::string> texts;
    std::string lines;
    while (texts.size() < 3000) {
        const ExpressionGenerator::Text t = generator.generate(4);
        if (t.parser.size() > exprparser::kMaxLength) continue;
        texts.push_back(t.parser);
        lines += t.python + "\n";
    }
    testsupport::writeFile(input, lines);
    const std::string command = "python3 " + script + " " + input + " > " + output;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    variablelist variables;
    exprparser parser(&variables);
    std::ifstream values(output);
    std::string python;
    int compared = 0;
    for (const std::string& text : texts) {
        ASSERT_TRUE(std::getline(values, python)) << "python gave fewer values";
        variables.clear();
        for (int i = 0; i < 5; ++i)
            variables.add(ExpressionGenerator::kVariables[i], ExpressionGenerator::kValues[i]);
        std::string answer = parser.parse(text);
        // Parsed again, from what the first parse recorded.
        EXPECT_EQ(parser.parse(text), answer) << text;
        if (python == "skip") continue;  // python raised where doubles go on (0 division, domain)
        if (answer == "Ans = -nan") answer = "Ans = nan";
        EXPECT_EQ(answer, "Ans = " + python) << text;
        ++compared;
    }
    // Most texts stay in the domains python accepts; a broken generator would compare none.
    EXPECT_GT(compared, 1000);
}

TEST(ExprParser, EveryTextGetsAnAnswer) {
    std::vector<std::string> texts;
    for (const Case& c : kValueCases)
        for (std::size_t n = 0; n <= c.text.size(); ++n) texts.push_back(c.text.substr(0, n));
    std::mt19937 rng(7);
    const std::string alphabet = "0123456789.eE+-*/%^!&|<>=() \tABxyz_PI$";
    for (int i = 0; i < 40000; ++i) {
        const int length = std::uniform_int_distribution<int>(0, 300)(rng);
        std::string s(static_cast<std::size_t>(length), ' ');
        for (char& c : s)
            c = i % 2 == 0 ? static_cast<char>(rng() & 0xff) : alphabet[rng() % alphabet.size()];
        texts.push_back(s);
    }
    exprparser parser;
    EXPECT_STREQ(parser.parse(std::string_view()), "Error: Empty expression (col 1)");
    for (const std::string& text : texts) {
        const std::string answer = parser.parse(text);
        ASSERT_TRUE(answer.rfind("Ans = ", 0) == 0 || answer.rfind("Error: ", 0) == 0) << text;
        ASSERT_LE(answer.size(), 254u);
    }
}

}  // namespace
