// The routines behind the package's R functions: minimize (one objective,
// R functions or a compiled one, one complete settings list, and a result
// list that also carries what was counted and recorded on the way); the
// value of a compiled objective at one point, for the drop-ins' Hessian and
// maxit = 0; and the check of a compiled objective's mark before a run.
#include <Rcpp.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../shared/fn_gr_objective.h"
#include "../shared/objective_pointer.h"
#include "../shared/r_conversions.h"
#include "../shared/rcpp_frame.h"
#include "../shared/routines.h"
#include "../shared/runner.h"
#include "../shared/scaled_calls.h"
#include "checked_calls.h"
#include "run_policy.h"
#include "settings.h"
#include "trelmo/types.hpp"
#include "trelmor_mark.h"

namespace {

// The R layer has checked the mark; this holds for direct calls too.
const trelmo::Objective& compiled_objective(SEXP xptr) {
    return marked_objective<FunctionsPolicy>(
        xptr, MarkCheck::first,
        "the objective is not an external pointer made by trelmor::make_objective()");
}

// The compiled objective as the run calls it: its own exceptions are told
// apart from the core's, and each evaluation is recorded (in C++ only, so a
// compiled run still calls no R code).
trelmo::Objective guarded(const trelmo::Objective& stored, EvaluationRecord& record) {
    return [objective = stored, record = &record](const std::vector<double>& x,
                                                  std::vector<double>& g, double& f) mutable {
        try {
            objective(x, g, f);
        } catch (const std::exception& e) {
            // What else comes out (an R error or interrupt raised in R code
            // the objective called) passes unchanged and resumes in R.
            throw ObjectiveFailure{e.what()};
        }
        record->evaluated(x, f);
    };
}

template <class Objective>
GradientReport gradient_report(const Objective& objective, bool has_gr,
                               const std::vector<double>& par) {
    GradientReport out;
    out.gradients = static_cast<int>(objective.gradients());
    if (has_gr) return out;
    out.differences = objective.central() ? "central" : "forward";
    if (objective.central() && objective.lowest_point() == par)
        out.forward_error = objective.forward_error_at_lowest();
    return out;
}

// Every objective runs through the library's compiled entry, as a
// trelmo::Objective: one copy of the core serves all three kinds, and a call
// through std::function costs nothing beside a call into R.
Rcpp::List minimize_for_r(const Rcpp::NumericVector& par, const Rcpp::List& objective,
                          const Rcpp::List& settings_list) {
    const std::int32_t n = static_cast<std::int32_t>(par.size());
    FunctionSettings settings = read_function_settings(n, settings_list);
    const ProgressSettings& progress = settings.run.progress;
    EvaluationRecord record(n, settings.record,
                            progress.style == ProgressStyle::optim && progress.every > 0,
                            progress.scale);
    const Scaling& scaling = settings.scaling;
    std::vector<double> start = scaling.run_point(std::vector<double>(par.begin(), par.end()));
    const std::string kind = Rcpp::as<std::string>(objective["kind"]);
    SEXP names = objective["names"];
    const GradientReporter given = [](const std::vector<double>&) { return GradientReport(); };
    // Only R functions are called on the user's point; a compiled objective
    // runs as it is.
    if (kind != "fn" && scaling.calls_scaled())
        FunctionsPolicy::raise("par_scale, value_scale and difference_steps need R functions");
    if (kind == "compiled")
        return run(std::move(start), guarded(compiled_objective(objective["f"]), record),
                   std::move(settings.run), FunctionsPolicy(record, given));
    if (kind == "fdf") {
        CheckedFdfObjective fdf(objective["f"], n, names, record);
        return run(std::move(start), trelmo::Objective(std::ref(fdf)), std::move(settings.run),
                   FunctionsPolicy(record, given));
    }
    const Rcpp::CharacterVector labels = objective["labels"];
    SEXP gr = objective["gr"];
    const bool has_gr = !Rf_isNull(gr);
    // With control$parallel on a plan with workers, the R layer gives the
    // function that evaluates difference points there.
    SEXP side_by_side = find_element(objective, "side_by_side");
    CheckedCalls calls(objective["f"], gr, n,
                       FunctionLabels{Rcpp::as<std::string>(labels[0]),
                                      Rcpp::as<std::string>(labels[1])},
                       record, side_by_side == nullptr ? R_NilValue : side_by_side);
    trelmo::Control& core = settings.run.core;
    // A limit on calls of fn allows the evaluations that fit it, each
    // calling fn at the point and once per difference (at most: an
    // evaluation whose value alone was asked for calls it once).
    if (settings.call_limit > 0) {
        const std::int32_t per_evaluation =
            has_gr ? 1
                   : (settings.forward_differences && scaling.steps.empty() ? n + 1 : 2 * n + 1);
        const std::int32_t fit = settings.call_limit / per_evaluation;
        core.maxeval = fit > 1 ? fit : 1;
    }
    // The gradient is given by gr or formed with optim's steps on the
    // user's functions; otherwise FnGrObjective differences the run's values.
    const bool gradient_given = has_gr || !scaling.steps.empty();
    FnGrObjective<ScaledCalls<CheckedCalls>> fn_gr(
        ScaledCalls<CheckedCalls>(std::move(calls), has_gr, scaling, n, names, core.lower,
                                  core.upper),
        gradient_given, settings.forward_differences, settings.step_relative,
        settings.step_absolute, n, core.lower, core.upper, names);
    core.value = [&fn_gr](const std::vector<double>& x) { return fn_gr.value_at(x); };
    if (settings.sharpen_differences && !gradient_given)
        settings.run.restarts.sharpen_gradient = [&fn_gr](const std::vector<double>& par) {
            return fn_gr.sharpen(par);
        };
    Rcpp::List out =
        run(std::move(start), trelmo::Objective(std::ref(fn_gr)), std::move(settings.run),
            FunctionsPolicy(record, [&fn_gr, gradient_given](const std::vector<double>& par) {
                return gradient_report(fn_gr, gradient_given, par);
            }));
    scaling.put_user_result(out);
    return out;
}

}  // namespace

extern "C" SEXP _trelmor_minimize(SEXP parSEXP, SEXP objectiveSEXP, SEXP settingsSEXP) {
    return rcpp_frame([&] {
        return minimize_for_r(Rcpp::NumericVector(parSEXP), Rcpp::List(objectiveSEXP),
                              Rcpp::List(settingsSEXP));
    });
}

// No random-number scope: reading .Random.seed here would create it.
extern "C" SEXP _trelmor_evaluate(SEXP parSEXP, SEXP xptrSEXP) {
    BEGIN_RCPP
    const trelmo::Objective& stored = compiled_objective(xptrSEXP);
    const Rcpp::NumericVector par(parSEXP);
    const std::vector<double> x(par.begin(), par.end());
    std::vector<double> g(x.size());
    double f = 0;
    trelmo::Objective objective = stored;  // as in a run: a fresh copy
    try {
        objective(x, g, f);
    } catch (const std::exception& e) {
        raise_objective_failure(e.what());
    }
    return Rcpp::List::create(Rcpp::Named("value") = f,
                              Rcpp::Named("gradient") = Rcpp::NumericVector(g.begin(), g.end()));
    END_RCPP
}

// TRUE or FALSE for any object; it never fails, so it needs no Rcpp frame.
extern "C" SEXP _trelmor_has_mark(SEXP xSEXP) {
    return Rf_ScalarLogical(trelmor::has_mark(xSEXP));
}
