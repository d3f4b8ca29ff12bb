// The core's cancellation check for R: R's own check for an interrupt or a
// time limit (setTimeLimit), at most every 10 ms so that short runs never
// pay for it. What that check raises is a long jump; R's unwind protection
// turns it into a C++ exception that unwinds the core, freeing everything,
// and the routine's frame then resumes it as R's own condition.
#ifndef TRELMOR_INTERRUPT_CHECK_H
#define TRELMOR_INTERRUPT_CHECK_H

#include <Rcpp.h>

#include <chrono>

class RInterruptCheck {
public:
    bool operator()() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) return false;
        next_ = now + interval;
        Rcpp::unwindProtect(&check, nullptr);
        return false;
    }

private:
    static constexpr std::chrono::milliseconds interval{10};
    static SEXP check(void*) {
        R_CheckUserInterrupt();
        return R_NilValue;
    }
    std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now() + interval;
};

#endif
