// The three entries behind the first routines' .Call frames. Each returns
// the run's list (see ../shared/result_list.h).
#ifndef TRELMOR_ENTRIES_H
#define TRELMOR_ENTRIES_H

#include <Rcpp.h>

// fn (and gr when has_gr, else finite differences of fn, forward or central
// as control$grad_type says, with steps from control$gradstep).
Rcpp::List trelmo_cpp(Rcpp::NumericVector par, Rcpp::Function fn, Rcpp::Function gr, bool has_gr,
                      Rcpp::List control);

// One R function returning list(f = value, g = gradient).
Rcpp::List trelmo_fdf_cpp(Rcpp::NumericVector par, Rcpp::Function fdfun, Rcpp::List control);

// A trelmo::Objective behind an external pointer; no R code runs in the run.
Rcpp::List trelmo_xptr_cpp(Rcpp::NumericVector par, SEXP xptr, Rcpp::List control);

#endif
