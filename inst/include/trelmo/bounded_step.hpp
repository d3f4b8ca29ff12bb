// The step and the line-search path of the bounded iteration: a projected
// quasi-Newton method with an epsilon-active set, after
//
//   D. P. Bertsekas, "Projected Newton methods for optimization problems with
//   simple constraints", SIAM J. Control and Optimization 20(2):221-246, 1982,
//
// in the form of the projected BFGS iteration of C. T. Kelley, "Iterative
// Methods for Optimization", SIAM 1999, section 5.5.
//
// At a point x of the box, a coordinate is held (in the active set) when it
// lies within eps of a bound and the gradient pushes it out of the box, or
// when its bound fixes it. The held coordinates move straight to their bound;
// the free ones take the quasi-Newton step of the reduced problem, -(H v)
// with v the gradient with the held components set to zero. The trial points
// of the line search are x + t*h projected onto the box, and sufficient
// decrease is measured along that projected path. Only products H*v are
// needed, so any inverse Hessian that can form them (the dense packed one,
// or one kept as a few pairs of vectors) serves the same step.
//
// eps is min(w, delta / 10): w = |x - P(x - g)|, the length of the projected
// gradient step, which vanishes at a stationary point, so near a solution
// only the coordinates truly held by their bound count as held; and a tenth
// of the trust radius, so that a held coordinate's move to its bound stays
// small beside the step. Measured on the bound-constrained benchmark
// (bench/bounded.R, 50 problems): eps = min(w, delta) solved 47 with a
// median of 59 evaluations on the problems every method solves; eps = 0 (only
// coordinates exactly at a bound) 47 with 52; min(w, delta / 10) 47 with 51.
// A positive eps also keeps the guarantee of Bertsekas's analysis, which an
// exact binding set can lose by "jamming" short of a bound.
//
// The BFGS pair of an iteration is reduced to the coordinates that moved: a
// held coordinate's gradient changes while it cannot move, and would teach
// the update a curvature of the free problem that is not there.
#ifndef TRELMO_BOUNDED_STEP_HPP
#define TRELMO_BOUNDED_STEP_HPP

#include <cmath>
#include <cstddef>
#include <vector>

#include "box.hpp"
#include "fp_contract.hpp"
#include "line_search.hpp"
#include "vector_ops.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

// w = |x - P(x - g)|, the length of the projected gradient step.
inline double projected_gradient_step(const double* x, const double* g, const Box& box,
                                      std::size_t n) {
    TRELMO_NO_CONTRACT
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = x[i] - box.clip(x[i] - g[i], i);
        sum += d * d;
    }
    return std::sqrt(sum);
}

// The held distance is at most this fraction of the trust radius.
constexpr double held_distance_ratio = 0.1;

// Where a held coordinate goes: the bound the gradient pushes it to.
enum : unsigned char { coordinate_free = 0, held_at_lower = 1, held_at_upper = 2, held_fixed = 3 };

// Marks the held coordinates for this iteration (see above) into held.
inline void mark_held(const double* x, const double* g, const Box& box, double eps,
                      unsigned char* held, std::size_t n) {
    TRELMO_NO_CONTRACT
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char m = coordinate_free;
        if (box.fixed(i)) {
            m = held_fixed;
        } else if (g[i] > 0 && x[i] - box.lower[i] <= eps) {
            m = held_at_lower;
        } else if (g[i] < 0 && box.upper[i] - x[i] <= eps) {
            m = held_at_upper;
        }
        held[i] = m;
    }
}

// The step from x. product(v, out) forms out = H*v; identity skips it (the
// reduced step is then the projected steepest descent). v and Hv are
// scratch. A free coordinate at a bound whose step would leave the box is not
// moved: the projection would stop it at once anyway, and leaving it in would
// make the step's length and slope promise a move that cannot happen.
template <class Product>
void bounded_step(const double* x, const double* g, const Box& box, const unsigned char* held,
                  bool identity, Product&& product, double* v, double* Hv, double* h,
                  std::size_t n) {
    TRELMO_NO_CONTRACT
    for (std::size_t i = 0; i < n; ++i) v[i] = held[i] == coordinate_free ? g[i] : 0.0;
    if (identity) {
        for (std::size_t i = 0; i < n; ++i) Hv[i] = v[i];
    } else {
        product(v, Hv);
    }
    for (std::size_t i = 0; i < n; ++i) {
        double step;
        switch (held[i]) {
            case held_at_lower: step = box.lower[i] - x[i]; break;
            case held_at_upper: step = box.upper[i] - x[i]; break;
            case held_fixed: step = 0.0; break;
            default:
                step = -Hv[i];
                if ((step < 0 && box.at_lower(x[i], i)) || (step > 0 && box.at_upper(x[i], i)))
                    step = 0.0;
        }
        h[i] = step;
    }
}

// The length of the step's free part.
inline double free_norm(const double* h, const unsigned char* held, std::size_t n) {
    TRELMO_NO_CONTRACT
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        if (held[i] == coordinate_free) sum += h[i] * h[i];
    return std::sqrt(sum);
}

// Zeroes the gradient change of every coordinate that did not move in the
// iteration just made (held at its bound, fixed, or blocked there), so that
// the pair (s, y) is that of the free coordinates.
inline void reduce_pair(double* s, double* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] == 0) y[i] = 0.0;
    }
}

// The line search's path x + t*h projected onto the box. It remembers, for
// the trial formed last, which coordinates the projection left alone (they
// move with t, the others stay at a bound) and g0 . (x_t - x), the first-order
// decrease the trial promises.
struct ProjectedPath {
    const std::vector<double>& x;
    const std::vector<double>& h;
    const std::vector<double>& g0;  // the gradient at x
    const Box& box;
    std::vector<unsigned char>& moving;
    double promised = 0.0;

    // The same arithmetic as the straight path's trial, then the clip; the
    // driver forms the accepted point the same way, bit for bit.
    void form(double t, double* xt) {
        TRELMO_NO_CONTRACT
        const std::size_t n = x.size();
        double lin = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = h[i] * t + x[i];
            const double c = box.clip(v, i);
            xt[i] = c;
            moving[i] = c == v && v != box.lower[i] && v != box.upper[i];
            lin += g0[i] * (c - x[i]);
        }
        promised = lin;
    }
    // The slope along the path at the trial: only the moving coordinates.
    double slope(const double* gt) const {
        TRELMO_NO_CONTRACT
        const std::size_t n = x.size();
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            if (moving[i]) sum += gt[i] * h[i];
        return sum;
    }
    // Sufficient decrease along the projected path (Bertsekas's Armijo rule
    // on the projection arc), with the soft search's own ratio.
    double target(double, double, double f0) const {
        TRELMO_NO_CONTRACT
        return sufficient_decrease_ratio * promised + f0;
    }
};

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
