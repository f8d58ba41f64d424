// The error type of the model: a fatal condition is logged, then its documented
// integer code is thrown as a KorvoError; main turns the code into the exit status.
#pragma once

#include <exception>
#include <string>

#include "core/errorcodes.h"

class KorvoError : public std::exception {
  public:
    explicit KorvoError(int code)
        : code_(code), what_("Korvo error code " + std::to_string(code)) {}
    int code() const noexcept { return code_; }
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    int code_;
    std::string what_;
};

[[noreturn]] inline void throwCode(int code) { throw KorvoError(code); }

// Inside a catch block: the code of the exception being handled, a KorvoError's own
// code or otherCode for anything else (103, an unexpected exception in a constructor).
inline int caughtCode(int otherCode = errorcode::kUnexpectedException) {
    try {
        throw;
    } catch (const KorvoError& e) {
        return e.code();
    } catch (...) {
        return otherCode;
    }
}

// Ends the process at once with the given status, after the diagnostics stream is
// closed (the Ctrl-C answer "cancel now"); main catches it, nothing else does.
struct ImmediateExit {
    int status;
};
