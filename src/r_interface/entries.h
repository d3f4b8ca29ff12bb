// The three entries behind the registered .Call routines. Each returns the
// result list of make_result_list.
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

// Whether x carries the mark of trelmor::make_objective() (class and tag),
// for the R functions' own check of an objective before a run.
bool has_objective_mark(SEXP x);

#endif
