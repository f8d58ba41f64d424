// The expression parser: scanner, grammar levels, names and functions.
#include "overland/exprparser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/gridtext.h"
#include "overland/error.h"
#include "overland/factorial.h"
#include "overland/sign.h"

namespace {

bool isWhiteChar(char c) { return c == ' ' || c == '\t'; }
bool isOperatorChar(char c) { return c != '\0' && std::strchr("&|<>=+/*%^!", c) != nullptr; }
bool isAlphaChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isDigitChar(char c) { return c >= '0' && c <= '9'; }
bool isDigitDotChar(char c) { return isDigitChar(c) || c == '.'; }

char upperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when name in upper case equals upper.
bool equalsUpper(std::string_view name, std::string_view upper) {
    if (name.size() != upper.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (upperChar(name[i]) != upper[i]) return false;
    return true;
}

// The operator id of a whole token, -1 for any other text.
int getOperatorId(std::string_view t) {
    if (t.size() == 1) {
        switch (t[0]) {
            case '&':
                return 0;
            case '|':
                return 1;
            case '=':
                return 4;
            case '<':
                return 6;
            case '>':
                return 7;
            case '+':
                return 10;
            case '-':
                return 11;
            case '*':
                return 12;
            case '/':
                return 13;
            case '%':
                return 14;
            case '^':
                return 16;
            case '!':
                return 17;
            default:
                return -1;
        }
    }
    if (t == "<<") return 2;
    if (t == ">>") return 3;
    if (t == "<>") return 5;
    if (t == "<=") return 8;
    if (t == ">=") return 9;
    if (t == "||") return 15;
    return -1;
}

enum Operator {
    kAnd = 0,
    kOr = 1,
    kShiftLeft = 2,
    kShiftRight = 3,
    kEqual = 4,
    kNotEqual = 5,
    kLess = 6,
    kGreater = 7,
    kLessEqual = 8,
    kGreaterEqual = 9,
    kPlus = 10,
    kMinus = 11,
    kTimes = 12,
    kDivide = 13,
    kRemainder = 14,
    kExclusiveOr = 15,
    kPower = 16,
};

double integerResult(std::int32_t v) { return static_cast<double>(v); }

// Shifts work on the unsigned pattern, so a left shift into the sign bit is well defined.
std::int32_t shiftLeft(std::int32_t a, std::int32_t count) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << (count & 31));
}

std::int32_t remainder32(std::int32_t a, std::int32_t b) {
    if (b == 0 || (a == INT32_MIN && b == -1)) return 0;
    return a % b;
}

}  // namespace

exprparser::exprparser(variablelist* variables)
    : variables_(variables != nullptr ? variables : &ownVariables_) {}

int exprparser::getColumn() const { return static_cast<int>(cursor_ - tokenLength_) + 1; }

void exprparser::getToken() {
    tokenKind_ = -1;
    operator_ = -1;
    tokenLength_ = 0;
    while (cursor_ < length_ && isWhiteChar(expression_[cursor_])) ++cursor_;
    tokenStart_ = cursor_;
    if (cursor_ >= length_) {
        tokenKind_ = 0;
        return;
    }
    const char c = expression_[cursor_];
    if (c == '(' || c == ')' || c == '-') {
        ++cursor_;
        tokenKind_ = 0;
    } else if (isOperatorChar(c)) {
        while (cursor_ < length_ && isOperatorChar(expression_[cursor_])) ++cursor_;
        tokenKind_ = 0;
    } else if (isDigitDotChar(c)) {
        while (cursor_ < length_ && isDigitDotChar(expression_[cursor_])) ++cursor_;
        if (cursor_ < length_ && (expression_[cursor_] == 'E' || expression_[cursor_] == 'e')) {
            ++cursor_;
            if (cursor_ < length_ && (expression_[cursor_] == '+' || expression_[cursor_] == '-'))
                ++cursor_;
            while (cursor_ < length_ && isDigitChar(expression_[cursor_])) ++cursor_;
        }
        tokenKind_ = 1;
        const char* begin = expression_ + tokenStart_;
        if (gridtext::parseNumber(begin, expression_ + cursor_, number_) == nullptr) number_ = 0;
    } else if (isAlphaChar(c)) {
        while (cursor_ < length_ &&
               (isAlphaChar(expression_[cursor_]) || isDigitChar(expression_[cursor_])))
            ++cursor_;
        std::size_t next = cursor_;
        while (next < length_ && isWhiteChar(expression_[next])) ++next;
        tokenKind_ = next < length_ && expression_[next] == '(' ? 3 : 2;
    } else {
        cursor_ = length_;
        tokenLength_ = cursor_ - tokenStart_;
        tokenKind_ = 4;
        throw Error(getColumn(), 1, token());
    }
    tokenLength_ = cursor_ - tokenStart_;
    if (tokenKind_ == 0) operator_ = getOperatorId(token());
}

const char* exprparser::parse(std::string_view text) {
    try {
        if (text.size() > kMaxLength) throw Error(-1, 200);
        std::memcpy(expression_, text.data(), text.size());
        expression_[text.size()] = '\0';
        length_ = text.size();
        cursor_ = 0;
        result_ = 0;
        getToken();
        if (tokenKind_ == 0 && tokenLength_ == 0) throw Error(getColumn(), 4);
        const double value = parseAssignment();
        result_ = value;
        if (tokenKind_ != 0) throw Error(getColumn(), 5, token());
        if (tokenLength_ != 0) throw Error(getColumn(), 101, token());
        variables_->add("Ans", result_);
        char number[gridtext::kMaxNumberChars];
        const char* end = gridtext::formatG(number, result_);
        std::size_t length = 0;
        append(length, "Ans = ");
        append(length, {number, static_cast<std::size_t>(end - number)});
        answer_[length] = '\0';
    } catch (const Error& e) {
        // "Error: %s (col %i)", cut to the answer's 254 characters.
        char column[16];
        const char* end = std::to_chars(column, column + sizeof column, e.column).ptr;
        std::size_t length = 0;
        append(length, "Error: ");
        append(length, e.message);
        append(length, " (col ");
        append(length, {column, static_cast<std::size_t>(end - column)});
        append(length, ")");
        answer_[length] = '\0';
    }
    return answer_;
}

void exprparser::append(std::size_t& length, std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof answer_ - 1 - length);
    std::memcpy(answer_ + length, text.data(), n);
    length += n;
}

double exprparser::parseAssignment() {
    if (tokenKind_ == 2) {
        const std::size_t nameStart = tokenStart_;
        const std::size_t nameLength = tokenLength_;
        const std::size_t afterName = cursor_;
        getToken();
        if (operator_ == kEqual) {
            getToken();
            const double value = parseBitwise();
            if (!variables_->add({expression_ + nameStart, nameLength}, value))
                throw Error(getColumn(), 300);
            return value;
        }
        cursor_ = afterName;
        tokenStart_ = nameStart;
        tokenLength_ = nameLength;
        tokenKind_ = 2;
        operator_ = -1;
    }
    return parseBitwise();
}

double exprparser::parseBitwise() {
    double left = parseComparison();
    for (;;) {
        const int op = operator_;
        if (op < kAnd || op > kShiftRight) return left;
        getToken();
        const std::int32_t a = toInteger32(left);
        const std::int32_t b = toInteger32(parseComparison());
        switch (op) {
            case kAnd:
                left = integerResult(a & b);
                break;
            case kOr:
                left = integerResult(a | b);
                break;
            case kShiftLeft:
                left = integerResult(shiftLeft(a, b));
                break;
            default:
                left = integerResult(a >> (b & 31));
                break;
        }
    }
}

double exprparser::parseComparison() {
    double left = parseAdditive();
    for (;;) {
        const int op = operator_;
        if (op < kEqual || op > kGreaterEqual) return left;
        getToken();
        const double right = parseAdditive();
        bool truth = false;
        switch (op) {
            case kEqual:
                truth = left == right;
                break;
            case kNotEqual:
                truth = !(left == right);
                break;
            case kLess:
                truth = left < right;
                break;
            case kGreater:
                truth = left > right;
                break;
            case kLessEqual:
                truth = left <= right;
                break;
            default:
                truth = left >= right;
                break;
        }
        left = truth ? 1.0 : 0.0;
    }
}

double exprparser::parseAdditive() {
    double left = parseMultiplicative();
    for (;;) {
        const int op = operator_;
        if (op != kPlus && op != kMinus) return left;
        getToken();
        const double right = parseMultiplicative();
        left = op == kPlus ? left + right : left - right;
    }
}

double exprparser::parseMultiplicative() {
    double left = parsePower();
    for (;;) {
        const int op = operator_;
        if (op < kTimes || op > kExclusiveOr) return left;
        getToken();
        const double right = parsePower();
        switch (op) {
            case kTimes:
                left = left * right;
                break;
            case kDivide:
                left = left / right;
                break;
            case kRemainder:
                left = integerResult(remainder32(toInteger32(left), toInteger32(right)));
                break;
            default:
                left = integerResult(toInteger32(left) ^ toInteger32(right));
                break;
        }
    }
}

double exprparser::parsePower() {
    double left = parseFactorial();
    while (operator_ == kPower) {
        getToken();
        left = std::pow(left, parseFactorial());
    }
    return left;
}

double exprparser::parseFactorial() {
    double value = parseUnary();
    // The scanner joins "!!" into one token; each of its "!" applies once.
    for (;;) {
        if (tokenKind_ != 0 || tokenLength_ == 0) return value;
        const std::string_view t = token();
        if (t.find_first_not_of('!') != std::string_view::npos) return value;
        for (std::size_t i = 0; i < t.size(); ++i) value = factorial(value);
        getToken();
    }
}

double exprparser::parseUnary() {
    if (tokenKind_ == 0 && operator_ == kMinus) {
        getToken();
        if (tokenKind_ == 3) return -parseFunctionCall();
        return -parseArgument();
    }
    if (tokenKind_ == 3) return parseFunctionCall();
    return parseArgument();
}

double exprparser::parseArgument() {
    if (tokenKind_ == 0 && tokenLength_ == 1 && expression_[tokenStart_] == '(') {
        getToken();
        const double value = parseBitwise();
        if (!(tokenKind_ == 0 && tokenLength_ == 1 && expression_[tokenStart_] == ')'))
            throw Error(getColumn(), 3);
        getToken();
        return value;
    }
    if (tokenKind_ == 1) {
        const double value = number_;
        getToken();
        return value;
    }
    if (tokenKind_ == 2) {
        const double value = evaluateVariable();
        getToken();
        return value;
    }
    throw Error(getColumn(), tokenLength_ == 0 ? 6 : 7);
}

double exprparser::parseFunctionCall() {
    const std::string_view name = token();
    getToken();
    const double argument = parseArgument();
    return evaluateFunction(name, argument);
}

double exprparser::evaluateVariable() const {
    const std::string_view name = token();
    if (equalsUpper(name, "EULER")) return 2.718281828459045;
    if (equalsUpper(name, "PI")) return 3.141592653589793;
    double value = 0;
    if (!variables_->get(name, value)) throw Error(getColumn(), 103, name);
    return value;
}

double exprparser::evaluateFunction(std::string_view name, double x) const {
    char upper[12];
    if (name.size() < sizeof upper) {
        for (std::size_t i = 0; i < name.size(); ++i) upper[i] = upperChar(name[i]);
        const std::string_view u(upper, name.size());
        if (u == "ABS") return std::fabs(x);
        if (u == "EXP") return std::exp(x);
        if (u == "SIGN") return sign(x);
        if (u == "SQRT") return std::sqrt(x);
        if (u == "LOG") return std::log(x);
        if (u == "LOG10") return std::log10(x);
        if (u == "SIN") return std::sin(x);
        if (u == "COS") return std::cos(x);
        if (u == "TAN") return std::tan(x);
        if (u == "ASIN") return std::asin(x);
        if (u == "ACOS") return std::acos(x);
        if (u == "ATAN") return std::atan(x);
        if (u == "FACTORIAL") {
            try {
                return factorial(x);
            } catch (Error& e) {
                e.column = getColumn();
                throw;
            }
        }
    }
    throw Error(getColumn(), 102, name);
}
