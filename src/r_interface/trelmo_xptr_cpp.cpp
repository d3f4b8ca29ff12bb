// The entry for a compiled objective: an external pointer to a
// trelmo::Objective made by other compiled code. No R code runs in the run.
#include <Rcpp.h>

#include <cstdint>

#include "entries.h"
#include "run_entry.h"
#include "trelmor_mark.h"
#include "trelmo/types.hpp"

Rcpp::List trelmo_xptr_cpp(Rcpp::NumericVector par, SEXP xptr, Rcpp::List control) {
    // Refuses anything but an external pointer, and keeps the pointer (and so
    // whatever its finalizer would free) alive until the entry returns. It
    // registers no finalizer: the pointer's owner keeps that job.
    const Rcpp::XPtr<trelmo::Objective> handle(xptr);
    const trelmo::Objective& stored = *handle.checked_get();
    // Only a pointer with the whole mark is called: the class can be given
    // to any pointer from R, and calling a pointer to anything but a
    // trelmo::Objective crashes R.
    if (!trelmor::has_mark(xptr))
        Rcpp::stop("xptr must be an external pointer made by trelmor::make_objective() "
                   "(class \"trelmo_objective\" and its tag)");
    // The run works on its own copy: the stored object is the same afterwards
    // and each run starts afresh.
    return run_entry(par, control,
                     [&](std::int32_t) -> const trelmo::Objective& { return stored; });
}

bool has_objective_mark(SEXP x) { return trelmor::has_mark(x); }
