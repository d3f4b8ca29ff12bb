// The entry for a compiled objective: an external pointer to a
// trelmo::Objective made by other compiled code. No R code runs in the run.
#include <Rcpp.h>

#include <cstdint>
#include <vector>

#include "control_result.h"
#include "entries.h"
#include "run_core.h"
#include "trelmo/types.hpp"

Rcpp::List trelmo_xptr_cpp(Rcpp::NumericVector par, SEXP xptr, Rcpp::List control) {
    // Refuses anything but an external pointer, and keeps the pointer (and so
    // whatever its finalizer would free) alive until the entry returns. It
    // registers no finalizer: the pointer's owner keeps that job.
    const Rcpp::XPtr<trelmo::Objective> handle(xptr);
    const trelmo::Objective& stored = *handle.checked_get();

    const std::int32_t n = static_cast<std::int32_t>(par.size());
    if (n < 1) Rcpp::stop("par must have length >= 1");

    const double stepmax_given = read_double_key(control, "stepmax");
    trelmo::Control settings = read_control(n, control);
    const RestartRequest restarts = read_restart_control(control);
    std::vector<double> start(par.begin(), par.end());

    // The worker takes the callable by value: the run works on its own copy,
    // so the stored object is the same afterwards and each run starts afresh.
    return run_core(std::move(start), stored, std::move(settings), restarts, stepmax_given);
}
