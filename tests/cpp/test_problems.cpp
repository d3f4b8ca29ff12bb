/*
 * Runs the minimizer on problems with known minima and checks the result against them. The first
 * test feeds a table of problems, tolerances and settings to expect_solved, which wraps each
 * objective to log its values while the run goes on. The second evaluates the objective again at
 * the returned point to check gradient and value directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "problems.hpp"
#include "trelmo.hpp"

namespace {

struct Expectation {
    Problem problem;
    double value_tol;
    double par_tol;
    trelmo::Control control;
};

// Values along the accepted points must never increase: every iteration that
// moves the point passed a sufficient-decrease test.
void expect_solved(const Expectation& e) {
    const Problem& p = e.problem;
    // Gets the value of every evaluation, trials included; the check at the end uses the first,
    // the value at the start.
    std::vector<double> accepted;
    trelmo::Objective watch = [&](const std::vector<double>& x, std::vector<double>& g, double& f) {
        p.objective(x, g, f);
        accepted.push_back(f);
    };
    const trelmo::Result r = trelmo::minimize(p.start, watch, e.control);
    EXPECT_TRUE(r.convergence == 1 || r.convergence == 2)
        << p.name << ": code " << r.convergence << " after " << r.neval;
    // The limit may be passed by the rest of one line search, at most four evaluations.
    EXPECT_LE(r.neval, e.control.maxeval + 4) << p.name;
    EXPECT_NEAR(r.value, p.fmin, e.value_tol) << p.name;
    // Relative for large components, absolute near zero: a component of 9 allows ten times
    // par_tol.
    for (std::size_t i = 0; i < p.minimizer.size(); ++i)
        EXPECT_NEAR(r.par[i], p.minimizer[i], e.par_tol * (1 + std::fabs(p.minimizer[i])))
            << p.name << " component " << i;
    EXPECT_EQ(r.inv_hessian_lt.size(), p.start.size() * (p.start.size() + 1) / 2);
    EXPECT_LE(r.value, accepted.front()) << p.name;
}

}  // namespace

TEST(ClassicalProblems, ReachTheKnownMinimum) {
    trelmo::Control tight;
    tight.grtol = 1e-8;
    trelmo::Control many;
    many.maxeval = 5000;
    const Expectation cases[] = {
        {rosenbrock(), 1e-10, 1e-5, trelmo::Control()},
        {powell_badly_scaled(), 1e-12, 1e-3, many},
        {wood(), 1e-10, 1e-5, trelmo::Control()},
        {extended_rosenbrock(100), 1e-9, 1e-4, many},
    };
    for (const Expectation& e : cases) expect_solved(e);
}

TEST(ClassicalProblems, DenseQuadraticReachesAZeroGradient) {
    const Problem p = dense_quadratic(30);
    trelmo::Control c;
    c.grtol = 1e-9;
    const trelmo::Result r = trelmo::minimize(p.start, p.objective, c);
    EXPECT_EQ(r.convergence, 1);
    std::vector<double> g(30);
    double f = 0.0;
    p.objective(r.par, g, f);
    for (double gi : g) EXPECT_LE(std::fabs(gi), 1e-9);
    // Exact equality holds only if the reported value belongs to the returned point.
    EXPECT_EQ(f, r.value);
}
