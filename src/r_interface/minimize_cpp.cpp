// The routine behind the package's R functions: one objective (R functions
// or a compiled one), one complete settings list, and a result list that
// also carries what was counted and recorded on the way. And the value of a
// compiled objective at one point, for the drop-ins' Hessian and maxit = 0.
#include <Rcpp.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "checked_calls.h"
#include "control_result.h"
#include "fn_gr_objective.h"
#include "routines.h"
#include "run_entry.h"
#include "run_settings.h"
#include "trelmor_mark.h"
#include "trelmo/types.hpp"

namespace {

// An exception out of a compiled objective, kept apart from the core's own
// so that the user reads which side failed.
struct ObjectiveFailure {
    std::string what;
};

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

const trelmo::Objective& compiled_objective(SEXP xptr) {
    // The R layer has checked the mark; this holds for direct calls too.
    if (TYPEOF(xptr) != EXTPTRSXP || !trelmor::has_mark(xptr))
        raise_trelmo_error("trelmo_error_argument",
                           "the objective is not an external pointer made by "
                           "trelmor::make_objective()");
    const Rcpp::XPtr<trelmo::Objective> handle(xptr);
    return *handle.checked_get();
}

SEXP print_optim_line(void* data) {
    const auto* line = static_cast<const std::pair<int, double>*>(data);
    Rprintf("iter %4d value %f\n", line->first, line->second);
    return R_NilValue;
}

// Progress lines every `every` iterations in the asked style; the last
// iteration told is kept in *iterations.
trelmo::ProgressCallback progress_for(const RunSettings& s, std::int32_t* iterations) {
    if (s.report_style == ReportStyle::trelmo) return progress_printer(s.report_every, iterations);
    const std::int32_t every = s.report_every;
    const double scale = s.report_scale;
    return [every, scale, iterations](const trelmo::Progress& p) {
        *iterations = p.iteration;
        if (every < 1 || p.iteration % every != 0) return;
        std::pair<int, double> line(static_cast<int>(p.iteration), p.value * scale);
        Rcpp::unwindProtect(&print_optim_line, &line);
    };
}

// How the run's gradient was formed, for the result: "given" (by gr or a
// compiled objective), "forward" or "central" differences at the end, and
// the estimate of the forward quotients' error at par where the central
// ones were formed there (NaN otherwise).
struct GradientReport {
    const char* differences = "given";
    double forward_error = NA_REAL;
    int gradients = -1;  // evaluations that formed a gradient; -1: all of them
};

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

Rcpp::List with_record(Rcpp::List base, const EvaluationRecord& record, bool stopped_below,
                       const GradientReport& gradient) {
    const R_xlen_t size = base.size();
    Rcpp::CharacterVector old_names = base.names();
    Rcpp::List out(size + 8);
    Rcpp::CharacterVector names(size + 8);
    for (R_xlen_t i = 0; i < size; ++i) {
        out[i] = base[i];
        names[i] = old_names[i];
    }
    const char* keys[] = {"fn_calls",      "gr_calls",    "trace_value",   "trace_par",
                          "stopped_below", "differences", "forward_error", "gradients"};
    out[size] = Rcpp::wrap(static_cast<int>(record.value_calls()));
    out[size + 1] = Rcpp::wrap(static_cast<int>(record.gradient_calls()));
    out[size + 2] = record.trace_values();
    out[size + 3] = record.trace_points();
    out[size + 4] = Rcpp::wrap(stopped_below);
    out[size + 5] = Rcpp::wrap(std::string(gradient.differences));
    out[size + 6] = Rcpp::wrap(gradient.forward_error);
    out[size + 7] = Rcpp::wrap(gradient.gradients < 0 ? NA_INTEGER : gradient.gradients);
    for (int k = 0; k < 8; ++k) names[size + k] = keys[k];
    out.attr("names") = names;
    return out;
}

// Every objective runs through the library's compiled entry, as a
// trelmo::Objective: one copy of the core serves all three kinds, and a call
// through std::function costs nothing beside a call into R.
using GradientReporter = std::function<GradientReport(const std::vector<double>& par)>;

Rcpp::List run(std::vector<double> start, trelmo::Objective objective, RunSettings settings,
               EvaluationRecord& record,
               const GradientReporter& report = [](const std::vector<double>&) {
                   return GradientReport();
               }) {
    std::int32_t iterations = 0;
    const trelmo::ProgressCallback progress = progress_for(settings, &iterations);
    const trelmo::CancelCheck cancel = RInterruptCheck();
    const double stepmax = settings.core.stepmax;
    const std::int32_t memory = settings.core.memory;
    const RunSize size = run_size(start.size(), settings.core);
    try {
        const trelmo::RestartedResult result = trelmo::minimize_with_restarts(
            std::move(start), std::move(objective), std::move(settings.core),
            settings.restarts, cancel, progress);
        // A second start that won leaves the limited form's pairs.
        const std::int32_t form =
            result.second_start == 2 ? settings.restarts.second_start_memory : memory;
        return with_record(make_result_list(result, stepmax, iterations, form), record, false,
                           report(result.result.par));
    } catch (const StoppedBelow& stop) {
        Rcpp::List out = Rcpp::List::create(
            Rcpp::Named("par") = Rcpp::NumericVector(stop.point.begin(), stop.point.end()),
            Rcpp::Named("value") = stop.value,
            Rcpp::Named("neval") = static_cast<int>(record.evaluations()),
            Rcpp::Named("iterations") = static_cast<int>(iterations));
        return with_record(out, record, true, report(stop.point));
    } catch (const ObjectiveFailure& failure) {
        raise_trelmo_error("trelmo_error_objective",
                           "the compiled objective failed: " + failure.what);
    } catch (const std::invalid_argument& e) {
        // The R layer has checked every setting but those the core alone
        // can judge: a given inverse Hessian's definiteness, and the
        // curvature of given pairs and whether their products overflow. The
        // core's messages begin with its documented prefix, which says
        // nothing to an R user; each is told under the setting it names.
        static const std::string prefix = "trelmo::minimize: ";
        std::string what = e.what();
        if (what.compare(0, prefix.size(), prefix) == 0) what.erase(0, prefix.size());
        auto starts = [&what](const char* head) { return what.rfind(head, 0) == 0; };
        if (starts("given inv_hessian_lt "))
            raise_trelmo_error("trelmo_error_argument",
                               "control$invhessian_lt is not positive definite");
        if (starts("given pair "))
            raise_trelmo_error("trelmo_error_argument", "control$pairs: " + what);
        raise_trelmo_error("trelmo_error_argument", what);
    } catch (const std::bad_alloc&) {
        // Raised once the core has unwound: what it held is freed, and the
        // next call starts afresh.
        raise_trelmo_error("trelmo_error_argument", out_of_memory_message(size));
    }
}

Rcpp::List minimize_for_r(const Rcpp::NumericVector& par, const Rcpp::List& objective,
                          const Rcpp::List& settings_list) {
    const std::int32_t n = static_cast<std::int32_t>(par.size());
    RunSettings settings = read_run_settings(n, settings_list);
    EvaluationRecord record(n, settings.record,
                            settings.report_style == ReportStyle::optim && settings.report_every > 0,
                            settings.report_scale);
    std::vector<double> start(par.begin(), par.end());
    const std::string kind = Rcpp::as<std::string>(objective["kind"]);
    SEXP names = objective["names"];
    if (kind == "compiled")
        return run(std::move(start), guarded(compiled_objective(objective["f"]), record),
                   std::move(settings), record);
    if (kind == "fdf") {
        CheckedFdfObjective fdf(objective["f"], n, names, record);
        return run(std::move(start), std::ref(fdf), std::move(settings), record);
    }
    const Rcpp::CharacterVector labels = objective["labels"];
    SEXP gr = objective["gr"];
    const bool has_gr = !Rf_isNull(gr);
    CheckedCalls calls(objective["f"], gr, n,
                       FunctionLabels{Rcpp::as<std::string>(labels[0]),
                                      Rcpp::as<std::string>(labels[1])},
                       record);
    const bool forward = settings.forward_differences;
    const double h_rel = settings.step_relative;
    const double h_abs = settings.step_absolute;
    std::vector<double> lower = settings.core.lower;
    std::vector<double> upper = settings.core.upper;
    FnGrObjective<CheckedCalls> fn_gr(std::move(calls), has_gr, forward, h_rel, h_abs, n,
                                      std::move(lower), std::move(upper), names);
    settings.core.value = [&fn_gr](const std::vector<double>& x) { return fn_gr.value_at(x); };
    if (settings.sharpen_differences && !has_gr)
        settings.restarts.sharpen_gradient = [&fn_gr](const std::vector<double>& par) {
            return fn_gr.sharpen(par);
        };
    return run(std::move(start), std::ref(fn_gr), std::move(settings), record,
               [&fn_gr, has_gr](const std::vector<double>& par) {
                   return gradient_report(fn_gr, has_gr, par);
               });
}

}  // namespace

extern "C" SEXP _trelmor_minimize(SEXP parSEXP, SEXP objectiveSEXP, SEXP settingsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    result = minimize_for_r(Rcpp::NumericVector(parSEXP), Rcpp::List(objectiveSEXP),
                            Rcpp::List(settingsSEXP));
    return result;
    END_RCPP
}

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
        raise_trelmo_error("trelmo_error_objective",
                           std::string("the compiled objective failed: ") + e.what());
    }
    return Rcpp::List::create(Rcpp::Named("value") = f,
                              Rcpp::Named("gradient") = Rcpp::NumericVector(g.begin(), g.end()));
    END_RCPP
}
