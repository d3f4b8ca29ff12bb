// The stop tests that scale with the problem: the relative gradient (code 5)
// and the model's predicted decrease (code 6), off by default.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "problems.hpp"
#include "trelmo.hpp"
#include "trelmo/relative_tests.hpp"

namespace {

using trelmo::Control;

// A likelihood-like sum over `rows` terms: f = sum_k (a_k - x0)^2 / 2 +
// c (1 + x1^2), large and growing with the rows, its gradient summed over
// them; the absolute test of 1e-300 is never met.
trelmo::Objective summed(int rows) {
    return [rows](const std::vector<double>& x, std::vector<double>& g, double& f) {
        f = 0;
        g[0] = 0;
        for (int k = 0; k < rows; ++k) {
            const double r = (k % 7) * 0.5 - x[0];
            f = f + r * r * 0.5;
            g[0] = g[0] - r;
        }
        f = f + 1e3 * (1 + x[1] * x[1]);
        g[1] = 2e3 * x[1];
    };
}

TEST(RelativeStops, TheRelativeGradientStopsALargeSumNearItsMinimum) {
    Control c;
    c.grtol = 1e-300;
    c.grtol_rel = 1e-8;
    const trelmo::Result r = trelmo::minimize({10.0, 3.0}, summed(100000), c);
    EXPECT_EQ(r.convergence, trelmo::stop_relative_gradient);
    // The minimum: x0 the mean of (k % 7) / 2, x1 = 0.
    double mean = 0;
    for (int k = 0; k < 100000; ++k) mean = mean + (k % 7) * 0.5;
    mean = mean / 100000;
    EXPECT_NEAR(r.par[0], mean, 1e-6);
    EXPECT_NEAR(r.par[1], 0.0, 1e-6);
}

TEST(RelativeStops, OffByDefaultAndTheSameBitsWhenOff) {
    const Problem p = rosenbrock();
    Control off;
    const trelmo::Result a = trelmo::minimize(p.start, p.objective, off);
    Control zero;
    zero.grtol_rel = 0;
    zero.ftol_rel = 0;
    const trelmo::Result b = trelmo::minimize(p.start, p.objective, zero);
    EXPECT_EQ(a.par, b.par);
    EXPECT_EQ(a.neval, b.neval);
    EXPECT_EQ(a.convergence, trelmo::stop_small_gradient);
}

TEST(RelativeStops, TheGradientIsSummedSoThatASeparableSumIsJudgedWhole) {
    // 10^4 independent Rosenbrock pairs at the usual start: the largest
    // term alone would be 1e-4 times the value, the sum is not small.
    const Problem p = extended_rosenbrock(20000);
    std::vector<double> g(p.start.size());
    double f = 0;
    p.objective(p.start, g, f);
    const double rel = trelmo::detail::relative_gradient(p.start.data(), g.data(), f, nullptr,
                                                         p.start.size());
    EXPECT_GT(rel, 1.0);
    Control c;
    c.memory = 5;
    c.grtol_rel = 1e-5;
    c.maxeval = 3;
    EXPECT_NE(trelmo::minimize(p.start, p.objective, c).convergence, trelmo::stop_relative_gradient);
}

TEST(RelativeStops, ComponentsHeldAtALimitDoNotCount) {
    // x0 at its lower limit with the gradient pointing out of the box.
    Control c;
    c.lower = {1.0, -std::numeric_limits<double>::infinity()};
    const trelmo::detail::Box box = trelmo::detail::make_box(2, c);
    const double x[] = {1.0, 4.0};
    const double g[] = {50.0, 0.5};
    // |0.5| * 4 / max(|f|, 1), f = -10: the held component is not counted.
    EXPECT_DOUBLE_EQ(trelmo::detail::relative_gradient(x, g, -10.0, &box, 2), 0.2);
    EXPECT_DOUBLE_EQ(trelmo::detail::relative_gradient(x, g, -10.0, nullptr, 2), 5.2);
}

TEST(RelativeStops, ThePredictedDecreaseStopsAfterAStepTheModelForesaw) {
    const Problem p = dense_quadratic(6);
    for (const std::int32_t memory : {0, 4}) {
        Control c;
        c.grtol = 1e-300;
        c.memory = memory;
        c.ftol_rel = 1e-10;
        const trelmo::Result r = trelmo::minimize(p.start, p.objective, c);
        EXPECT_EQ(r.convergence, trelmo::stop_relative_function) << memory;
        EXPECT_LE(r.value - p.fmin, 1e-8 * std::fabs(p.fmin) + 1e-8) << memory;
    }
    // A product that predicts no decrease never stops a run.
    EXPECT_FALSE(trelmo::detail::predicted_decrease_small(-1.0, 5.0, 1e-3));
    EXPECT_FALSE(trelmo::detail::predicted_decrease_small(0.0, 5.0, 1e-3));
    EXPECT_TRUE(trelmo::detail::predicted_decrease_small(2e-3, 5.0, 1e-3));
}

TEST(RelativeStops, BadTolerancesAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Problem p = rosenbrock();
    for (const double bad : {-1.0, nan, inf}) {
        Control g;
        g.grtol_rel = bad;
        EXPECT_THROW(trelmo::minimize(p.start, p.objective, g), std::invalid_argument);
        Control f;
        f.ftol_rel = bad;
        EXPECT_THROW(trelmo::minimize(p.start, p.objective, f), std::invalid_argument);
    }
}

}  // namespace
