// A list of expression texts compiled once into steps on numbered variables, evaluated for
// a run of cells at a time: each step over all the cells, with the parser's own operations
// in the parser's order, so every cell gets the values the parser gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class exprprogram {
  public:
    // Compiles texts in their order with the names of inputs set before the first; false
    // when one does not compile (it fails to parse, reads a name not set before it, or takes
    // a factorial, whose failure depends on the value): the texts are then left to the
    // parser cell by cell, which reports the failure.
    bool compile(const std::vector<std::string>& texts, const std::vector<std::string>& inputs);
    // The number of a name (any case, as the parser's variables compare), -1 when neither an
    // input nor a text has it.
    int slotOf(std::string_view name) const;
    int slotCount() const { return static_cast<int>(names_.size()); }
    // Whether the variable has a value once texts 0..count-1 have run.
    bool setAfter(int slot, std::size_t count) const {
        return slot >= 0 && setBy_[static_cast<std::size_t>(slot)] < static_cast<int>(count);
    }
    // The largest number of values a text keeps on its stack.
    int stackDepth() const { return depth_; }

    // Runs texts first..last-1 for n cells. Row s of values (stride doubles from
    // values + s * stride) holds variable s of the cells; stack holds stackDepth() rows of
    // stride doubles.
    void run(std::size_t first, std::size_t last, double* values, std::size_t stride, int n,
             double* stack) const;

  private:
    struct Step {
        double number;
        std::uint8_t code, argument;
        int slot;  // the variable a push reads
    };
    struct Text {
        std::vector<Step> steps;
        int target = -1;  // the variable it assigns, -1 for none
    };
    // The variable of name, added as set first by text setBy (-1 for an input) when new.
    int slotFor(std::string_view name, int setBy);

    std::vector<Text> texts_;
    std::vector<std::string> names_;  // per variable its name in upper case
    std::vector<int> setBy_;          // per variable the first text that sets it, -1 inputs
    int answer_ = -1;                 // "Ans"
    int depth_ = 0;
};
