// Conversions of R values into the types the entries work with.
//
// They give Rcpp's results, exception classes and messages, with two
// differences that only show where Rcpp's own conversions would be unsafe:
// R's coercion runs under unwind protection, so a coercion warning that
// options(warn = 2) turns into an error unwinds the C++ frames instead of
// jumping over them; and a language object headed for as.list() is quoted, so
// its call is converted rather than run.
#ifndef TRELMOR_R_CONVERSIONS_H
#define TRELMOR_R_CONVERSIONS_H

#include <Rcpp.h>

#include <cstdint>

// A numeric vector: a double vector as it is, logical, integer, complex and
// raw vectors coerced; anything else is Rcpp::not_compatible.
Rcpp::NumericVector as_numeric_vector(SEXP x);

// A double vector from a double, logical or integer vector only.
Rcpp::NumericVector as_real_vector_strict(SEXP x);

// One value of length exactly 1, coerced as Rcpp::as<T> coerces it.
double as_double(SEXP x);
std::int32_t as_int(SEXP x);
bool as_bool(SEXP x);

// A list as it is; any other object is replaced by as.list(object), evaluated
// in the global environment.
Rcpp::List as_list(SEXP x);

// The first element named key, by exact name, or nullptr when the list has
// no names or no such element.
SEXP find_element(SEXP list, const char* key);

// The same element; Rcpp::index_out_of_bounds when the list has no names or
// no such element.
SEXP lookup(const Rcpp::List& list, const char* key);

#endif
