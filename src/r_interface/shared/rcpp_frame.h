// The frame of the .Call routines that run R code: Rcpp's own
// (BEGIN_RCPP/END_RCPP), so that exceptions become R conditions of the
// exception's class, and an R error or interrupt raised in R code run on
// the routine's behalf resumes unchanged. Declaration order is what
// releases things in the right order on every way out: what body() holds
// (its converted arguments) first, then the random-number scope, whose exit
// runs once per call, and the result holder last.
#ifndef TRELMOR_RCPP_FRAME_H
#define TRELMOR_RCPP_FRAME_H

#include <Rcpp.h>

template <class Body>
SEXP rcpp_frame(Body&& body) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    result = body();
    return result;
    END_RCPP
}

#endif
