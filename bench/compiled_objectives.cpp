// Compiled twins of two problems of the R benchmark, for trelmo() with an
// objective that runs no R code. Built once per session with
// Rcpp::sourceCpp(), as a user would.
// [[Rcpp::depends(trelmor)]]
#include <trelmor.h>

#include <cstddef>
#include <vector>

// Sum over pairs (x[2i], x[2i+1]) of 100 (x[2i+1] - x[2i]^2)^2 + (1 - x[2i])^2;
// n = 2 is Rosenbrock's function.
// [[Rcpp::export]]
SEXP ext_rosenbrock_objective() {
    return trelmor::make_objective(
        [](const std::vector<double>& x, std::vector<double>& g, double& f) {
            double sum = 0.0;
            for (std::size_t i = 0; i + 1 < x.size(); i += 2) {
                const double a = x[i + 1] - x[i] * x[i];
                const double b = 1.0 - x[i];
                sum += 100.0 * a * a + b * b;
                g[i] = -400.0 * x[i] * a - 2.0 * b;
                g[i + 1] = 200.0 * a;
            }
            f = sum;
        });
}

// Sum over blocks of four of (x1 + 10 x2)^2 + 5 (x3 - x4)^2 + (x2 - 2 x3)^4
// + 10 (x1 - x4)^4; n = 4 is Powell's singular function.
// [[Rcpp::export]]
SEXP ext_powell_objective() {
    return trelmor::make_objective(
        [](const std::vector<double>& x, std::vector<double>& g, double& f) {
            double sum = 0.0;
            for (std::size_t i = 0; i + 3 < x.size(); i += 4) {
                const double a = x[i] + 10.0 * x[i + 1];
                const double b = x[i + 2] - x[i + 3];
                const double c = x[i + 1] - 2.0 * x[i + 2];
                const double d = x[i] - x[i + 3];
                const double c2 = c * c, d2 = d * d;
                sum += a * a + 5.0 * b * b + c2 * c2 + 10.0 * d2 * d2;
                g[i] = 2.0 * a + 40.0 * d2 * d;
                g[i + 1] = 20.0 * a + 4.0 * c2 * c;
                g[i + 2] = 10.0 * b - 8.0 * c2 * c;
                g[i + 3] = -10.0 * b - 40.0 * d2 * d;
            }
            f = sum;
        });
}
