// A check of a converged point by a poll along the coordinate directions.
//
// The stop rules certify a point by first-order evidence: a small (projected)
// gradient, a small step, or a restart that could not lower the value. That
// evidence is thin where the objective is flat to first order but falls
// further away: a variance parameter at its limit on which the value depends
// through its square (zero derivative, negative curvature), or a log-scale
// parameter on the plateau of an asymptote (gradient and curvature both
// below any tolerance, a lower basin some units away). Second-order
// necessary conditions (J. Nocedal and S. J. Wright, Numerical Optimization,
// 2nd ed., Springer 2006, Theorems 2.3 and 12.5) rule such points out, but
// the quasi-Newton matrix cannot tell: it holds curvature learned elsewhere.
//
// So the point is polled as a pattern search polls it: one trial along a
// coordinate direction that conforms to the box (R. M. Lewis and V. Torczon,
// "Pattern search algorithms for bound constrained minimization", SIAM
// Journal on Optimization 9(4):1082-1099, 1999), the downhill side of a free
// coordinate, the inward side of a coordinate at a limit whose gradient does
// not hold it there. Only the coordinates whose evidence is thin are polled:
// - at a limit, one whose gradient is within grtol of zero (the limit, not
//   a multiplier, holds it);
// - free, one whose curvature the run never measured as large enough to
//   matter: the last step's secant estimate y_i / s_i (the diagonal
//   secant, as in the diagonal quasi-Newton updates of J. E. Dennis and
//   H. Wolkowicz, "Sizing and least-change secant methods", SIAM Journal on
//   Numerical Analysis 30(5):1291-1314, 1993) predicts a change below the
//   tolerance over the poll's first step in either sense (a negative ratio
//   of some size comes from the coupling of coordinates, not from a flat
//   one), or the coordinate did not move in that step; and every free one
//   after a run that made no step it still holds (a stop at the first
//   iteration). A trial with a lower value is expanded along its
// direction while the value keeps falling (as a successful poll enlarges its
// mesh); a direction that lowers the value by more than the restart test's
// relative tolerance shows the point is no minimum, and the run goes on from
// the lowest point found. At a minimum each direction costs one evaluation:
// the first trial lies beyond the minimum along it, and the value rises.
#ifndef TRELMO_COORDINATE_POLL_HPP
#define TRELMO_COORDINATE_POLL_HPP

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "cancel.hpp"
#include "fp_contract.hpp"
#include "types.hpp"
#include "value_target.hpp"
#include "vector_ops.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

// The first trial's distance along coordinate i: this fraction of
// max(|x_i|, 1), so that it measures the parameter on its own scale and
// lies well beyond the reach of the finite differences' steps.
constexpr double poll_step_ratio = 1e-3;
// After a lower value the next trial goes this many times as far.
constexpr double poll_expansion = 4.0;
// At most this many trials along one direction (4^30 * 1e-3 exceeds 1e15).
constexpr int poll_max_trials = 30;

struct CoordinatePoll {
    bool lower = false;       // a point lower by more than the tolerance was found
    std::vector<double> x;    // the lowest point found
    double f = 0.0;           // its value
    double step = 0.0;        // the distance from the polled point to it
    std::int32_t evaluations = 0;
    std::int32_t directions = 0;  // directions polled
    bool complete = true;         // every thin direction polled within the budget
    // A trial's value reached the value target: x and f are that trial's,
    // and gradient its gradient where it was formed (else empty).
    bool reached_target = false;
    std::vector<double> gradient;
};


// The first trial's distance along coordinate i.
inline double poll_first_step(double xi) {
    TRELMO_NO_CONTRACT
    const double scale = std::fabs(xi) > 1.0 ? std::fabs(xi) : 1.0;
    return poll_step_ratio * scale;
}

// Whether the last step measured a curvature along free coordinate i that
// makes the poll's first step t pointless: |y_i / s_i| * t^2 / 2 above the
// tolerance. Without a pair, or where s_i is 0, nothing was measured.
inline bool curvature_known(const std::vector<double>& s, const std::vector<double>& y,
                            std::size_t i, double t, double tolerance) {
    TRELMO_NO_CONTRACT
    if (s.empty() || !(s[i] != 0)) return false;
    const double curvature = std::fabs(y[i] / s[i]);
    return (curvature * 0.5) * (t * t) > tolerance;
}

// Which way coordinate i is polled: +1, -1, or 0 for not at all. At a limit
// the inward side, unless the gradient points out of the box by more than
// grtol there (the limit, held by a positive multiplier, is first-order
// optimal along it); a fixed coordinate not at all; a free one downhill (up
// when the gradient is exactly zero), unless `measured`.
inline int poll_direction(double xi, double gi, double lo, double hi, double grtol,
                          bool measured) {
    if (lo == hi) return 0;
    if (xi == lo) return gi > grtol ? 0 : 1;
    if (xi == hi) return gi < -grtol ? 0 : -1;
    if (measured) return 0;
    return gi > 0 ? -1 : 1;
}

// Polls x (value f, gradient g; s and y the last pair, or empty) within
// [lower, upper] (empty: no limit), at most `budget` evaluations; stops at
// the first direction that lowers the value by more than `tolerance`. A
// trial counts as lower only with a finite value and gradient, so that the
// run that goes on from it starts from a point it can use. With `value`
// set (Control::value), a trial is first valued alone, and its gradient
// asked for only where that value is lower: at a minimum every trial
// rises, and a poll of values costs what the values cost. A trial is one
// evaluation either way.
template <class F>
CoordinatePoll poll_coordinates(F& fun, const std::vector<double>& x, double f,
                                const std::vector<double>& g, const std::vector<double>& s,
                                const std::vector<double>& y, const std::vector<double>& lower,
                                const std::vector<double>& upper, double grtol, double tolerance,
                                std::int32_t budget, const Poll& poll,
                                const ValueFunction& value = ValueFunction(),
                                const ValueTarget& target = ValueTarget()) {
    TRELMO_NO_CONTRACT
    const std::size_t n = x.size();
    const double inf = std::numeric_limits<double>::infinity();
    CoordinatePoll out;
    out.x = x;
    out.f = f;
    std::vector<double> trial = x, gy(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double lo = lower.empty() ? -inf : lower[i];
        const double hi = upper.empty() ? inf : upper[i];
        double t = poll_first_step(x[i]);
        const int dir = poll_direction(x[i], g[i], lo, hi, grtol,
                                       curvature_known(s, y, i, t, tolerance));
        if (dir == 0) continue;
        if (out.evaluations >= budget) {
            out.complete = false;
            break;
        }
        ++out.directions;
        const double room = dir > 0 ? hi - x[i] : x[i] - lo;
        double best = f;
        double best_t = 0.0;
        double best_xi = x[i];
        for (int k = 0; k < poll_max_trials && out.evaluations < budget; ++k) {
            if (t > room) t = room;
            const double moved = x[i] + static_cast<double>(dir) * t;
            trial[i] = moved < lo ? lo : (moved > hi ? hi : moved);
            double fy = 0.0;
            poll();
            const std::vector<double>& point = trial;
            ++out.evaluations;
            const bool value_first = static_cast<bool>(value);
            if (value_first) {
                fy = value(point);
            } else {
                fun(point, gy, fy);
            }
            if (target.reached(fy)) {
                out.reached_target = true;
                out.x = trial;
                out.f = fy;
                if (!value_first) out.gradient = gy;
                return out;
            }
            if (value_first) {
                if (!(fy < best) || !std::isfinite(fy)) break;
                // The objective at the point whose value it has just given.
                double again = 0.0;
                fun(point, gy, again);
            }
            if (!(fy < best) || !std::isfinite(fy) || !all_finite(gy)) break;
            best = fy;
            best_t = t;
            best_xi = trial[i];
            if (t == room) break;
            t = t * poll_expansion;
        }
        if (f - best > tolerance) {
            trial[i] = best_xi;
            out.lower = true;
            out.x = trial;
            out.f = best;
            out.step = best_t;
            return out;
        }
        trial[i] = x[i];
    }
    return out;
}

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
