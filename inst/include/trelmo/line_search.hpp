// Soft line search along the (already trust-region-cut) step h: tries 1,
// extrapolates once to 2 while the slope stays steep, otherwise narrows the
// bracket by safeguarded quadratic interpolation or bisection. At most five
// evaluations; it stops at the first point with sufficient decrease and a
// slope that is no longer steep.
#ifndef TRELMO_LINE_SEARCH_HPP
#define TRELMO_LINE_SEARCH_HPP

#include <cmath>
#include <cstddef>
#include <vector>

#include "fp_contract.hpp"
#include "vector_ops.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

struct LineSearchOutcome {
    double alpha;  // 0 when no acceptable point was found
    double f;      // value at x + alpha*h
    double slope;  // g(x + alpha*h) . h
    int evaluations;
    // Smallest factor tried: after a failed search, a restart needs to know
    // how close to x every trial already was.
    double shortest_trial;
};

// Working buffers of one run lent to the search.
struct LineSearchBuffers {
    std::vector<double>& x_trial;
    std::vector<double>& g_trial;
};

template <class F>
struct TrialEvaluator {
    F& fun;
    const std::vector<double>& x;
    const std::vector<double>& h;
    LineSearchBuffers buf;
    int count = 0;
    double smallest = 1.0;  // the first trial is always at 1

    // Evaluates x + t*h (product first, then the sum, exactly as the driver
    // forms the accepted point) into the trial buffers; returns the slope.
    double operator()(double t, double& f_t) {
        TRELMO_NO_CONTRACT
        const std::size_t n = x.size();
        double* xt = buf.x_trial.data();
        for (std::size_t i = 0; i < n; ++i) xt[i] = x[i];
        for (std::size_t i = 0; i < n; ++i) xt[i] = h[i] * t + xt[i];
        fun(static_cast<const std::vector<double>&>(buf.x_trial), buf.g_trial, f_t);
        ++count;
        if (t < smallest) smallest = t;
        return dot(buf.g_trial.data(), h.data(), n);
    }
};

// g holds the gradient at x on entry; it receives g_trial whenever a trial
// passes its decrease test, so on return it is the gradient at x + alpha*h.
template <class F>
LineSearchOutcome soft_line_search(F& fun, const std::vector<double>& x, double f0,
                                   std::vector<double>& g, const std::vector<double>& h,
                                   double s0, LineSearchBuffers buf) {
    TRELMO_NO_CONTRACT
    const std::size_t n = x.size();
    TrialEvaluator<F> evaluate{fun, x, h, buf};
    const double A = 0.05 * s0;    // sufficient-decrease slope
    const double S = 0.995 * s0;   // slope limit
    const double abs_S = std::fabs(S);
    auto accept_gradient = [&] {
        for (std::size_t i = 0; i < n; ++i) g[i] = buf.g_trial[i];
    };

    double a = 0.0, f_a = f0, d_a = s0;
    double b = 1.0, f_b = 0.0;
    bool extrapolated = false;

    // Stage 1: the trial at 1 and at most one extrapolation to 2. f_b carries
    // the value of the trial at 1 into the extrapolation call.
    for (;;) {
        const double d_b = evaluate(b, f_b);
        if (f_b <= A * b + f0 && d_b <= abs_S) {
            accept_gradient();
            if (b >= 2) return {2.0, f_b, d_b, evaluate.count, evaluate.smallest};
            if (S > d_b) {
                a = b;
                f_a = f_b;
                d_a = d_b;
                extrapolated = true;
                b = 2.0;
                continue;
            }
            return {b, f_b, d_b, evaluate.count, evaluate.smallest};
        }
        if (extrapolated) return {a, f_a, d_a, evaluate.count, evaluate.smallest};
        break;
    }

    // Stage 2: here a = 0, b = 1 and one evaluation has been made.
    const double eps = static_cast<double>(static_cast<int>(n)) * 1e-15;
    double d = b - a;
    for (;;) {
        const double q = (f_b - f_a) - d_a * d;
        double t;
        if (q > b * eps) {
            // Vertex of the quadratic through (a, f_a) with slope d_a and
            // (b, f_b), kept at least a tenth of the bracket from both ends.
            const double e = d * 0.1;
            const double lo = a + e;
            const double hi = b - e;
            const double v = a - ((d * d) / q) * (0.5 * d_a);
            const double m = lo > v ? lo : v;
            t = hi < m ? hi : m;
        } else {
            t = (b + a) * 0.5;
        }
        double f_t = 0.0;
        const double d_t = evaluate(t, f_t);
        if (A * t + f0 > f_t) {
            accept_gradient();
            if (abs_S >= std::fabs(d_t)) return {t, f_t, d_t, evaluate.count, evaluate.smallest};
            a = t;
            f_a = f_t;
            d_a = d_t;
        } else {
            b = t;
            f_b = f_t;
        }
        d = b - a;
        if (d <= 0 || evaluate.count == 5) return {a, f_a, d_a, evaluate.count, evaluate.smallest};
    }
}

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
