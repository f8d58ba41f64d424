// The expression parser: scanner, grammar levels, names and functions.
#include "overland/exprparser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/gridtext.h"
#include "overland/error.h"
#include "overland/exprsteps.h"
#include "overland/factorial.h"
#include "overland/sign.h"

namespace {

using namespace exprsteps;

// Character classes of the scanner, one table lookup each (blanks and tabs by comparison,
// which is quicker for the class the scanner tests first).
enum CharClass : unsigned char { kOperator = 1, kAlpha = 2, kDigit = 4, kDot = 8 };

// Computes the value of an expression text while parsing it by recursive descent, and records the
// same computation as postfix steps. run looks the text up among the scanned ones: a text that
// parsed before is replayed from its steps on a small stack, any other goes through the scanner
// and the grammar methods. These share the current token (cursor_, tokenStart_, tokenLength_,
// tokenKind_, operator_, number_), and a grammar method returns with the first token it did not
// use as the current one. Failures travel as thrown Error objects to run, which turns them into
// the answer text.
constexpr std::array<unsigned char, 256> makeCharClasses() {
    std::array<unsigned char, 256> classes{};
    for (const char c : std::string_view("&|<>=+/*%^!"))
        classes[static_cast<unsigned char>(c)] = kOperator;
    for (char c = 'A'; c <= 'Z'; ++c) classes[static_cast<unsigned char>(c)] = kAlpha;
    for (char c = 'a'; c <= 'z'; ++c) classes[static_cast<unsigned char>(c)] = kAlpha;
    classes['_'] = kAlpha;
    for (char c = '0'; c <= '9'; ++c) classes[static_cast<unsigned char>(c)] = kDigit;
    classes['.'] = kDot;
    return classes;
}

constexpr std::array<unsigned char, 256> kCharClasses = makeCharClasses();

// What a token that starts with a character is (a zero byte is the end or unknown).
enum Start : unsigned char {
    kStartOther = 0,
    kStartWhite,
    kStartSingle,  // "(", ")" and "-" stand alone
    kStartOperator,
    kStartNumber,
    kStartName,
};

constexpr std::array<unsigned char, 256> makeStarts() {
    std::array<unsigned char, 256> starts{};
    for (std::size_t c = 0; c < 256; ++c) {
        const unsigned char k = kCharClasses[c];
        starts[c] = (k & kOperator)         ? kStartOperator
                    : (k & (kDigit | kDot)) ? kStartNumber
                    : (k & kAlpha)          ? kStartName
                                            : kStartOther;
    }
    starts[' '] = starts['\t'] = kStartWhite;
    // The minus has no operator class, so it never joins a run of operator characters: "2*-3"
    // scans as "*" and "-", while "2*+3" yields the single token "*+", which has no id.
    starts['('] = starts[')'] = starts['-'] = kStartSingle;
    return starts;
}

constexpr std::array<unsigned char, 256> kStartOf = makeStarts();

bool hasClass(char c, unsigned mask) {
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed; they
    // have no class.
    return (kCharClasses[static_cast<unsigned char>(c)] & mask) != 0;
}
bool isWhiteChar(char c) { return c == ' ' || c == '\t'; }
bool isOperatorChar(char c) { return hasClass(c, kOperator); }
bool isDigitChar(char c) { return hasClass(c, kDigit); }
bool isDigitDotChar(char c) { return hasClass(c, kDigit | kDot); }
// Digits count inside a name, as in LOG10, but makeStarts sends a token that begins with a digit
// to the number branch.
bool isNameChar(char c) { return hasClass(c, kAlpha | kDigit); }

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
    // The ids rise from the loosest to the tightest binary operators. levelOf and combine read
    // them under the exprsteps names, so the numbers here and those names must agree.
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
    // Two-character operators arrive as one token because the scanner takes the whole run. Longer
    // runs have no id and end up as an unknown operator.
    if (t.size() == 2) {
        switch (t[0]) {
            case '<':
                return t[1] == '<' ? 2 : t[1] == '>' ? 5 : t[1] == '=' ? 8 : -1;
            case '>':
                return t[1] == '>' ? 3 : t[1] == '=' ? 9 : -1;
            case '|':
                return t[1] == '|' ? 15 : -1;
            default:
                return -1;
        }
    }
    return -1;
}

constexpr int kBitwiseLevel = 1;

// The binary level of an operator id, 0 for none ("=" compares here; an assignment is
// recognised before the levels are entered).
int levelOf(int op) {
    // The range tests rest on the order of the ids. "||" is the exclusive or and ranks with the
    // multiplicative operators, so it binds tighter than "+".
    if (op < kAnd || op > kPower) return 0;
    if (op <= kShiftRight) return 1;
    if (op <= kGreaterEqual) return 2;
    if (op <= kMinus) return 3;
    if (op <= kExclusiveOr) return 4;
    return 5;
}

// The function of a name, kNoFunction for unknown names.
Function functionOf(std::string_view name) {
    char upper[12];
    // The longest known name has 9 letters, so names that would not fit the buffer can be refused
    // without a comparison.
    if (name.size() >= sizeof upper) return kNoFunction;
    for (std::size_t i = 0; i < name.size(); ++i) upper[i] = upperChar(name[i]);
    const std::string_view u(upper, name.size());
    static constexpr std::string_view kNames[] = {"ABS",   "EXP",  "SIGN",     "SQRT", "LOG",
                                                  "LOG10", "SIN",  "COS",      "TAN",  "ASIN",
                                                  "ACOS",  "ATAN", "FACTORIAL"};
    for (std::size_t f = 0; f < std::size(kNames); ++f)
        if (u == kNames[f]) return static_cast<Function>(f);
    return kNoFunction;
}

// The value of a function other than the factorial.
double applyFunction(std::uint8_t f, double x) {
    switch (f) {
        case kAbs:
            return std::fabs(x);
        case kExp:
            return std::exp(x);
        case kSign:
            return sign(x);
        case kSqrt:
            return std::sqrt(x);
        case kLog:
            return std::log(x);
        case kLog10:
            return std::log10(x);
        case kSin:
            return std::sin(x);
        case kCos:
            return std::cos(x);
        case kTan:
            return std::tan(x);
        case kAsin:
            return std::asin(x);
        case kAcos:
            return std::acos(x);
        // Any code not listed above ends here, so callers must handle the factorial themselves
        // before calling.
        default:
            return std::atan(x);
    }
}

double integerResult(std::int32_t v) { return static_cast<double>(v); }

// Shifts work on the unsigned pattern, so a left shift into the sign bit is well defined.
std::int32_t shiftLeft(std::int32_t a, std::int32_t count) {
    // The mask keeps the count within 0 to 31, outside which a 32-bit shift is undefined; a count
    // of 33 shifts by 1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << (count & 31));
}

std::int32_t remainder32(std::int32_t a, std::int32_t b) {
    // Both cases are undefined for the % operator: division by zero, and the overflow of INT32_MIN
    // / -1, whose remainder is mathematically 0.
    if (b == 0 || (a == INT32_MIN && b == -1)) return 0;
    return a % b;
}

const double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The longest leading part of a number token that reads as a decimal number, 0 when none
// does. Up to 15 digits with at most one dot and no exponent are one exact integer divided
// by an exact power of ten, so the one rounding of the division gives the correctly
// rounded value; every other token goes to the general reader.
double readNumber(const char* begin, const char* end) {
    std::uint64_t mantissa = 0;
    int digits = 0;
    int decimals = 0;
    bool dot = false;
    for (const char* p = begin; p < end; ++p) {
        if (*p == '.') {
            // A second dot ends the reading but not the token: "1.2.3" has mantissa 12 and one
            // decimal and gives 1.2.
            if (dot) break;
            dot = true;
        } else if (isDigitChar(*p) && digits < 15) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
            ++digits;
            decimals += dot;
        } else {
            // An exponent or a sixteenth digit leads here, and the general reader starts again
            // from the first character. A text it cannot read counts as 0.
            double value = 0;
            return gridtext::parseNumber(begin, end, value) != nullptr ? value : 0;
        }
    }
    if (digits == 0) return 0;
    return static_cast<double>(mantissa) / kPowersOfTen[decimals];
}

// The value of left op right; comparisons give 1 or 0, integer operators convert both
// operands by the 32-bit rule.
double combine(int op, double left, double right) {
    switch (op) {
        case kAnd:
            return integerResult(toInteger32(left) & toInteger32(right));
        case kOr:
            return integerResult(toInteger32(left) | toInteger32(right));
        case kShiftLeft:
            return integerResult(shiftLeft(toInteger32(left), toInteger32(right)));
        case kShiftRight:
            return integerResult(toInteger32(left) >> (toInteger32(right) & 31));
        case kEqual:
            return left == right ? 1.0 : 0.0;
        case kNotEqual:
            // Written as the opposite of equality, so a NaN operand makes "<>" true.
            return left == right ? 0.0 : 1.0;
        case kLess:
            return left < right ? 1.0 : 0.0;
        case kGreater:
            return left > right ? 1.0 : 0.0;
        case kLessEqual:
            return left <= right ? 1.0 : 0.0;
        case kGreaterEqual:
            return left >= right ? 1.0 : 0.0;
        case kPlus:
            return left + right;
        case kMinus:
            return left - right;
        case kTimes:
            return left * right;
        case kDivide:
            // A zero divisor raises no error; the floating-point result, infinity or NaN, is
            // carried on.
            return left / right;
        case kRemainder:
            return integerResult(remainder32(toInteger32(left), toInteger32(right)));
        case kExclusiveOr:
            return integerResult(toInteger32(left) ^ toInteger32(right));
        default:
            return std::pow(left, right);
    }
}

}  // namespace

exprparser::exprparser(variablelist* variables)
    : variables_(variables != nullptr ? variables : &ownVariables_) {}

// cursor_ stands just behind the current token, so this is the token's 1-based start: in "2+abc"
// the name ends at cursor 5 with length 3, which gives column 3.
int exprparser::getColumn() const { return static_cast<int>(cursor_ - tokenLength_) + 1; }

exprparser::ScannedText& exprparser::scannedText(std::string_view text) {
    for (ScannedText& s : scanned_)
        if (s.length == text.size() && std::memcmp(s.text, text.data(), text.size()) == 0) return s;
    ScannedText* s = nullptr;
    // The room for all entries is reserved before the first one is added, so the vector never
    // moves them and current_ keeps pointing at a live entry.
    if (scanned_.capacity() == 0) scanned_.reserve(kScannedTexts);
    if (scanned_.size() < kScannedTexts) {
        s = &scanned_.emplace_back();
    } else {
        s = &scanned_[nextReplaced_];
        // Once the store is full, entries are replaced in turn, oldest slot first, whether or not
        // they were used lately.
        nextReplaced_ = (nextReplaced_ + 1) % kScannedTexts;
    }
    s->length = text.size();
    if (!text.empty()) std::memcpy(s->text, text.data(), text.size());
    // A reused entry still holds the tokens of its former text. next = -1 marks a position as not
    // yet scanned until scanToken fills it.
    for (ScannedToken& t : s->tokens) t.next = -1;
    s->evaluable = false;
    return *s;
}

void exprparser::scanToken() {
    // The entry belongs to the position before any blanks, because that is where a later read of
    // the same token starts. It is filled at the end, so a token that throws leaves no entry.
    ScannedToken& known = current_->tokens[cursor_];
    // The expression ends with a zero byte, which is in no character class, so the runs
    // below stop at the end without a bound check; locals keep the scan in registers.
    const char* const e = expression_;
    std::size_t p = cursor_;
    unsigned char start = kStartOf[static_cast<unsigned char>(e[p])];
    while (start == kStartWhite) start = kStartOf[static_cast<unsigned char>(e[++p])];
    tokenStart_ = p;
    operator_ = -1;
    // The branches set tokenKind_ to 0 for delimiters and operators, 1 for numbers, 2 for variable
    // names and 3 for function names; unknown text gets 4. Parentheses are delimiters without an
    // operator id.
    switch (start) {
        case kStartSingle:
            operator_ = e[p] == '-' ? kMinus : -1;
            tokenKind_ = 0;
            ++p;
            break;
        case kStartOperator:
            while (isOperatorChar(e[++p])) {
            }
            tokenKind_ = 0;
            operator_ = getOperatorId({e + tokenStart_, p - tokenStart_});
            break;
        case kStartNumber:
            while (isDigitDotChar(e[++p])) {
            }
            // The exponent letter and its sign belong to the number, so "2e-3" is one token and
            // its "-" is no operator. The letter is taken even when no digit follows.
            if (e[p] == 'E' || e[p] == 'e') {
                ++p;
                if (e[p] == '+' || e[p] == '-') ++p;
                while (isDigitChar(e[p])) ++p;
            }
            tokenKind_ = 1;
            number_ = readNumber(e + tokenStart_, e + p);
            break;
        case kStartName: {
            while (isNameChar(e[++p])) {
            }
            // The look past the blanks does not move p, so the token ends with the name. "sin (1)"
            // is thus a function call just like "sin(1)".
            std::size_t next = p;
            while (isWhiteChar(e[next])) ++next;
            tokenKind_ = e[next] == '(' ? 3 : 2;
            break;
        }
        default:
            if (p < length_) unknownToken();  // also a zero byte inside the text
            tokenKind_ = 0;                   // the end: the empty delimiter
            break;
    }
    cursor_ = p;
    tokenLength_ = p - tokenStart_;
    known.start = static_cast<std::uint8_t>(tokenStart_);
    known.kind = static_cast<std::int8_t>(tokenKind_);
    known.op = static_cast<std::int8_t>(operator_);
    known.number = number_;
    known.next = static_cast<std::int16_t>(p);
}

// Kept out of getToken, so that the scan of the usual tokens needs no frame for it.
void exprparser::unknownToken() {
    // Also a zero byte inside the text: its length, not the zero, ends the token.
    cursor_ = length_;
    tokenLength_ = length_ - tokenStart_;
    // The position fields are set before the throw because getColumn and token read them. "2+$x"
    // reports the part "$x" at column 3.
    tokenKind_ = 4;
    throw Error(getColumn(), 1, token());
}

const char* exprparser::parse(std::string_view text) { return run(text, true); }

// Returns null on success and the error text on failure, which spares the formatting of the number
// when just the value is wanted.
const char* exprparser::evaluate(std::string_view text) { return run(text, false); }

double exprparser::combineValues(int op, double left, double right) {
    return combine(op, left, right);
}

double exprparser::functionValue(std::uint8_t f, double x) { return applyFunction(f, x); }

bool exprparser::recordedSteps(std::string_view text, std::vector<RecordedStep>& steps,
                               std::string_view& target) {
    // The steps are complete only after a successful run, so the text is evaluated first, with its
    // effects on the variables. The names handed out are views into the stored text and hold until
    // that entry is replaced by another text.
    if (evaluate(text) != nullptr) return false;
    const ScannedText& scanned = *current_;
    steps.clear();
    for (std::size_t i = 0; i < scanned.stepCount; ++i) {
        const Step& s = scanned.steps[i];
        steps.push_back({s.number, s.code, s.argument, {scanned.text + s.nameStart, s.nameLength}});
    }
    target = {scanned.text + scanned.targetStart, scanned.targetLength};
    return true;
}

const char* exprparser::run(std::string_view text, bool answerText) {
    try {
        // Checked before the text is stored, since the fixed buffers and the small position fields
        // rely on this limit.
        if (text.size() > kMaxLength) throw Error(-1, 200);
        length_ = text.size();
        current_ = &scannedText(text);
        ScannedText& scanned = *current_;
        double value = 0;
        // A replay that cannot finish, for example because a variable is gone, falls through to
        // the full parse, which then reports the error with its column.
        if (scanned.evaluable && evaluateSteps(scanned, value)) {
            // The state a parse of the text ends in: the empty delimiter at its end.
            cursor_ = tokenStart_ = scanned.endCursor;
            tokenLength_ = 0;
            tokenKind_ = 0;
            operator_ = -1;
            result_ = value;
            if (scanned.targetLength != 0 &&
                !variables_->add({scanned.text + scanned.targetStart, scanned.targetLength}, value))
                throw Error(getColumn(), 300);
            answerResult(answerText);
            return answerText ? answer_ : nullptr;
        }
        if (!text.empty()) std::memcpy(expression_, text.data(), text.size());
        // The zero byte is what stops the scanner's loops, so it must be in place before the first
        // getToken.
        expression_[text.size()] = '\0';
        // Cleared before parsing, so an expression that throws halfway is not replayed from an
        // incomplete list of steps.
        scanned.evaluable = false;
        scanned.stepCount = 0;
        scanned.targetLength = 0;
        cursor_ = 0;
        result_ = 0;
        getToken();
        // A text of blanks also arrives here, because the scanner skips them and finds the empty
        // end delimiter.
        if (tokenKind_ == 0 && tokenLength_ == 0) throw Error(getColumn(), 4);
        value = parseAssignment();
        result_ = value;
        // The grammar stops at the first token it cannot use. In "2 3" that is a number and an
        // unexpected part; in "2)" it is a delimiter and is reported as an unknown operator below.
        if (tokenKind_ != 0) throw Error(getColumn(), 5, token());
        if (tokenLength_ != 0) throw Error(getColumn(), 101, token());
        scanned.evaluable = true;
        scanned.endCursor = cursor_;
        answerResult(answerText);
        if (!answerText) return nullptr;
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

void exprparser::answerResult(bool answerText) {
    // Stored after the evaluation, so an expression that uses Ans sees the previous result. Failed
    // expressions do not get here and leave Ans as it was.
    variables_->add("Ans", result_);
    if (!answerText) return;
    char number[gridtext::kMaxNumberChars];
    const char* end = gridtext::formatG(number, result_);
    std::size_t length = 0;
    append(length, "Ans = ");
    append(length, {number, static_cast<std::size_t>(end - number)});
    answer_[length] = '\0';
}

bool exprparser::evaluateSteps(const ScannedText& text, double& value) const {
    // A step pushes at most one value and a push stems from an operand of at least one character,
    // so the stack cannot outgrow the longest text. "a=2*(3+4)" replays as 2, 3, 4, plus, times:
    // the stack goes from 2, 3, 4 to 2, 7 to 14. The target name is kept outside the steps.
    double stack[kMaxLength + 1];
    std::size_t top = 0;
    for (std::size_t i = 0; i < text.stepCount; ++i) {
        const Step& step = text.steps[i];
        switch (step.code) {
            case kPushNumber:
                stack[top++] = step.number;
                break;
            case kPushVariable:
                if (!variables_->get({text.text + step.nameStart, step.nameLength}, stack[top]))
                    return false;
                ++top;
                break;
            case kNegate:
                stack[top - 1] = -stack[top - 1];
                break;
            case kFactorialOperator:
            case kFunction:
                if (step.code == kFactorialOperator || step.argument == kFactorialFunction) {
                    const double x = stack[top - 1];
                    // A value that changes on conversion to a 32-bit integer is left to the full
                    // parse.
                    if (static_cast<double>(toInteger32(x)) != x) return false;
                    stack[top - 1] = factorial(x);
                } else {
                    stack[top - 1] = applyFunction(step.argument, stack[top - 1]);
                }
                break;
            default:
                // The right operand was pushed last and lies on top, so it is taken off first: for
                // "2-5" the call is combine(kMinus, 2, 5).
                --top;
                stack[top - 1] = combine(step.code, stack[top - 1], stack[top]);
                break;
        }
    }
    value = stack[0];
    return true;
}

void exprparser::append(std::size_t& length, std::string_view text) {
    // One byte stays free for the terminator, which the caller writes. Text that does not fit is
    // cut, and length never passes the last usable position, so further calls are harmless.
    const std::size_t n = std::min(text.size(), sizeof answer_ - 1 - length);
    if (n > 0) std::memcpy(answer_ + length, text.data(), n);
    length += n;
}

double exprparser::parseAssignment() {
    // An assignment shows itself only at the token after the name, so one token is read ahead. A
    // name before "(" has kind 3 and cannot be a target.
    if (tokenKind_ == 2) {
        const std::size_t nameStart = tokenStart_;
        const std::size_t nameLength = tokenLength_;
        const std::size_t afterName = cursor_;
        getToken();
        if (operator_ == kEqual) {
            getToken();
            const double value = parseBitwise();
            current_->targetStart = static_cast<std::uint8_t>(nameStart);
            current_->targetLength = static_cast<std::uint8_t>(nameLength);
            // The value is computed before the variable is set, so "x=x+1" reads the old x. In
            // "a=b=c" the second "=" is a comparison.
            if (!variables_->add({expression_ + nameStart, nameLength}, value))
                throw Error(getColumn(), 300);
            return value;
        }
        // No assignment: the name becomes the current token again, and the next getToken starts
        // behind it as if nothing had been read ahead.
        cursor_ = afterName;
        tokenStart_ = nameStart;
        tokenLength_ = nameLength;
        tokenKind_ = 2;
        operator_ = -1;
    }
    return parseBitwise();
}

double exprparser::parseBitwise() { return parseBinary(kBitwiseLevel); }

// The binary levels, loosest first: bitwise, comparison, additive, multiplicative, power.
// Each evaluates its left operand with the next level and, while the current operator
// belongs to it, combines it with the next level's value of the right operand, left to
// right. One loop climbing the levels does the same with one call per operand instead of
// one per level.
double exprparser::parseBinary(int minLevel) {
    // In "1+2*3" the right side of "+" is parsed from level 4 on and takes "2*3" first, giving 7.
    // An operator of the same level ends the right side, so operators group from the left: "8-3-2"
    // is 3 and "2^3^2" is 64.
    double left = parseFactorial();
    for (;;) {
        const int op = operator_;
        const int level = levelOf(op);
        if (level < minLevel) return left;
        getToken();
        const double right = parseBinary(level + 1);
        left = combine(op, left, right);
        // Recorded after both operands have recorded theirs, which yields the postfix order that
        // evaluateSteps needs.
        record(static_cast<std::uint8_t>(op));
    }
}

double exprparser::parseFactorial() {
    double value = parseUnary();
    // The scanner joins "!!" into one token; each of its "!" applies once.
    for (;;) {
        // The characters are tested instead of the operator id because a run such as "!!" has
        // none. "3!!" goes from 3 to 6 to 720.
        if (tokenKind_ != 0 || tokenLength_ == 0 || expression_[tokenStart_] != '!') return value;
        const std::string_view t = token();
        if (t.find_first_not_of('!') != std::string_view::npos) return value;
        for (std::size_t i = 0; i < t.size(); ++i) {
            value = factorial(value);
            record(kFactorialOperator);
        }
        getToken();
    }
}

double exprparser::parseUnary() {
    // The sign is applied before factorials and binary operators see the value, so "-2^2" is 4.
    // One minus is accepted per operand: "2--3" gives 5, but "--2" fails with "Value expected".
    if (operator_ == kMinus) {  // only a delimiter has an operator id
        getToken();
        const double value = tokenKind_ == 3 ? parseFunctionCall() : parseArgument();
        record(kNegate);
        return -value;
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
        // The closing parenthesis is passed here so that the caller finds the following operator
        // as the current token.
        getToken();
        return value;
    }
    if (tokenKind_ == 1) {
        // Copied first, because reading the next token can overwrite number_.
        const double value = number_;
        record(kPushNumber, 0, value);
        getToken();
        return value;
    }
    if (tokenKind_ == 2) {
        const double value = evaluateVariable();
        getToken();
        return value;
    }
    // An empty token is the end of the text, so "2+" reports an unexpected end, while "2+*3"
    // reports a missing value.
    throw Error(getColumn(), tokenLength_ == 0 ? 6 : 7);
}

double exprparser::parseFunctionCall() {
    // The name is taken before getToken moves on. The argument is the parenthesised part alone, so
    // in "sin(0)+1" the 1 is added after the sine.
    const std::string_view name = token();
    getToken();
    const double argument = parseArgument();
    return evaluateFunction(name, argument);
}

double exprparser::evaluateVariable() {
    const std::string_view name = token();
    double value = 0;
    // The constants are tested before the variable list, so a variable called PI or Euler, in any
    // case, is never read. They are recorded as plain numbers.
    if (name.size() == 5 && equalsUpper(name, "EULER")) {
        value = 2.718281828459045;
    } else if (name.size() == 2 && equalsUpper(name, "PI")) {
        value = 3.141592653589793;
    } else {
        if (!variables_->get(name, value)) throw Error(getColumn(), 103, name);
        // Recorded by the position of the name instead of its value, so that a replay reads what
        // the variable holds at that time.
        current_->steps[current_->stepCount++] = {0, kPushVariable, 0,
                                                  static_cast<std::uint8_t>(tokenStart_),
                                                  static_cast<std::uint8_t>(tokenLength_)};
        return value;
    }
    record(kPushNumber, 0, value);
    return value;
}

double exprparser::evaluateFunction(std::string_view name, double x) {
    const Function f = functionOf(name);
    if (f == kNoFunction) throw Error(getColumn(), 102, name);
    double value = 0;
    if (f == kFactorialFunction) {
        try {
            value = factorial(x);
        } catch (Error& e) {
            // factorial does not know the position in the text, so the column is filled in here;
            // the bare throw passes on the same, changed object.
            e.column = getColumn();
            throw;
        }
    } else {
        value = applyFunction(f, x);
    }
    record(kFunction, f);
    return value;
}
