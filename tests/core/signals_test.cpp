// SIGINT dispositions around file reads and writes, and the Ctrl-C request.
#include "core/signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Does nothing; its address serves as a disposition that differs from both SIG_DFL and SIG_IGN.
void customHandler(int) {}

// Passing null as the new action makes sigaction a pure query, so checking leaves the disposition
// as it was.
void (*currentSigint())(int) {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler;
}

TEST(Signals, ReadingRestoresThePreviousDisposition) {
    std::signal(SIGINT, customHandler);
    {
        SigintIgnoredForReading guard;
        EXPECT_EQ(currentSigint(), SIG_IGN);
    }
    EXPECT_EQ(currentSigint(), customHandler);
    { SigintIgnoredForReading guard; }
    disarmCtrlCHandler();  // the explicit form restores the same disposition
    EXPECT_EQ(currentSigint(), customHandler);
    std::signal(SIGINT, SIG_DFL);
}

TEST(Signals, WritingInstallsTheCtrlCHandlerAfterwards) {
    std::signal(SIGINT, SIG_DFL);
    {
        SigintIgnoredForWriting guard;
        EXPECT_EQ(currentSigint(), SIG_IGN);
    }
    // Unlike the reading guard, this one does not bring back the SIG_DFL set above.
    EXPECT_EQ(currentSigint(), onCtrlC);
    std::signal(SIGINT, SIG_DFL);
}

TEST(Signals, TwoCtrlCGiveOneRequest) {
    std::atomic<int> state{0};
    std::atomic<int> flag{0};
    std::atomic<int>* flags[] = {&flag};
    setSignalTargets(&state, flags, 1);
    armCtrlCHandler();
    // raise returns only after the handler has run, so state can be checked at once: 0 becomes 1.
    std::raise(SIGINT);
    EXPECT_EQ(state.load(), 1);
    EXPECT_EQ(currentSigint(), SIG_IGN);  // a second Ctrl-C does nothing
    std::raise(SIGINT);
    EXPECT_EQ(state.load(), 1);
    onFloatingPointError(SIGFPE);
    EXPECT_EQ(flag.load(), 1);
    // The targets are locals of this test, so they are unregistered before it returns.
    clearSignalTargets();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGFPE, SIG_DFL);
}

TEST(Signals, NoApplicationMeansNoRequest) {
    std::atomic<int> state{0};
    clearSignalTargets();
    // Called directly, without a raise, to show that a request with no targets set returns
    // normally.
    onCtrlC(SIGINT);
    EXPECT_EQ(state.load(), 0);
}

}  // namespace
