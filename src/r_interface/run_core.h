// The run shared by the three entries: the core's single run, or the run
// with restarts when the control list asks for them, turned into the result
// list. The core's argument errors reach R with their own text.
#ifndef TRELMOR_RUN_CORE_H
#define TRELMOR_RUN_CORE_H

#include <Rcpp.h>

#include <chrono>
#include <utility>
#include <vector>

#include "control_result.h"
#include "core_errors.h"
#include "trelmo/cancel.hpp"
#include "trelmo/minimize.hpp"

// The core's cancellation check for R: R's own check for an interrupt or a
// time limit (setTimeLimit), at most every 10 ms so that short runs never
// pay for it. What that check raises is a long jump; R's unwind protection
// turns it into a C++ exception that unwinds the core, freeing everything,
// and the routine's frame then resumes it as R's own condition.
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

// A compiled objective (a trelmo::Objective) goes to the library's entry,
// which copies it inside the guard: a compiled objective that keeps state
// starts every run as it was given, and the copy serves every restart. The
// R adapters only refer to R objects and are called in place. The settings
// are handed over, so a given inverse Hessian becomes the run's matrix
// without another copy.
template <class F>
Rcpp::List run_core(std::vector<double> start, const F& objective, trelmo::Control settings,
                    const RestartRequest& restarts, double stepmax_given) {
    const trelmo::CancelCheck cancel = RInterruptCheck();
    if (!restarts.requested) {
        const trelmo::Result result = reraise_invalid_argument([&] {
            return trelmo::minimize(std::move(start), objective, std::move(settings), cancel);
        });
        return make_result_list(result, stepmax_given);
    }
    const trelmo::RestartedResult result = reraise_invalid_argument([&] {
        return trelmo::minimize_with_restarts(std::move(start), objective, std::move(settings),
                                              restarts.settings, cancel);
    });
    return make_result_list(result, stepmax_given);
}

#endif
