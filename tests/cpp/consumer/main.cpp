// Stands for a user's program built against the installed library.
#include <cmath>
#include <cstdio>
#include <vector>

#include <trelmo.hpp>

// Minimizes a two-variable quadratic with its analytic gradient from the origin and turns the
// outcome into the exit status, 0 only when the check passes.
int main() {
    trelmo::Objective quadratic = [](const std::vector<double>& x, std::vector<double>& g,
                                     double& f) {
        f = (x[0] - 3.0) * (x[0] - 3.0) + 2.0 * (x[1] + 1.0) * (x[1] + 1.0);
        g[0] = 2.0 * (x[0] - 3.0);
        g[1] = 4.0 * (x[1] + 1.0);
    };
    const trelmo::Result r = trelmo::minimize({0.0, 0.0}, quadratic);
    std::printf("%d %.12g %.12g\n", r.convergence, r.par[0], r.par[1]);
    // The minimum is at (3, -1), hence the plus; any stop code but 1 fails, even at the right
    // point.
    const bool ok = r.convergence == 1 && std::fabs(r.par[0] - 3.0) < 1e-6 &&
                    std::fabs(r.par[1] + 1.0) < 1e-6;
    return ok ? 0 : 1;
}
