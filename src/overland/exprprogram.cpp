// The compiled expression list: steps on numbered variables, run over many cells at once.
#include "overland/exprprogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "overland/exprparser.h"
#include "overland/exprsteps.h"
#include "overland/sign.h"
#include "overland/variablelist.h"

namespace {

using namespace exprsteps;

// Folds ASCII letters only and cuts the name at variablelist::kMaxNameLength. slotOf and slotFor
// both go through it, so "ans" and "Ans" share one slot, as do names that differ only past that
// length.
std::string upperName(std::string_view name) {
    std::string upper(name.substr(0, variablelist::kMaxNameLength));
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Comparing bits instead of values keeps 0.0 and -0.0 apart, for which a function may differ, and
// lets a repeated NaN match itself, which == would not.
std::uint64_t bitsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Element i of both inputs is read before out[i] is written, so out may be the very row of a or b,
// as happens when run combines values already on its stack.
template <class F>
void eachPair(const double* a, const double* b, double* out, int n, F f) {
    for (int i = 0; i < n; ++i) out[i] = f(a[i], b[i]);
}

// A library function of neighbouring cells with the same argument, as with the same soil,
// is called once for them (the same argument bits give the same value).
template <class F>
void eachDistinct(const double* x, double* out, int n, F f) {
    std::uint64_t last = 0;
    double value = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t bits = bitsOf(x[i]);
        // The i == 0 test is needed because last starts as the bits of 0.0: without it a first
        // argument of 0.0 would get the initial value 0 without a call, and its cosine would come
        // out as 0 instead of 1.
        if (i == 0 || bits != last) {
            value = f(x[i]);
            last = bits;
        }
        out[i] = value;
    }
}

void powers(const double* a, const double* b, double* out, int n) {
    std::uint64_t lastA = 0, lastB = 0;
    double value = 0;
    for (int i = 0; i < n; ++i) {
        // Both bit patterns are taken before out[i] is written, as out may be the row of a. Bases
        // 2, 2, 3 with exponents 3, 3, 3 call pow twice and give 8, 8, 27.
        const std::uint64_t bitsA = bitsOf(a[i]), bitsB = bitsOf(b[i]);
        if (i == 0 || bitsA != lastA || bitsB != lastB) {
            value = std::pow(a[i], b[i]);
            lastA = bitsA;
            lastB = bitsB;
        }
        out[i] = value;
    }
}

void combineRows(int op, const double* a, const double* b, double* out, int n) {
    switch (op) {
        case kPlus:
            return eachPair(a, b, out, n, [](double x, double y) { return x + y; });
        case kMinus:
            return eachPair(a, b, out, n, [](double x, double y) { return x - y; });
        case kTimes:
            return eachPair(a, b, out, n, [](double x, double y) { return x * y; });
        case kDivide:
            return eachPair(a, b, out, n, [](double x, double y) { return x / y; });
        case kLess:
            return eachPair(a, b, out, n, [](double x, double y) { return x < y ? 1.0 : 0.0; });
        case kGreater:
            return eachPair(a, b, out, n, [](double x, double y) { return x > y ? 1.0 : 0.0; });
        case kLessEqual:
            return eachPair(a, b, out, n, [](double x, double y) { return x <= y ? 1.0 : 0.0; });
        case kGreaterEqual:
            return eachPair(a, b, out, n, [](double x, double y) { return x >= y ? 1.0 : 0.0; });
        case kPower:
            return powers(a, b, out, n);
        // The remaining operators go through the parser's own function cell by cell, so their
        // conversion rules exist in one place.
        default:
            return eachPair(a, b, out, n, [op](double x, double y) {
                return exprparser::combineValues(op, x, y);
            });
    }
}

void functionRows(std::uint8_t f, const double* x, double* out, int n) {
    switch (f) {
        case kAbs:
            for (int i = 0; i < n; ++i) out[i] = std::fabs(x[i]);
            return;
        case kSqrt:
            for (int i = 0; i < n; ++i) out[i] = std::sqrt(x[i]);
            return;
        case kSign:
            for (int i = 0; i < n; ++i) out[i] = sign(x[i]);
            return;
        default:
            return eachDistinct(x, out, n,
                                [f](double v) { return exprparser::functionValue(f, v); });
    }
}

}  // namespace

int exprprogram::slotOf(std::string_view name) const {
    const std::string upper = upperName(name);
    for (std::size_t s = 0; s < names_.size(); ++s)
        if (names_[s] == upper) return static_cast<int>(s);
    return -1;
}

// A known name keeps its first setter. An input has -1 and so counts as set even after 0 texts; a
// name first assigned by text 2 counts as set from a count of 3 on.
int exprprogram::slotFor(std::string_view name, int setBy) {
    const int slot = slotOf(name);
    if (slot >= 0) return slot;
    names_.push_back(upperName(name));
    setBy_.push_back(setBy);
    return static_cast<int>(names_.size()) - 1;
}

bool exprprogram::compile(const std::vector<std::string>& texts,
                          const std::vector<std::string>& inputs) {
    texts_.clear();
    names_.clear();
    setBy_.clear();
    answer_ = -1;
    depth_ = 0;
    // The parser checks every name against what is set before it; the values are of no
    // account, as no step that compiles fails on a value.
    variablelist variables;
    exprparser parser(&variables);
    for (const std::string& name : inputs) {
        variables.set(name, 1);
        slotFor(name, -1);
    }
    std::vector<exprparser::RecordedStep> recorded;
    for (const std::string& text : texts) {
        std::string_view target;
        // The recorded names and target view text that the next call invalidates, so they are
        // resolved to slots within this pass of the loop.
        if (!parser.recordedSteps(text, recorded, target)) return false;
        Text compiled;
        int depth = 0;
        // Follows the stack height the steps will need in run. For a+b*2 it goes 1, 2, 3 for the
        // pushes, 2 after the product and 1 after the sum, so depth_ becomes at least 3.
        for (const exprparser::RecordedStep& r : recorded) {
            Step step{r.number, r.code, r.argument, -1};
            switch (r.code) {
                case kPushNumber:
                    ++depth;
                    break;
                case kPushVariable:
                    // The text's own target gets its slot only after this loop, so a slot found
                    // here belongs to an input or an earlier text.
                    step.slot = slotOf(r.name);
                    if (step.slot < 0) return false;
                    ++depth;
                    break;
                case kNegate:
                    break;
                case kFactorialOperator:
                    return false;
                case kFunction:
                    if (r.argument == kFactorialFunction) return false;
                    break;
                // The other codes are binary operators, which replace two values by one.
                default:
                    --depth;
                    break;
            }
            depth_ = std::max(depth_, depth);
            compiled.steps.push_back(step);
        }
        // run takes the result from the bottom of the stack, so exactly one value must be left.
        if (depth != 1) return false;
        texts_.push_back(std::move(compiled));
        // The assigned name, then "Ans", as the parser sets them; set from this text on.
        const int index = static_cast<int>(texts_.size()) - 1;
        if (!target.empty()) texts_.back().target = slotFor(target, index);
        answer_ = slotFor("Ans", index);
    }
    return true;
}

// The texts run in order because later ones read rows written by earlier ones. The caller provides
// slotCount() rows in values, with stride at least n so that rows do not overlap.
void exprprogram::run(std::size_t first, std::size_t last, double* values, std::size_t stride,
                      int n, double* stack) const {
    // Where each stack value lives: a row of stack or, for a variable, its own row in values. A
    // text has at most one step per character, which bounds the height.
    const double* top[exprparser::kMaxLength + 2];
    for (std::size_t t = first; t < last && t < texts_.size(); ++t) {
        const Text& text = texts_[t];
        std::size_t d = 0;
        for (const Step& step : text.steps) {
            switch (step.code) {
                case kPushNumber: {
                    double* out = stack + d * stride;
                    std::fill(out, out + n, step.number);
                    top[d++] = out;
                    break;
                }
                case kPushVariable:
                    // Pushes the variable's row without copying it. This holds because rows of
                    // values are written only after all steps of the text are done.
                    top[d++] = values + static_cast<std::size_t>(step.slot) * stride;
                    break;
                case kNegate: {
                    // The output goes to the stack row of this level, never to top[d - 1] itself,
                    // which may be a variable's row that must keep its value.
                    double* out = stack + (d - 1) * stride;
                    const double* x = top[d - 1];
                    for (int i = 0; i < n; ++i) out[i] = -x[i];
                    top[d - 1] = out;
                    break;
                }
                case kFunction: {
                    double* out = stack + (d - 1) * stride;
                    functionRows(step.argument, top[d - 1], out, n);
                    top[d - 1] = out;
                    break;
                }
                default: {
                    // The result takes the level of the left operand: with two values on the
                    // stack, it goes to row 0 and the height drops to 1.
                    double* out = stack + (d - 2) * stride;
                    combineRows(step.code, top[d - 2], top[d - 1], out, n);
                    top[d - 2] = out;
                    --d;
                    break;
                }
            }
        }
        const double* result = top[0];
        for (const int slot : {text.target, answer_}) {
            if (slot < 0) continue;
            double* row = values + static_cast<std::size_t>(slot) * stride;
            // A text that is just a variable leaves result pointing at that variable's row. For "a
            // = Ans" the row is copied to a, and the copy of Ans onto itself is skipped, since
            // std::copy does not allow a destination that starts inside its source.
            if (row != result) std::copy(result, result + n, row);
        }
    }
}
