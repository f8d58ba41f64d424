// The checks shared by the state-block readers of the modules: the comparison of a stored
// value with the run's own, the mismatch entry, and skipping the comment of a line.
#pragma once

#include <cstdio>
#include <string>

class diagstream;

namespace statefile {

// A stored value a differs from the current value b: relative difference above 1e-5, or
// a = 0 against b != 0.
bool valueDiffers(double stored, double current);

// Logs "FATAL: " prefix "error in storage file content reading " label with both values
// and throws 71.
[[noreturn]] void throwMismatch(diagstream& diag, const char* prefix, const std::string& label,
                                double control, double stored);

// Skips the rest of the current line.
void skipLine(std::FILE* file);

}  // namespace statefile
