// Lower and upper limits on the variables: the projection onto
// the box, and the two readings of the gradient that the bounded iteration
// makes at a point of the box.
//
// A coordinate sits at a bound when it equals it exactly: every point the
// bounded iteration forms is clipped to the box with std::min/std::max, so a
// coordinate that reaches a bound lands on it bit for bit.
#ifndef TRELMO_BOX_HPP
#define TRELMO_BOX_HPP

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "fp_contract.hpp"
#include "types.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

// The limits of one run, both of length n; -inf/+inf where a side is open.
struct Box {
    std::vector<double> lower;
    std::vector<double> upper;

    double clip(double v, std::size_t i) const {
        // max first: a coordinate fixed by lower == upper gets that value.
        const double above = v < lower[i] ? lower[i] : v;
        return above > upper[i] ? upper[i] : above;
    }
    bool fixed(std::size_t i) const { return lower[i] == upper[i]; }
    bool at_lower(double xi, std::size_t i) const { return xi == lower[i]; }
    bool at_upper(double xi, std::size_t i) const { return xi == upper[i]; }
};

// True when some coordinate has a finite limit: only then does a run take the
// bounded iteration. Empty vectors and all-infinite ones leave the run exactly
// as it is without limits.
inline bool has_finite_bound(const Settings& control) {
    for (double l : control.lower)
        if (l != -std::numeric_limits<double>::infinity()) return true;
    for (double u : control.upper)
        if (u != std::numeric_limits<double>::infinity()) return true;
    return false;
}

// The limits with the open sides filled in.
inline Box make_box(std::size_t n, const Settings& control) {
    const double inf = std::numeric_limits<double>::infinity();
    Box box;
    if (control.lower.empty()) {
        box.lower.assign(n, -inf);
    } else {
        box.lower = control.lower;
    }
    if (control.upper.empty()) {
        box.upper.assign(n, inf);
    } else {
        box.upper = control.upper;
    }
    return box;
}

// Whether the box holds coordinate i against its gradient component gi: a
// fixed coordinate, or one at a bound whose component points out of the box
// (a descent would leave it). Every gradient test of a bounded run counts
// such a component as zero.
inline bool held_by_box(const Box& box, double xi, double gi, std::size_t i) {
    return box.fixed(i) || (box.at_lower(xi, i) && gi > 0) || (box.at_upper(xi, i) && gi < 0);
}

// The largest magnitude of the projected gradient: components the box holds
// count as zero. NaN handling as in max_abs: a NaN component that is not
// zeroed makes the result NaN.
inline double projected_max_abs(const double* x, const double* g, const Box& box,
                                 std::size_t n) {
    double m = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (held_by_box(box, x[i], g[i], i)) continue;
        const double a = std::fabs(g[i]);
        if (a != a) return a;
        if (a > m) m = a;
    }
    return m;
}

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
