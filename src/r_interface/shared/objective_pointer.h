// The one check of a compiled objective handed over from R: an external
// pointer to a trelmo::Objective with trelmor's whole mark (class and tag).
// Only such a pointer is called: the class can be given to any pointer from
// R, and calling a pointer to anything but a trelmo::Objective crashes R.
#ifndef TRELMOR_OBJECTIVE_POINTER_H
#define TRELMOR_OBJECTIVE_POINTER_H

#include <Rcpp.h>

#include "trelmo/types.hpp"
#include "trelmor_mark.h"

// When the mark is looked at: before Rcpp's own checks, so that anything
// without the mark gets the routine's refusal, or after them, so that a
// non-pointer and a pointer that lost its address get Rcpp's errors
// ("Expecting an external pointer: [type=...]."; "external pointer is not
// valid") and only a live pointer without the mark gets the refusal.
enum class MarkCheck { first, last };

// The objective behind x, which the run may copy but not keep: x keeps it
// alive for as long as the routine's argument does. Policy::raise(refusal)
// refuses x; it never returns.
template <class Policy>
const trelmo::Objective& marked_objective(SEXP x, MarkCheck when, const char* refusal) {
    if (when == MarkCheck::first && !trelmor::has_mark(x)) Policy::raise(refusal);
    // No finalizer is registered: the pointer's owner keeps that job.
    const Rcpp::XPtr<trelmo::Objective> handle(x);
    const trelmo::Objective& stored = *handle.checked_get();
    if (!trelmor::has_mark(x)) Policy::raise(refusal);
    return stored;
}

#endif
