// What the three entries share: the checks and settings every routine reads
// in the same order, the run (single, or with restarts when the control list
// asks for them), and the result list. Each entry supplies only the callable
// the core runs.
#ifndef TRELMOR_RUN_ENTRY_H
#define TRELMOR_RUN_ENTRY_H

#include <Rcpp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "control_result.h"
#include "trelmo/cancel.hpp"
#include "trelmo/minimize.hpp"
#include "trelmo/progress.hpp"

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

// One progress line on R's console, or on the connection of an active
// sink().
inline SEXP print_progress(void* data) {
    const trelmo::Progress& p = *static_cast<const trelmo::Progress*>(data);
    const int iteration = static_cast<int>(p.iteration);
    const int evaluations = static_cast<int>(p.evaluations);
    if (p.restarts == 0) {
        Rprintf("iter %4d value %.6e max|g| %.1e evals %d\n", iteration, p.value, p.maxgradient,
                evaluations);
    } else {
        Rprintf("iter %4d value %.6e max|g| %.1e evals %d restarts %d\n", iteration, p.value,
                p.maxgradient, evaluations, static_cast<int>(p.restarts));
    }
    return R_NilValue;
}

// The core's progress callback for R: one line every `every` iterations
// (none when every is 0), counted over all runs when there are restarts. It
// also keeps the number of the last iteration told in *iterations (the core
// tells every iteration, numbered on across restarts), which the result list
// gives as the run's iteration count. It only prints and counts, so a run
// that reports gives the same result as one that does not. Printing can
// raise an R error (a sink whose connection fails to write, a closed pipe),
// which is a long jump: under R's unwind protection, as in RInterruptCheck,
// it becomes a C++ exception that unwinds the core, and resumes as R's own
// condition at the routine's frame.
inline trelmo::ProgressCallback progress_printer(std::int32_t every, std::int32_t* iterations) {
    return [every, iterations](const trelmo::Progress& p) {
        *iterations = p.iteration;
        if (every < 1 || p.iteration % every != 0) return;
        Rcpp::unwindProtect(&print_progress, const_cast<trelmo::Progress*>(&p));
    };
}

// What a run's memory grows with, read from its settings before they are
// handed to the core: enough to say what could not be allocated when the
// core throws std::bad_alloc.
struct RunSize {
    std::size_t n = 0;
    std::int32_t memory = 0;
    std::int32_t maxeval = 0;
    std::size_t given_pairs = 0;
};

inline RunSize run_size(std::size_t n, const trelmo::Control& settings) {
    return RunSize{n, settings.memory, settings.maxeval,
                   n == 0 ? 0 : settings.pairs_s.size() / n};
}

// The message for a run whose memory could not be allocated. The limited
// form's ring holds at most min(memory, given pairs + maxeval) pairs of two
// vectors each, beside some eight working vectors; the dense form holds the
// packed n(n+1)/2 matrix. The size is that upper bound in GB (1e9 bytes).
inline std::string out_of_memory_message(const RunSize& size) {
    const double n = static_cast<double>(size.n);
    double doubles;
    if (size.memory > 0) {
        const double reachable =
            static_cast<double>(size.given_pairs) + static_cast<double>(size.maxeval);
        const double memory = static_cast<double>(size.memory);
        doubles = (2 * (memory < reachable ? memory : reachable) + 8) * n;
    } else {
        doubles = n * (n + 1) / 2 + 8 * n;
    }
    const double gb = doubles * sizeof(double) / 1e9;
    char amount[64];
    std::snprintf(amount, sizeof amount, gb < 100 ? "%.3g GB" : "%.0f GB", gb);
    const std::string count = std::to_string(size.n);
    if (size.memory > 0) {
        return "control$memory = " + std::to_string(size.memory) +
               ": the limited form's pairs of " + count +
               " parameters need more memory than can be allocated (up to " + amount +
               "); lower memory";
    }
    return "control$memory = 0: the dense inverse Hessian of " + count +
           " parameters cannot be allocated (" + amount +
           "); use memory > 0, the limited form";
}

// The core's argument errors reach R as Rcpp::stop would raise them, with
// the exception's text as data, never as a format string (a callable's own
// message may hold a '%'); so does a run whose memory cannot be allocated,
// with a message that says which setting asked for it. By then the core
// has unwound and freed what it held. Other exceptions pass unchanged.
template <class Run>
auto reraise_core_error(Run&& run, const RunSize& size) -> decltype(run()) {
    try {
        return run();
    } catch (const std::invalid_argument& e) {
        throw Rcpp::exception(e.what());
    } catch (const std::bad_alloc&) {
        throw Rcpp::exception(out_of_memory_message(size).c_str());
    }
}

// Checks the start, has make_objective(n) read the entry's own settings and
// build its callable, then reads the common settings ("stepmax" first, for
// the echo in the result, then the core's, then the restart request and
// the progress lines asked for) and runs. A trelmo::Objective goes to the library's entry, which runs its own
// copy (a compiled objective that keeps state starts every run as given);
// the R adapters are called in place. The settings are handed over, so a
// given inverse Hessian becomes the run's matrix without another copy.
template <class MakeObjective>
Rcpp::List run_entry(const Rcpp::NumericVector& par, const Rcpp::List& control,
                     MakeObjective&& make_objective) {
    const std::int32_t n = static_cast<std::int32_t>(par.size());
    if (n < 1) Rcpp::stop("par must have length >= 1");
    auto&& objective = make_objective(n);
    const double stepmax_given = read_double_key(control, "stepmax");
    trelmo::Control settings = read_control(n, control);
    const std::int32_t memory = settings.memory;
    const RunSize size = run_size(static_cast<std::size_t>(n), settings);
    const RestartRequest restarts = read_restart_control(control);
    std::int32_t iterations = 0;
    const trelmo::ProgressCallback progress = progress_printer(read_report(control), &iterations);
    std::vector<double> start(par.begin(), par.end());

    const trelmo::CancelCheck cancel = RInterruptCheck();
    if (!restarts.requested) {
        const trelmo::Result result = reraise_core_error([&] {
            return trelmo::minimize(std::move(start), objective, std::move(settings), cancel,
                                    progress);
        }, size);
        return make_result_list(result, stepmax_given, iterations, memory);
    }
    const trelmo::RestartedResult result = reraise_core_error([&] {
        return trelmo::minimize_with_restarts(std::move(start), objective, std::move(settings),
                                              restarts.settings, cancel, progress);
    }, size);
    return make_result_list(result, stepmax_given, iterations, memory);
}

#endif
