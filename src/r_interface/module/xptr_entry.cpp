// The entry for a compiled objective: an external pointer to a
// trelmo::Objective made by other compiled code. No R code runs in the run.
#include <Rcpp.h>

#include <cstdint>

#include "../shared/objective_pointer.h"
#include "entries.h"
#include "entry_run.h"
#include "trelmo/types.hpp"

Rcpp::List trelmo_xptr_cpp(Rcpp::NumericVector par, SEXP xptr, Rcpp::List control) {
    // Rcpp's errors for a non-pointer and an emptied one come first here.
    const trelmo::Objective& stored = marked_objective<EntryPolicy>(
        xptr, MarkCheck::last,
        "xptr must be an external pointer made by trelmor::make_objective() "
        "(class \"trelmo_objective\" and its tag)");
    // The run works on its own copy: the stored object is the same afterwards
    // and each run starts afresh.
    return run_from_control(par, control,
                            [&](std::int32_t) -> const trelmo::Objective& { return stored; });
}
