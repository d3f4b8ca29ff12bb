// Classical smooth test problems with analytic gradients and known minima.
#ifndef TRELMO_TEST_PROBLEMS_HPP
#define TRELMO_TEST_PROBLEMS_HPP

#include <cmath>
#include <string>
#include <vector>

#include "trelmo/types.hpp"

struct Problem {
    std::string name;
    std::vector<double> start;
    trelmo::Objective objective;
    double fmin;                    // known minimum value
    std::vector<double> minimizer;  // empty when not unique or not needed
};

// Minimum at (c, c), much closer to the start than the first step of length
// 1 from the identity: the first run fails its line search before any
// iteration, and only a restart with a smaller radius gets there.
inline trelmo::Objective near_minimum(double c) {
    return [c](const std::vector<double>& x, std::vector<double>& g, double& f) {
        f = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            f += (x[i] - c) * (x[i] - c);
            g[i] = 2 * (x[i] - c);
        }
    };
}

// Jennrich and Sampson's sums of exp(i x): from (3, 4) the early gradients
// are huge, the first run gets stuck after a few iterations and restarts go
// on from there; minimum 124.362.
inline void jennrich_sampson(const std::vector<double>& x, std::vector<double>& g, double& f) {
    f = 0.0;
    g[0] = g[1] = 0.0;
    for (int i = 1; i <= 10; ++i) {
        const double e1 = std::exp(i * x[0]), e2 = std::exp(i * x[1]);
        const double r = 2 + 2 * i - (e1 + e2);
        f += r * r;
        g[0] += -2 * r * i * e1;
        g[1] += -2 * r * i * e2;
    }
}

inline Problem rosenbrock() {
    return {"rosenbrock", {-1.2, 1.0},
            [](const std::vector<double>& x, std::vector<double>& g, double& f) {
                const double a = x[1] - x[0] * x[0], b = 1 - x[0];
                f = 100 * a * a + b * b;
                g[0] = -400 * x[0] * a - 2 * b;
                g[1] = 200 * a;
            },
            0.0, {1.0, 1.0}};
}

inline Problem powell_badly_scaled() {
    return {"powell badly scaled", {0.0, 1.0},
            [](const std::vector<double>& x, std::vector<double>& g, double& f) {
                const double r1 = 1e4 * x[0] * x[1] - 1;
                const double r2 = std::exp(-x[0]) + std::exp(-x[1]) - 1.0001;
                f = r1 * r1 + r2 * r2;
                g[0] = 2 * r1 * 1e4 * x[1] - 2 * r2 * std::exp(-x[0]);
                g[1] = 2 * r1 * 1e4 * x[0] - 2 * r2 * std::exp(-x[1]);
            },
            0.0, {1.098159e-5, 9.106146}};
}

inline Problem wood() {
    return {"wood", {-3, -1, -3, -1},
            [](const std::vector<double>& x, std::vector<double>& g, double& f) {
                const double a = x[1] - x[0] * x[0], b = 1 - x[0];
                const double c = x[3] - x[2] * x[2], d = 1 - x[2];
                const double e = x[1] + x[3] - 2, h = x[1] - x[3];
                f = 100 * a * a + b * b + 90 * c * c + d * d + 10 * e * e + 0.1 * h * h;
                g[0] = -400 * x[0] * a - 2 * b;
                g[1] = 200 * a + 20 * e + 0.2 * h;
                g[2] = -360 * x[2] * c - 2 * d;
                g[3] = 180 * c + 20 * e - 0.2 * h;
            },
            0.0, {1, 1, 1, 1}};
}

// 0.5 x'Ax - b'x with A = M'M + I for a fixed dense M; minimizer A^{-1} b is
// checked through the gradient instead.
inline Problem dense_quadratic(std::size_t n) {
    std::vector<double> A(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double s = i == j ? 1.0 : 0.0;
            for (std::size_t k = 0; k < n; ++k)
                s += std::sin(1.0 + i + 3.0 * k) * std::sin(1.0 + j + 3.0 * k);
            A[i * n + j] = s;
        }
    std::vector<double> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::cos(0.5 * i);
    Problem p{"dense quadratic", std::vector<double>(n, 0.0),
              [A, b, n](const std::vector<double>& x, std::vector<double>& g, double& f) {
                  f = 0.0;
                  for (std::size_t i = 0; i < n; ++i) {
                      double Ax = 0.0;
                      for (std::size_t j = 0; j < n; ++j) Ax += A[i * n + j] * x[j];
                      g[i] = Ax - b[i];
                      f += 0.5 * x[i] * Ax - b[i] * x[i];
                  }
              },
              0.0, {}};
    return p;
}

inline Problem extended_rosenbrock(std::size_t n) {
    std::vector<double> start(n);
    for (std::size_t i = 0; i < n; i += 2) {
        start[i] = -1.2;
        start[i + 1] = 1.0;
    }
    return {"extended rosenbrock", start,
            [n](const std::vector<double>& x, std::vector<double>& g, double& f) {
                f = 0.0;
                for (std::size_t i = 0; i < n; i += 2) {
                    const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
                    f += 100 * a * a + b * b;
                    g[i] = -400 * x[i] * a - 2 * b;
                    g[i + 1] = 200 * a;
                }
            },
            0.0, std::vector<double>(n, 1.0)};
}

// A run of a table of cases: from start, with the control's settings and
// limits, to a minimum of value fmin.
struct RunCase {
    const char* name;
    std::vector<double> start;
    trelmo::Objective objective;
    trelmo::Control control;
    double fmin = 0.0;
};

// (x - 1)^2 + (exp(s) - 3)^2: from s = -16 the slope along s is below grtol
// (a plateau towards the asymptote 9 as s falls), the minimum 0 at s = log 3.
inline void plateau(const std::vector<double>& x, std::vector<double>& g, double& f) {
    const double e = std::exp(x[1]);
    const double r = e - 3.0;
    f = (x[0] - 1.0) * (x[0] - 1.0) + r * r;
    g[0] = 2.0 * (x[0] - 1.0);
    g[1] = 2.0 * r * e;
}

#endif
