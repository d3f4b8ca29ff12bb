// Soft line search along the (already trust-region-cut) step h, in factors
// of h. Stage 1: try 1; if it passes and is still steep, try 2 once. If 1
// fails, stage 2 narrows the bracket [0, 1] by safeguarded quadratic
// interpolation or bisection. At most five evaluations; it stops at the
// first point with sufficient decrease and a slope that is no longer steep.
#ifndef TRELMO_LINE_SEARCH_HPP
#define TRELMO_LINE_SEARCH_HPP

#include <cmath>
#include <cstddef>
#include <vector>

#include "fp_contract.hpp"
#include "types.hpp"
#include "value_target.hpp"
#include "vector_ops.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

// The trials of stage 1.
constexpr double first_trial = 1.0;         // the full step
constexpr double extrapolated_trial = 2.0;  // tried once after a steep pass at 1
// Sufficient decrease: f(t) no more than f(0) + t * this fraction of the
// slope at 0.
constexpr double sufficient_decrease_ratio = 0.05;
// The slope limit: a slope above this fraction of the slope at 0 (nearer to
// zero) is no longer steep.
constexpr double slope_limit_ratio = 0.995;
// Interpolation keeps a trial at least this fraction of the bracket from
// either end.
constexpr double interpolation_safeguard = 0.1;
// Stage 2 interpolates only where the quadratic's curvature term exceeds
// n * this * b (b the bracket's right end); elsewhere it bisects.
constexpr double curvature_floor_per_dimension = 1e-15;
// Evaluations in one search, at most.
constexpr int max_trials = 5;

struct LineSearchOutcome {
    double alpha;  // 0 when no acceptable point was found
    double f;      // value at x + alpha*h
    double slope;  // g(x + alpha*h) . h
    int evaluations;
    // Smallest factor tried: after a failed search, a restart needs to know
    // how close to x every trial already was.
    double shortest_trial;
    // Whether the value at that shortest trial was finite: a finite value no
    // lower than f(x) so close to x measures the gradient against the
    // values; one that is not finite says only that the objective ends
    // there.
    bool shortest_trial_finite;
    // The value there.
    double shortest_trial_value;
    // The shortest factor tried before it, and its value (0 and 0 when the
    // shortest was the first trial): how the value changed as the trials
    // shrank.
    double previous_trial;
    double previous_trial_value;
    // The search ended at a trial whose value reached the value target:
    // alpha and f are that trial's, and whether its gradient was formed
    // (into the trial buffer) is said here.
    bool reached_target = false;
    bool target_gradient = false;
};

// Working buffers of one run lent to the search, the objective's value
// alone when the run has it (Control::value), else null, and the value
// target every trial is tested against.
struct LineSearchBuffers {
    std::vector<double>& x_trial;
    std::vector<double>& g_trial;
    const ValueFunction* value = nullptr;
    ValueTarget target = ValueTarget();
};

// The straight path x + t*h of the unbounded iteration. form() writes the
// trial point (product first, then the sum, exactly as the driver forms the
// accepted point); slope() is the derivative along h there; target() the
// value a trial must reach for sufficient decrease, f0 + t * A.
struct StraightPath {
    const std::vector<double>& x;
    const std::vector<double>& h;

    void form(double t, double* xt) const {
        TRELMO_NO_CONTRACT
        const std::size_t n = x.size();
        for (std::size_t i = 0; i < n; ++i) xt[i] = h[i] * t + x[i];
    }
    double slope(const double* gt) const { return dot(gt, h.data(), x.size()); }
    double target(double t, double A, double f0) const {
        TRELMO_NO_CONTRACT
        return A * t + f0;
    }
};

template <class F, class Path>
struct TrialEvaluator {
    F& fun;
    Path& path;
    LineSearchBuffers buf;
    int count = 0;
    double smallest = first_trial;  // every search starts with the first trial
    bool smallest_finite = true;
    double smallest_value = 0.0;
    double previous = 0.0;
    double previous_value = 0.0;

    // Evaluates the path's point at t into the trial buffers, its value into
    // f_t; its gradient too, unless the value alone was asked for (then
    // slope() asks for it). A trial's gradient is read only where its
    // value passed the decrease test, so a value function spares the
    // gradient of every trial that fails it and changes nothing else (as
    // the backtracking search of J. E. Dennis and R. B. Schnabel, Numerical
    // Methods for Unconstrained Optimization and Nonlinear Equations, 1983,
    // Algorithm A6.3.1, needs values alone until a point is accepted).
    void operator()(double t, double& f_t) {
        path.form(t, buf.x_trial.data());
        const std::vector<double>& xt = buf.x_trial;
        if (buf.value != nullptr) {
            f_t = (*buf.value)(xt);
            gradient_due = true;
        } else {
            fun(xt, buf.g_trial, f_t);
        }
        ++count;
        reached = buf.target.reached(f_t);
        if (t <= smallest) {
            if (count > 1) {
                previous = smallest;
                previous_value = smallest_value;
            }
            smallest = t;
            smallest_finite = std::isfinite(f_t);
            smallest_value = f_t;
        }
    }
    // The slope along the path at the last trial, its gradient first
    // evaluated if only its value was (the objective is called at the point
    // whose value it has just given, and may reuse that value).
    double slope() {
        if (gradient_due) {
            double f_again = 0.0;
            fun(static_cast<const std::vector<double>&>(buf.x_trial), buf.g_trial, f_again);
            gradient_due = false;
        }
        return path.slope(buf.g_trial.data());
    }
    bool gradient_due = false;
    bool reached = false;  // the last trial's value reached the target
};

// g holds the gradient at x on entry; it receives g_trial whenever a trial
// passes its decrease test, so on return it is the gradient at x + alpha*h.
//
// The search runs along path (StraightPath without limits, the projected
// path of bounded.hpp with them), which forms each trial and says what
// decrease it must give.
template <class F, class Path>
LineSearchOutcome soft_line_search_along(F& fun, Path& path, double f0, std::vector<double>& g,
                                         double s0, LineSearchBuffers buf) {
    TRELMO_NO_CONTRACT
    const std::size_t n = g.size();
    TrialEvaluator<F, Path> evaluate{fun, path, buf};
    const double A = sufficient_decrease_ratio * s0;  // sufficient-decrease slope
    const double S = slope_limit_ratio * s0;          // slope limit
    const double abs_S = std::fabs(S);
    auto accept_gradient = [&] {
        for (std::size_t i = 0; i < n; ++i) g[i] = buf.g_trial[i];
    };
    auto outcome = [&](double t, double f_t, double d_t) -> LineSearchOutcome {
        return {t,
                f_t,
                d_t,
                evaluate.count,
                evaluate.smallest,
                evaluate.smallest_finite,
                evaluate.smallest_value,
                evaluate.previous,
                evaluate.previous_value,
                evaluate.reached,
                evaluate.reached && !evaluate.gradient_due};
    };
    // Stage 1's test: sufficient decrease, and a slope not above |S|; the
    // slope, into d_t, only where the decrease holds.
    auto passes = [&](double t, double f_t, double& d_t) {
        TRELMO_NO_CONTRACT
        if (!(f_t <= path.target(t, A, f0))) return false;
        d_t = evaluate.slope();
        return d_t <= abs_S;
    };

    // Stage 1: try 1; if it passes and is still steep, try 2 once.
    double f_1 = 0.0;
    double d_1 = 0.0;
    evaluate(first_trial, f_1);
    if (evaluate.reached) return outcome(first_trial, f_1, 0.0);
    if (passes(first_trial, f_1, d_1)) {
        accept_gradient();
        if (!(S > d_1)) return outcome(first_trial, f_1, d_1);
        // f_2 carries the value of the trial at 1 into the extrapolation call.
        double f_2 = f_1;
        double d_2 = 0.0;
        evaluate(extrapolated_trial, f_2);
        if (evaluate.reached) return outcome(extrapolated_trial, f_2, 0.0);
        if (!passes(extrapolated_trial, f_2, d_2)) return outcome(first_trial, f_1, d_1);
        accept_gradient();
        return outcome(extrapolated_trial, f_2, d_2);
    }

    // Stage 2: the bracket [0, 1] after the one evaluation at 1.
    double a = 0.0, f_a = f0, d_a = s0;
    double b = first_trial, f_b = f_1;
    const double eps =
        static_cast<double>(static_cast<int>(n)) * curvature_floor_per_dimension;
    double d = b - a;
    for (;;) {
        const double q = (f_b - f_a) - d_a * d;
        double t;
        if (q > b * eps) {
            // Vertex of the quadratic through (a, f_a) with slope d_a and
            // (b, f_b), kept interpolation_safeguard of the bracket from
            // both ends.
            const double e = d * interpolation_safeguard;
            const double lo = a + e;
            const double hi = b - e;
            const double v = a - ((d * d) / q) * (0.5 * d_a);
            const double m = lo > v ? lo : v;
            t = hi < m ? hi : m;
        } else {
            t = (b + a) * 0.5;
        }
        double f_t = 0.0;
        evaluate(t, f_t);
        if (evaluate.reached) return outcome(t, f_t, 0.0);
        if (path.target(t, A, f0) > f_t) {
            const double d_t = evaluate.slope();
            accept_gradient();
            if (abs_S >= std::fabs(d_t)) return outcome(t, f_t, d_t);
            a = t;
            f_a = f_t;
            d_a = d_t;
        } else {
            b = t;
            f_b = f_t;
        }
        d = b - a;
        if (d <= 0 || evaluate.count == max_trials) return outcome(a, f_a, d_a);
    }
}

// The search along the straight path x + t*h.
template <class F>
LineSearchOutcome soft_line_search(F& fun, const std::vector<double>& x, double f0,
                                   std::vector<double>& g, const std::vector<double>& h,
                                   double s0, LineSearchBuffers buf) {
    StraightPath path{x, h};
    return soft_line_search_along(fun, path, f0, g, s0, buf);
}

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
