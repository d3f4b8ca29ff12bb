// Compiled twins of two problems of the R benchmark, for trelmo() with an
// objective that runs no R code. Built once per session with
// Rcpp::sourceCpp(), as a user would; the functions themselves are those of
// extended_problems.hpp, which the large compiled runs use too.
// [[Rcpp::depends(trelmor)]]
#include <trelmor.h>

#include <vector>

#include "extended_problems.hpp"

// [[Rcpp::export]]
SEXP ext_rosenbrock_objective() {
    return trelmor::make_objective(
        [](const std::vector<double>& x, std::vector<double>& g, double& f) {
            f = bench_problems::ext_rosenbrock(x.data(), g.data(), x.size());
        });
}

// [[Rcpp::export]]
SEXP ext_powell_objective() {
    return trelmor::make_objective(
        [](const std::vector<double>& x, std::vector<double>& g, double& f) {
            f = bench_problems::ext_powell(x.data(), g.data(), x.size());
        });
}
