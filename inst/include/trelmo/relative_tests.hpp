// Stop tests that scale with the problem, for runs that ask for them
// (Control::grtol_rel, Control::ftol_rel); a run that does not is untouched.
//
// - The relative gradient (Dennis and Schnabel, "Numerical Methods for
//   Unconstrained Optimization and Nonlinear Equations", 1983, section 7.2),
//   |g_i| max(|x_i|, 1) / max(|f|, 1), the relative change of f per
//   relative change of x_i. A gradient summed over many rows grows with f,
//   and one of a coordinate of size 1e3 is 1e3 times the same change per
//   unit; the ratio is the same on every such scale. Summed over i, not
//   maximized as in the book: the sum bounds the relative change of f when
//   every coordinate moves by the same relative amount, so a sum of n
//   independent terms (whose f grows with n while each g_i does not) is
//   judged as a whole; the largest term alone calls the start of a sum of
//   10^6 terms converged.
// - The relative function test on the decrease the quasi-Newton model
//   predicts from the current point, g'Dg/2 <= ftol_rel |f|, the relative
//   function convergence test of the PORT routines (Dennis, Gay and Welsch,
//   "An adaptive nonlinear least-squares algorithm", ACM TOMS 7(3), 1981;
//   Gay, "Usage summary for selected optimization routines", 1990).
#ifndef TRELMO_RELATIVE_TESTS_HPP
#define TRELMO_RELATIVE_TESTS_HPP

#include <cmath>
#include <cstddef>

#include "box.hpp"
#include "fp_contract.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

// The relative gradient at x with value f, summed in index order. With a
// box, components that point out of it at a bound, and fixed coordinates,
// count as zero, as in every gradient test of a bounded run. NaN when a
// counted component is.
inline double relative_gradient(const double* x, const double* g, double f, const Box* box,
                                std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (box != nullptr && held_by_box(*box, x[i], g[i], i)) continue;
        const double xi = std::fabs(x[i]);
        sum = sum + std::fabs(g[i]) * (xi > 1.0 ? xi : 1.0);
    }
    const double fa = std::fabs(f);
    return sum / (fa > 1.0 ? fa : 1.0);
}

// Whether the model's predicted decrease, g'Dg/2 given g'(Dg), is at most
// ftol_rel |f|. A product that is not a positive number (a matrix that lost
// its definiteness to rounding) predicts nothing and never stops the run.
inline bool predicted_decrease_small(double g_dot_dg, double f, double ftol_rel) {
    const double predicted = g_dot_dg * 0.5;
    return predicted > 0 && ftol_rel * std::fabs(f) >= predicted;
}

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
