// The frames of the first routines, written out rather than generated: the
// arguments are converted from the last to the first, so that when several
// are malformed the error names the last one, whatever order a compiler
// evaluates function arguments in. The converted arguments are released
// newest first, before the frame's own (../shared/rcpp_frame.h).
#include <Rcpp.h>

#include "../shared/r_conversions.h"
#include "../shared/rcpp_frame.h"
#include "../shared/routines.h"
#include "entries.h"

extern "C" SEXP _trelmor_trelmo_cpp(SEXP parSEXP, SEXP fnSEXP, SEXP grSEXP, SEXP has_grSEXP,
                                    SEXP controlSEXP) {
    return rcpp_frame([&] {
        Rcpp::List control = as_list(controlSEXP);
        const bool has_gr = as_bool(has_grSEXP);
        Rcpp::Function gr(grSEXP);
        Rcpp::Function fn(fnSEXP);
        Rcpp::NumericVector par = as_numeric_vector(parSEXP);
        return trelmo_cpp(par, fn, gr, has_gr, control);
    });
}

extern "C" SEXP _trelmor_trelmo_fdf_cpp(SEXP parSEXP, SEXP fdfunSEXP, SEXP controlSEXP) {
    return rcpp_frame([&] {
        Rcpp::List control = as_list(controlSEXP);
        Rcpp::Function fdfun(fdfunSEXP);
        Rcpp::NumericVector par = as_numeric_vector(parSEXP);
        return trelmo_fdf_cpp(par, fdfun, control);
    });
}

// xptr goes to the entry as it came: the entry checks it.
extern "C" SEXP _trelmor_trelmo_xptr_cpp(SEXP parSEXP, SEXP xptrSEXP, SEXP controlSEXP) {
    return rcpp_frame([&] {
        Rcpp::List control = as_list(controlSEXP);
        Rcpp::NumericVector par = as_numeric_vector(parSEXP);
        return trelmo_xptr_cpp(par, xptrSEXP, control);
    });
}
