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
    static constexpr int extra_elements = 8;
    static constexpr bool lists_second_start_form = true;

    FunctionsPolicy(const EvaluationRecord& record, GradientReporter report)
        : record_(&record), report_(std::move(report)) {}

    // A trelmo_error_argument condition.
    [[noreturn]] static void raise(const std::string& message);

    // The R layer has checked every setting but those the core alone can
    // judge: a given inverse Hessian's definiteness, and the curvature of
    // given pairs and whether their products overflow. The core's messages
    // begin with its documented prefix, which says nothing to an R user;
    // each is told under the setting it names.
    static std::string core_message(const char* what);

    // "fn_calls", "gr_calls", "trace_value", "trace_par", "stopped_below",
    // "differences", "forward_error", "gradients".
    void put_extras(NamedList& out, const std::vector<double>& par, bool stopped_below) const;

    // A run that reaches the value test ends at that evaluation, with its
    // point and value and what was recorded until then; a compiled
    // objective's failure is raised once the core has unwound.
    template <class Run>
    Rcpp::List caught(Run&& run, const std::int32_t& iterations) const {
        try {
            return run();
        } catch (const StoppedBelow& stop) {
            NamedList out(4 + extra_elements);
            out.put("par", Rcpp::NumericVector(stop.point.begin(), stop.point.end()));
            out.put("value", Rcpp::wrap(stop.value));
            out.put("neval", Rcpp::wrap(static_cast<int>(record_->evaluations())));
            out.put("iterations", Rcpp::wrap(static_cast<int>(iterations)));
            put_extras(out, stop.point, true);
            return out.finish();
        } catch (const ObjectiveFailure& failure) {
            raise_objective_failure(failure.what);
        }
    }

private:
    const EvaluationRecord* record_;
    GradientReporter report_;
};

#endif
