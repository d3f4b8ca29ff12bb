// Translation between the R control and result lists and the core's records.
#ifndef TRELMOR_CONTROL_RESULT_H
#define TRELMOR_CONTROL_RESULT_H

#include <Rcpp.h>

#include <cstdint>

#include "trelmo/restart.hpp"
#include "trelmo/types.hpp"

// The control list's double key, by exact name, as read_control reads its
// own double keys; the entries read "stepmax" with it before read_control so
// that the result can echo it.
double read_double_key(const Rcpp::List& control, const char* key);

// The core's settings from the control list for a start of n >= 1 values.
// Every key must be present; ranges are left to the core's own checks.
// Optional "lower" and "upper" elements give the run limits (numeric
// vectors of length n, or NULL); without them it has none. Optional
// "memory", "scale_initial", "pairs_s" and "pairs_y" choose the inverse
// Hessian's form (trelmo::Control); without them it is the dense matrix.
trelmo::Control read_control(std::int32_t n, const Rcpp::List& control);

// The limits alone, into settings.lower and settings.upper: what an entry
// needs to keep its own finite differences inside the box. Absent or NULL
// elements leave the side empty.
void read_bounds(const Rcpp::List& control, trelmo::Control& settings);

// Restarts are asked for by a "restarts" element in the control list (with
// "reltol" beside it); a list without one gives the single run, so callers
// of the routines that do not know of restarts see no change.
struct RestartRequest {
    bool requested = false;
    trelmo::RestartControl settings;
};
RestartRequest read_restart_control(const Rcpp::List& control);

// Progress lines are asked for by a "report" element, a whole number of
// iterations > 0 between two lines; a list without one prints nothing, and
// the result is 0.
std::int32_t read_report(const Rcpp::List& control);

// The "report" element as it is (0 for no lines), for a list that always
// has one.
std::int32_t read_report_every(const Rcpp::List& control);

// The nine-element named list returned to R; stepmax_given is the control's
// "stepmax", since the result carries no trust radius, and iterations the
// iterations completed (over all runs when there are restarts), as the
// progress callback counted them. With memory > 0 (the limited form) the
// list ends with "memory" and the final pairs, "pairs_s" and "pairs_y"
// (oldest first, n values a pair), which a later control list may give back.
Rcpp::List make_result_list(const trelmo::Result& result, double stepmax_given,
                            std::int32_t iterations, std::int32_t memory);

// The same nine elements, then "restarts" (integer), "converged", "finite",
// "evaluation_limit" (logical), "start_value" (double), "domain_edge"
// (logical), "polled" (integer), "rough" and "poll_complete" (logical),
// "second_start" (integer: 0 none, 1 ran and lost, 2 its end is the result),
// for a run with restarts.
Rcpp::List make_result_list(const trelmo::RestartedResult& result, double stepmax_given,
                            std::int32_t iterations, std::int32_t memory);

#endif
