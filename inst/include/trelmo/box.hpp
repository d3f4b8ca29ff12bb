// Lower and upper limits on the variables: their checks, the projection onto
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
#include <cstdio>
#include <limits>
#include <stdexcept>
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
inline bool has_finite_bound(const Control& control) {
    for (double l : control.lower)
        if (l != -std::numeric_limits<double>::infinity()) return true;
    for (double u : control.upper)
        if (u != std::numeric_limits<double>::infinity()) return true;
    return false;
}

inline std::string bound_text(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Lengths n or empty, no NaN, no lower limit at +inf nor upper limit at -inf
// (the box would pin the coordinate at an infinity, and the objective would
// be called there), lower <= upper; coordinates are counted from 0 as the
// vectors are indexed.
inline void check_bounds(std::size_t n, const Control& control, const char* prefix) {
    auto fail = [prefix](const std::string& what) {
        throw std::invalid_argument(std::string(prefix) + what);
    };
    const std::vector<double>* sides[2] = {&control.lower, &control.upper};
    const char* names[2] = {"lower", "upper"};
    for (int k = 0; k < 2; ++k) {
        const std::vector<double>& v = *sides[k];
        if (!v.empty() && v.size() != n)
            fail(std::string(names[k]) + " must be empty or have length n = " +
                 std::to_string(n) + ", not " + std::to_string(v.size()));
        for (std::size_t i = 0; i < v.size(); ++i)
            if (std::isnan(v[i]))
                fail(std::string(names[k]) + "[" + std::to_string(i) + "] is NaN");
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < control.lower.size(); ++i)
        if (control.lower[i] == inf) fail("lower[" + std::to_string(i) + "] is +inf");
    for (std::size_t i = 0; i < control.upper.size(); ++i)
        if (control.upper[i] == -inf) fail("upper[" + std::to_string(i) + "] is -inf");
    if (control.lower.empty() || control.upper.empty()) return;
    for (std::size_t i = 0; i < n; ++i)
        if (control.lower[i] > control.upper[i])
            fail("lower[" + std::to_string(i) + "] = " + bound_text(control.lower[i]) +
                 " is above upper[" + std::to_string(i) + "] = " + bound_text(control.upper[i]));
}

// The limits with the open sides filled in.
inline Box make_box(std::size_t n, const Control& control) {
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
