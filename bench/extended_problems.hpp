// Extended Rosenbrock and extended Powell as loops over plain arrays: each
// writes the gradient into g and returns the value, and allocates nothing.
// The compiled objectives of the R benchmarks (compiled_objectives.cpp, which
// Rcpp::sourceCpp builds with this folder on the include path) and the large
// compiled runs (dlib_lbfgs.cpp) both use them.
#ifndef TRELMO_BENCH_EXTENDED_PROBLEMS_HPP
#define TRELMO_BENCH_EXTENDED_PROBLEMS_HPP

#include <cstddef>

namespace bench_problems {

// Sum over pairs (x[2i], x[2i+1]) of 100 (x[2i+1] - x[2i]^2)^2 + (1 - x[2i])^2;
// n = 2 is Rosenbrock's function.
inline double ext_rosenbrock(const double* x, double* g, std::size_t n) {
    double f = 0.0;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        const double a = x[i + 1] - x[i] * x[i];
        const double b = 1.0 - x[i];
        f += 100.0 * a * a + b * b;
        g[i] = -400.0 * x[i] * a - 2.0 * b;
        g[i + 1] = 200.0 * a;
    }
    return f;
}

// Sum over blocks of four of (x1 + 10 x2)^2 + 5 (x3 - x4)^2 + (x2 - 2 x3)^4
// + 10 (x1 - x4)^4; n = 4 is Powell's singular function.
inline double ext_powell(const double* x, double* g, std::size_t n) {
    double f = 0.0;
    for (std::size_t i = 0; i + 3 < n; i += 4) {
        const double a = x[i] + 10.0 * x[i + 1];
        const double b = x[i + 2] - x[i + 3];
        const double c = x[i + 1] - 2.0 * x[i + 2];
        const double d = x[i] - x[i + 3];
        const double c2 = c * c, d2 = d * d;
        f += a * a + 5.0 * b * b + c2 * c2 + 10.0 * d2 * d2;
        g[i] = 2.0 * a + 40.0 * d2 * d;
        g[i + 1] = 20.0 * a + 4.0 * c2 * c;
        g[i + 2] = 10.0 * b - 8.0 * c2 * c;
        g[i + 3] = -10.0 * b - 40.0 * d2 * d;
    }
    return f;
}

}  // namespace bench_problems

#endif
