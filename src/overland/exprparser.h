// A recursive-descent evaluator of one arithmetic expression text at a time, with named
// double variables, constants, functions and an assignment form. Every call answers with
// a text, the result or the error with its column; one instance belongs to one thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "overland/variablelist.h"

class exprparser {
  public:
    // Without a list the parser keeps its own; a given list stays the caller's.
    explicit exprparser(variablelist* variables = nullptr);
    exprparser(const exprparser&) = delete;
    exprparser& operator=(const exprparser&) = delete;

    // Evaluates text; the answer ("Ans = %g" or "Error: %s (col %i)") stays valid until
    // the next call. A successful call sets the variable "Ans" to the result.
    const char* parse(std::string_view text);
    // Column (1-based) of the current token.
    int getColumn() const;

    // Longest expression text.
    static constexpr std::size_t kMaxLength = 255;

  private:
    void getToken();
    [[noreturn, gnu::noinline]] void unknownToken();
    double parseAssignment();
    double parseBitwise();
    double parseBinary(int minLevel);
    double parseFactorial();
    double parseUnary();
    double parseArgument();
    double parseFunctionCall();
    double evaluateVariable() const;
    double evaluateFunction(std::string_view name, double argument) const;
    std::string_view token() const { return {expression_ + tokenStart_, tokenLength_}; }
    // Appends text to the answer at length, as far as the answer holds.
    void append(std::size_t& length, std::string_view text);

    char expression_[kMaxLength + 1] = {};
    std::size_t length_ = 0;
    std::size_t cursor_ = 0;
    // The current token is a part of the expression, so long numbers and names stay whole.
    std::size_t tokenStart_ = 0;
    std::size_t tokenLength_ = 0;
    int tokenKind_ = -1;  // -1 none, 0 delimiter, 1 number, 2 variable, 3 function, 4 unknown
    int operator_ = -1;   // operator id of a delimiter token
    double number_ = 0;   // value of a number token
    double result_ = 0;
    char answer_[255] = {};
    variablelist ownVariables_;
    variablelist* variables_;
};
