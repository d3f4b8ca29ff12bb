/*
 * Runs soft_line_search on functions of one variable whose trial points can be worked out by hand.
 * Search1D wraps a value and a derivative, records each trial and keeps the gradient that the
 * search updates in place; the last two tests call the search directly, to pass a slope or observe
 * an argument that the wrapper would hide. The expectations trace two stages: a trial at 1,
 * possibly followed by one at 2, then narrowing until a trial passes or five evaluations are
 * spent. When nothing is acceptable, the step is 0 and the gradient stays as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "test_support.hpp"
#include "trelmo/line_search.hpp"

using trelmo::detail::LineSearchBuffers;
using trelmo::detail::LineSearchOutcome;
using trelmo::detail::soft_line_search;

namespace {

// A one-dimensional search from x = 0 along h = 1 for the function phi with
// derivative dphi; g starts as dphi(0).
struct Search1D {
    std::function<double(double)> phi;
    std::function<double(double)> dphi;
    // Arguments in order of evaluation. run() appends without clearing, so use a fresh object for
    // each search.
    std::vector<double> trials;
    std::vector<double> g{0.0};

    // With x = 0 and h = 1, the trial coordinate p[0] is the step length itself, and the
    // directional derivative g·h is just g[0], which is why g[0] is passed as the initial slope.
    LineSearchOutcome run() {
        const std::vector<double> x{0.0}, h{1.0};
        std::vector<double> xt(1), gt(1);
        g[0] = dphi(0.0);
        auto fun = [this](const std::vector<double>& p, std::vector<double>& grad, double& f) {
            trials.push_back(p[0]);
            f = phi(p[0]);
            grad[0] = dphi(p[0]);
        };
        return soft_line_search(fun, x, phi(0.0), g, h, g[0], LineSearchBuffers{xt, gt});
    }
};

}  // namespace

TEST(SoftLineSearch, QuadraticWorkedExampleInterpolatesToTheVertex) {
    // Here phi(0) = 0.0625, the slope is -0.5 and phi(1) = 0.5625, so the trial at 1 rises. The
    // parabola through these has second derivative 2 * (0.5625 - 0.0625 + 0.5) = 2 and its vertex
    // at 0.5 / 2 = 0.25. All of these are exact in binary, so the checks can use EXPECT_EQ.
    Search1D s{[](double t) { return (t - 0.25) * (t - 0.25); },
               [](double t) { return 2.0 * (t - 0.25); }};
    const LineSearchOutcome r = s.run();
    EXPECT_EQ(s.trials, (std::vector<double>{1.0, 0.25}));
    EXPECT_EQ(r.alpha, 0.25);
    EXPECT_EQ(r.f, 0.0);
    EXPECT_EQ(r.slope, 0.0);
    EXPECT_EQ(r.evaluations, 2);
    EXPECT_EQ(s.g[0], 0.0);
}

TEST(SoftLineSearch, StageOneOutcomes) {
    struct Case {
        const char* what;
        std::function<double(double)> phi, dphi;
        std::vector<double> trials;
        double alpha, g_after;
    };
    // In the failed extrapolation, phi(1) = -1 passes the decrease test but the slope is still -1,
    // so 2 is tried; phi(2) = -2 + 10 * 0.25 = 0.5 is a rise, and the search falls back to 1.
    const Case cases[] = {
        {"exact minimizer at 1 is accepted at once",
         [](double t) { return (t - 1) * (t - 1); }, [](double t) { return 2 * (t - 1); },
         {1.0}, 1.0, 0.0},
        {"steep slope at 1 extrapolates and 2 is accepted",
         [](double t) { return -t; }, [](double) { return -1.0; },
         {1.0, 2.0}, 2.0, -1.0},
        {"failed extrapolation keeps the trial at 1",
         [](double t) { return t <= 1.5 ? -t : -t + 10 * (t - 1.5) * (t - 1.5); },
         [](double t) { return t <= 1.5 ? -1.0 : -1.0 + 20 * (t - 1.5); },
         {1.0, 2.0}, 1.0, -1.0},
        // f(1) = -0.05 equals A*1 + f0 exactly: stage 1 accepts equality.
        {"equality in the decrease test passes in stage 1",
         [](double t) { return t == 0 ? 0.0 : -0.05; }, [](double t) { return t == 0 ? -1.0 : 0.0; },
         {1.0}, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        Search1D s{c.phi, c.dphi};
        const LineSearchOutcome r = s.run();
        EXPECT_EQ(s.trials, c.trials) << c.what;
        EXPECT_EQ(r.alpha, c.alpha) << c.what;
        EXPECT_EQ(r.evaluations, static_cast<int>(c.trials.size())) << c.what;
        // The gradient must belong to the accepted step, not to the last evaluation: after the
        // failed extrapolation it is -1, from t = 1, although the trial at 2 produced 9.
        EXPECT_EQ(s.g[0], c.g_after) << c.what;
    }
}

TEST(SoftLineSearch, PositiveSteepSlopeAtOneGoesToStageTwo) {
    // Large decrease at 1 but slope +1 > |S| = 0.995: the trial at 1 fails.
    Search1D s{[](double t) { return t == 0 ? 0.0 : -10.0 + (t - 0.5) * 0.0; },
               [](double t) { return t == 0 ? -1.0 : 1.0; }};
    const LineSearchOutcome r = s.run();
    // ASSERT stops the test here, since trials[1] is read below.
    ASSERT_GE(s.trials.size(), 2u);
    EXPECT_EQ(s.trials[0], 1.0);
    EXPECT_LT(s.trials[1], 1.0);
    // The second trial decreases strictly but its slope is too large, so the
    // search keeps narrowing and returns the last such trial after five.
    EXPECT_EQ(r.evaluations, 5);
    EXPECT_EQ(r.alpha, s.trials.back());
}

TEST(SoftLineSearch, StageTwoNeedsStrictDecrease) {
    // Every trial returns exactly A*t + f0: accepted in stage 1 would need the
    // slope test too (it fails here), and stage 2 rejects equality.
    Search1D s{[](double t) { return -0.05 * t; }, [](double t) { return t == 0 ? -1.0 : 5.0; }};
    const LineSearchOutcome r = s.run();
    EXPECT_EQ(r.evaluations, 5);
    EXPECT_EQ(r.alpha, 0.0);
    // The trials all wrote a gradient of 5, so -1 shows that the starting gradient survived.
    EXPECT_EQ(s.g[0], -1.0);
}

TEST(SoftLineSearch, NoAcceptablePointLeavesTheGradientAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double value_away;
        // A negative entry means the second trial is not checked.
        double expected_second_trial;
    };
    // NaN makes q NaN: bisection. +inf makes q infinite: the vertex is a,
    // so the safeguard gives a + 0.1*(b - a).
    const Case cases[] = {{"nan", nan, 0.5}, {"inf", inf, 0.1}, {"rising", 1.0, -1.0}};
    for (const Case& c : cases) {
        Search1D s{[&](double t) { return t == 0 ? 0.0 : c.value_away; },
                   [](double) { return -1.0; }};
        const LineSearchOutcome r = s.run();
        EXPECT_EQ(r.alpha, 0.0) << c.what;
        EXPECT_EQ(r.evaluations, 5) << c.what;
        EXPECT_EQ(r.f, 0.0) << c.what;
        EXPECT_EQ(r.slope, -1.0) << c.what;
        EXPECT_EQ(s.g[0], -1.0) << c.what;
        if (c.expected_second_trial >= 0) EXPECT_EQ(s.trials[1], c.expected_second_trial) << c.what;
    }
}

TEST(SoftLineSearch, NaNInitialSlopeSpendsFiveEvaluations) {
    const std::vector<double> x{0.0}, h{1.0};
    std::vector<double> g{7.0}, xt(1), gt(1);
    int calls = 0;
    auto fun = [&](const std::vector<double>& p, std::vector<double>& grad, double& f) {
        ++calls;
        f = -p[0];
        grad[0] = -1.0;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const LineSearchOutcome r = soft_line_search(fun, x, 0.0, g, h, nan, LineSearchBuffers{xt, gt});
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(r.alpha, 0.0);
    EXPECT_EQ(g[0], 7.0);
}

TEST(SoftLineSearch, ExtrapolationCallSeesTheValueOfTheTrialAtOne) {
    const std::vector<double> x{0.0}, h{1.0};
    std::vector<double> g{-1.0}, xt(1), gt(1);
    std::vector<double> f_on_entry;
    auto fun = [&](const std::vector<double>& p, std::vector<double>& grad, double& f) {
        f_on_entry.push_back(f);
        f = -p[0];
        grad[0] = -1.0;
    };
    soft_line_search(fun, x, 0.0, g, h, -1.0, LineSearchBuffers{xt, gt});
    // The second entry is f(1) = -1, so the value variable is carried from the first trial to the
    // second without a reset. Having exactly two entries also shows that the search stops at the
    // trial at 2.
    EXPECT_EQ(f_on_entry, (std::vector<double>{0.0, -1.0}));
}
