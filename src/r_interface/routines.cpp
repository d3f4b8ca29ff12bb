// The frames of the .Call routines, written out rather than generated: the
// arguments are converted from the last to the first, so that when several
// are malformed the error names the last one, whatever order a compiler
// evaluates function arguments in.
//
// Each frame is Rcpp's own (BEGIN_RCPP/END_RCPP): exceptions become R
// conditions of the exception's class, and an R error or interrupt raised in
// R code run on the routine's behalf resumes unchanged. Declaration order is
// what releases things in the right order on every way out: the converted
// arguments first, newest first, then the random-number scope, whose exit
// runs once per call, and the result holder last.
#include <Rcpp.h>

#include "entries.h"
#include "r_conversions.h"
#include "routines.h"

extern "C" SEXP _trelmor_trelmo_cpp(SEXP parSEXP, SEXP fnSEXP, SEXP grSEXP, SEXP has_grSEXP,
                                    SEXP controlSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    Rcpp::List control = as_list(controlSEXP);
    const bool has_gr = as_bool(has_grSEXP);
    Rcpp::Function gr(grSEXP);
    Rcpp::Function fn(fnSEXP);
    Rcpp::NumericVector par = as_numeric_vector(parSEXP);
    result = trelmo_cpp(par, fn, gr, has_gr, control);
    return result;
    END_RCPP
}

extern "C" SEXP _trelmor_trelmo_fdf_cpp(SEXP parSEXP, SEXP fdfunSEXP, SEXP controlSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    Rcpp::List control = as_list(controlSEXP);
    Rcpp::Function fdfun(fdfunSEXP);
    Rcpp::NumericVector par = as_numeric_vector(parSEXP);
    result = trelmo_fdf_cpp(par, fdfun, control);
    return result;
    END_RCPP
}

// xptr goes to the entry as it came: the entry checks it.
extern "C" SEXP _trelmor_trelmo_xptr_cpp(SEXP parSEXP, SEXP xptrSEXP, SEXP controlSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    Rcpp::List control = as_list(controlSEXP);
    Rcpp::NumericVector par = as_numeric_vector(parSEXP);
    result = trelmo_xptr_cpp(par, xptrSEXP, control);
    return result;
    END_RCPP
}

// TRUE or FALSE for any object; it never fails, so it needs no Rcpp frame.
extern "C" SEXP _trelmor_has_mark(SEXP xSEXP) {
    return Rf_ScalarLogical(has_objective_mark(xSEXP));
}
