// A recursive-descent evaluator of one arithmetic expression text at a time, with named
// double variables, constants, functions and an assignment form. Every call answers with
// a text, the result or the error with its column; one instance belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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
    // As parse, for a caller that needs only the variables the text sets and "Ans": no
    // answer text on success, which returns nullptr; an error returns parse's answer.
    const char* evaluate(std::string_view text);
    // Column (1-based) of the current token.
    int getColumn() const;

    // A step of a text's evaluation as evaluate replays it: a step code of exprsteps, its
    // operator or function, and the number it pushes or the name it reads.
    struct RecordedStep {
        double number;
        std::uint8_t code, argument;
        std::string_view name;
    };
    // Evaluates text as evaluate does and gives its steps and the name it assigns (empty:
    // none); false when the evaluation fails. The names stay valid until the next call.
    bool recordedSteps(std::string_view text, std::vector<RecordedStep>& steps,
                       std::string_view& target);
    // The value a binary step and a function step (other than the factorial) give.
    static double combineValues(int op, double left, double right);
    static double functionValue(std::uint8_t f, double x);

    // Longest expression text.
    static constexpr std::size_t kMaxLength = 255;

  private:
    // The tokens of a text as the scanner found them, by the position the scan starts at:
    // a text seen again (the same expressions for every cell) is not scanned again.
    struct ScannedToken {
        double number;      // value of a number token
        std::int16_t next;  // position after the token; -1: not scanned yet
        std::uint8_t start;
        std::int8_t kind;
        std::int8_t op;
    };
    // One step of a text's evaluation in the order the grammar evaluates it, recorded
    // while the text is parsed; a text parsed without error once is evaluated again from
    // its steps alone. Every step takes and gives values on a stack.
    struct Step {
        double number;           // the value a number or constant pushes
        std::uint8_t code;       // an operator id (the two topmost values) or a StepCode
        std::uint8_t argument;   // operator or function id
        std::uint8_t nameStart;  // a variable's name in the text
        std::uint8_t nameLength;
    };
    struct ScannedText {
        std::size_t length = 0;
        char text[kMaxLength + 1] = {};
        ScannedToken tokens[kMaxLength + 2];  // by the position the scan starts at
        // The steps of the last parse; evaluated without the grammar when it succeeded.
        bool evaluable = false;
        std::size_t stepCount = 0;
        Step steps[kMaxLength + 1];  // a step per character at most
        // The assigned name (length 0: none) and where the scan of the text ends.
        std::uint8_t targetStart = 0;
        std::uint8_t targetLength = 0;
        std::size_t endCursor = 0;
    };
    // The scan record of text, made (or an old one reused) when the text is new.
    ScannedText& scannedText(std::string_view text);

    // The next token: from the scan record when this position was scanned before.
    void getToken() {
        const ScannedToken& known = current_->tokens[cursor_];
        if (known.next < 0) return scanToken();
        tokenStart_ = known.start;
        tokenKind_ = known.kind;
        operator_ = known.op;
        number_ = known.number;
        cursor_ = static_cast<std::size_t>(known.next);
        tokenLength_ = cursor_ - tokenStart_;
    }
    void scanToken();
    void record(std::uint8_t code, std::uint8_t argument = 0, double number = 0) {
        current_->steps[current_->stepCount++] = {number, code, argument, 0, 0};
    }
    // The value of the current text from its steps; false where a step would fail (an
    // unknown variable, a factorial of a non-integer), which the grammar then reports.
    bool evaluateSteps(const ScannedText& text, double& value) const;
    // The answer "Ans = %g" of result_, with "Ans" set to it.
    const char* run(std::string_view text, bool answerText);
    void answerResult(bool answerText);
    [[noreturn, gnu::noinline]] void unknownToken();
    double parseAssignment();
    double parseBitwise();
    double parseBinary(int minLevel);
    double parseFactorial();
    double parseUnary();
    double parseArgument();
    double parseFunctionCall();
    double evaluateVariable();
    double evaluateFunction(std::string_view name, double argument);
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
    static constexpr std::size_t kScannedTexts = 8;
    std::vector<ScannedText> scanned_;
    std::size_t nextReplaced_ = 0;
    ScannedText* current_ = nullptr;
};
