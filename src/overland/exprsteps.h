// The operator ids, step codes and function ids of the expression parser's recorded steps,
// shared by the parser and the compiled programs of its texts.
#pragma once

#include <cstdint>

namespace exprsteps {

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

// What a recorded step does: the operator ids combine the two topmost values, the rest
// push a value or change the topmost one.
enum StepCode : std::uint8_t {
    kPushNumber = kPower + 1,
    kPushVariable,
    kNegate,
    kFactorialOperator,
    kFunction,
};

enum Function : std::uint8_t {
    kAbs,
    kExp,
    kSign,
    kSqrt,
    kLog,
    kLog10,
    kSin,
    kCos,
    kTan,
    kAsin,
    kAcos,
    kAtan,
    kFactorialFunction,
    kNoFunction,
};

}  // namespace exprsteps
