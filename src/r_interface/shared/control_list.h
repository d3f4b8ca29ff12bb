// Reading the settings lists that R hands to the routines: the control
// lists of the first routines, and the R functions' settings list, which
// holds every key these readers look for.
#ifndef TRELMOR_CONTROL_LIST_H
#define TRELMOR_CONTROL_LIST_H

#include <Rcpp.h>

#include <cstdint>
#include <vector>

#include "trelmo/types.hpp"

// The list's double key, by exact name.
double read_double_key(const Rcpp::List& control, const char* key);

// The core's settings from the control list for a start of n >= 1 values.
// Every key must be present; ranges are left to the core's own checks.
// Optional "lower" and "upper" elements give the run limits (numeric
// vectors of length n, or NULL); without them it has none. Optional
// "memory", "scale_initial", "pairs_s" and "pairs_y" choose the inverse
// Hessian's form (trelmo::Control); without them it is the dense matrix.
trelmo::Control read_control(std::int32_t n, const Rcpp::List& control);

// An optional numeric element: absent or NULL leaves out empty.
void read_optional_vector(const Rcpp::List& control, const char* key, std::vector<double>& out);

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

#endif
