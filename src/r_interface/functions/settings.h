// The settings of a run asked for by the package's R functions: one list
// with every key, built by the R layer's settings table and read here once.
// Nothing is signalled by a key's presence; a setting that is off has its
// off value (NULL for an absent vector, 0 for no progress lines, -Inf for
// no value target). The R layer has checked every value.
#ifndef TRELMOR_FUNCTION_SETTINGS_H
#define TRELMOR_FUNCTION_SETTINGS_H

#include <Rcpp.h>

#include <cstdint>
#include <limits>

#include "../shared/run_settings.h"
#include "../shared/scaled_calls.h"

// What the routine records of an R objective's evaluations.
struct RecordSettings {
    // 0 nothing, 1 the value at every evaluation, 2 the point too.
    std::int32_t trace = 0;
};

struct FunctionSettings {
    // Always with restarts: restarts = 0 is these functions' single run.
    RunSettings run;
    bool forward_differences = true;
    // Forward differences switch to central ones where a line search first
    // fails (control$grad = "auto").
    bool sharpen_differences = false;
    double step_relative = 0;
    double step_absolute = 0;
    // A limit on calls of the objective's value function (lme4's maxfun),
    // 0 for none: it sets the run's evaluation limit from the calls one
    // evaluation makes here, where the differences are formed.
    std::int32_t call_limit = 0;
    RecordSettings record;
    // The drop-ins' scales and optim's difference steps; run.core's limits
    // are the run's (on z), the user's are kept here.
    Scaling scaling;
};

FunctionSettings read_function_settings(std::int32_t n, const Rcpp::List& settings);

#endif
