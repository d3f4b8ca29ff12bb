// Minimizes the Rosenbrock function from the classical start (-1.2, 1).
#include <cstdio>
#include <vector>

#include "trelmo.hpp"

// Gives the minimizer one callback that computes value and gradient together, prints the result,
// and exits 0 only when the small-gradient test ended the run.
int main() {
    auto rosenbrock = [](const std::vector<double>& x, std::vector<double>& g, double& f) {
        const double a = x[1] - x[0] * x[0];
        const double b = 1.0 - x[0];
        // At the start a = -0.44 and b = 2.2, so f = 24.2 and g = (-215.6, -88); g is written
        // without resizing, so it must arrive with two elements.
        f = 100.0 * a * a + b * b;
        g[0] = -400.0 * x[0] * a - 2.0 * b;
        g[1] = 200.0 * a;
    };
    const trelmo::Result r = trelmo::minimize({-1.2, 1.0}, rosenbrock);
    std::printf("par         = (%.10g, %.10g)\n", r.par[0], r.par[1]);
    std::printf("value       = %.6g\n", r.value);
    std::printf("convergence = %d\n", r.convergence);
    std::printf("neval       = %d\n", r.neval);
    std::printf("maxgradient = %.3g\n", r.maxgradient);
    return r.convergence == trelmo::stop_small_gradient ? 0 : 1;
}
