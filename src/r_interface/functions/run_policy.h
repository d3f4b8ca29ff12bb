// How the R functions' routine ends a run (the Policy of
// ../shared/runner.h): errors are raised as classed trelmo_error
// conditions, and the list ends with what was counted and recorded on the
// way and how the gradient was formed.
#ifndef TRELMOR_RUN_POLICY_H
#define TRELMOR_RUN_POLICY_H

#include <Rcpp.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../shared/result_list.h"
#include "checked_calls.h"
#include "trelmo/settings_check.hpp"

// An exception out of a compiled objective, kept apart from the core's own
// so that the user reads which side failed.
struct ObjectiveFailure {
    std::string what;
};

// Raises the condition for a compiled objective that threw `what`.
[[noreturn]] void raise_objective_failure(const std::string& what);

// How the run's gradient was formed, for the result: "given" (by gr or a
// compiled objective), "forward" or "central" differences at the end, and
// the estimate of the forward quotients' error at par where the central
// ones were formed there (NaN otherwise).
struct GradientReport {
    const char* differences = "given";
    double forward_error = NA_REAL;
    int gradients = -1;  // evaluations that formed a gradient; -1: all of them
};

// The report for the run's final point.
using GradientReporter = std::function<GradientReport(const std::vector<double>& par)>;

class FunctionsPolicy {
public:
    static constexpr int extra_elements = 7;
    static constexpr bool echoes_settings = false;

    FunctionsPolicy(const EvaluationRecord& record, GradientReporter report)
        : record_(&record), report_(std::move(report)) {}

    // A trelmo_error_argument condition.
    [[noreturn]] static void raise(const std::string& message);

    // The R layer has checked every setting but what the core alone can
    // judge, once a run takes them up: a given inverse Hessian's
    // definiteness, and the curvature of given pairs and whether their
    // products overflow. Each is told under the R setting it comes from,
    // without the core's prefix, which says nothing to an R user.
    static std::string setting_message(const trelmo::SettingError& e);

    // "fn_calls", "gr_calls", "trace_value", "trace_par", "differences",
    // "forward_error", "gradients".
    void put_extras(NamedList& out, const std::vector<double>& par) const;

    // A compiled objective's failure is raised once the core has unwound.
    template <class Run>
    Rcpp::List caught(Run&& run, const std::int32_t&) const {
        try {
            return run();
        } catch (const ObjectiveFailure& failure) {
            raise_objective_failure(failure.what);
        }
    }

private:
    const EvaluationRecord* record_;
    GradientReporter report_;
};

#endif
