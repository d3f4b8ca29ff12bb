// The iteration written plainly, one step after another: a separate
// product for every step and the update as its own pass, on the one-column
// kernels of reference_kernels.hpp unless other kernels are given. The
// core's driver overlaps the update with the next step's product, so a whole
// run of each must agree bit for bit. It shares only the line search with
// the core, and counts what a benchmark or a test wants to know about a run.
#ifndef TRELMO_TEST_REFERENCE_DRIVER_HPP
#define TRELMO_TEST_REFERENCE_DRIVER_HPP

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "reference_kernels.hpp"
#include "trelmo/line_search.hpp"
#include "trelmo/types.hpp"

namespace reference {

struct Run {
    trelmo::Result result;
    int iterations = 0;        // iterations that reached the line search
    int skipped_updates = 0;   // updates refused by the curvature condition
};

inline double max_abs(const std::vector<double>& a) {
    double m = std::fabs(a[0]);
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (std::isnan(a[i])) return std::fabs(a[i]);
        if (std::fabs(a[i]) > m) m = std::fabs(a[i]);
    }
    return m;
}

struct PlainKernels {
    static std::vector<double> product(const std::vector<double>& D,
                                       const std::vector<double>& v) {
        return packed_product(D, v);
    }
    static bool update(std::vector<double>& D, const std::vector<double>& s,
                       const std::vector<double>& y, double ns) {
        return bfgs_update(D, s, y, ns);
    }
};

// Expects valid settings (no argument checks) and, when given, a positive
// definite initial matrix.
template <class Kernels = PlainKernels, class F>
Run minimize(std::vector<double> x, F fun, const trelmo::Control& control) {
    const std::size_t n = x.size();
    std::vector<double> g(n, 0.0), h(n, 0.0), x_trial(n, 0.0), g_trial(n, 0.0);
    std::vector<double> D = control.inv_hessian_lt;
    bool scaled = D.empty();
    if (D.empty()) {
        D.assign(n * (n + 1) / 2, 0.0);
        for (std::size_t j = 0; j < n; ++j) D[at(j, j, n)] = 1.0;
    }
    Run run;
    double f = 0.0;
    fun(static_cast<const std::vector<double>&>(x), g, f);
    std::int32_t neval = 1;
    double xnorm = std::sqrt(dot(x, x));
    double maxgrad = max_abs(g);
    auto finish = [&](std::int32_t code, double laststep) {
        run.result = trelmo::Result{std::move(x), f, neval, maxgrad, laststep, code, std::move(D)};
        return std::move(run);
    };
    if (std::isnan(f)) return finish(4, 0.0);
    if (control.grtol >= maxgrad) return finish(1, 0.0);
    double delta = control.stepmax;
    for (;;) {
        const std::vector<double> x_old = x, g_old = g;
        const std::vector<double> Dg = Kernels::product(D, g);
        for (std::size_t i = 0; i < n; ++i) h[i] = -Dg[i];
        const double hn = std::sqrt(dot(h, h));
        if ((xnorm + control.xtol) * control.xtol >= hn) return finish(2, hn);
        if (hn > delta || scaled) {
            const double ratio = delta / hn;
            for (double& hi : h) hi = hi * ratio;
            scaled = true;
        }
        const double s0 = dot(g, h);
        if (!(s0 < 0)) return finish(4, 0.0);
        ++run.iterations;
        const trelmo::detail::LineSearchOutcome ls = trelmo::detail::soft_line_search(
            fun, x, f, g, h, s0, trelmo::detail::LineSearchBuffers{x_trial, g_trial});
        neval += ls.evaluations;
        if (ls.alpha == 0) return finish(4, 0.0);
        f = ls.f;
        maxgrad = max_abs(g);
        for (std::size_t i = 0; i < n; ++i) x[i] = h[i] * ls.alpha + x[i];
        xnorm = std::sqrt(dot(x, x));
        std::vector<double> s(n), y(n);
        for (std::size_t i = 0; i < n; ++i) s[i] = x[i] - x_old[i];
        const double laststep = std::sqrt(dot(s, s));
        if (ls.alpha < 1) {
            delta = delta * 0.35;
        } else if (scaled && s0 * 0.7 > ls.slope) {
            delta = delta * 3.0;
        }
        for (std::size_t i = 0; i < n; ++i) y[i] = g[i] - g_old[i];
        if (!Kernels::update(D, s, y, laststep)) ++run.skipped_updates;
        const double thr = (control.xtol + xnorm) * control.xtol;
        if (thr > delta) delta = thr;
        if (neval >= control.maxeval) return finish(3, laststep);
        if (thr >= laststep) return finish(2, laststep);
        if (control.grtol >= maxgrad) return finish(1, laststep);
        scaled = false;
    }
}

}  // namespace reference

#endif
