// Restarts from the identity: the single run is untouched when they are off,
// the two ways a run gets stuck are recovered, the budget and the count are
// respected, and the verdict never calls a non-finite result converged.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "expect_same_result.hpp"
#include "problems.hpp"
#include "test_support.hpp"
#include "trelmo.hpp"

namespace {

using trelmo::Control;
using trelmo::RestartControl;
using trelmo::Result;

RestartControl with_restarts(int k) {
    RestartControl rc;
    rc.restarts = k;
    return rc;
}

TEST(Restarts, NoneGivesTheSingleRunBitForBit) {
    struct Case {
        std::vector<double> start;
        trelmo::Objective fun;
    };
    const std::vector<Case> cases = {{{0.0, 0.0}, near_minimum(1e-5)},
                                     {{3.0, 4.0}, jennrich_sampson},
                                     {rosenbrock().start, rosenbrock().objective},
                                     {wood().start, wood().objective}};
    for (const Case& c : cases) {
        const Result single = trelmo::minimize(c.start, c.fun);
        const trelmo::RestartedResult r =
            trelmo::minimize_with_restarts(c.start, c.fun, Control(), with_restarts(0));
        expect_same_result(r.result, single);
        EXPECT_EQ(r.restarts, 0);
        EXPECT_EQ(r.converged, single.convergence == 1 || single.convergence == 2);
    }
}

TEST(Restarts, FirstStepOvershootingANearMinimumIsRecovered) {
    const Result single = trelmo::minimize({0.0, 0.0}, near_minimum(1e-5));
    ASSERT_EQ(single.convergence, 4);  // every trial of the first search overshoots
    EXPECT_EQ(single.par, (std::vector<double>{0.0, 0.0}));

    const trelmo::RestartedResult r = trelmo::minimize_with_restarts({0.0, 0.0}, near_minimum(1e-5));
    EXPECT_TRUE(r.converged);
    EXPECT_GE(r.restarts, 1);
    EXPECT_NEAR(r.result.par[0], 1e-5, 1e-9);
    EXPECT_NEAR(r.result.par[1], 1e-5, 1e-9);
    EXPECT_GT(r.result.neval, single.neval);  // the first run's evaluations are counted
}

TEST(Restarts, UphillDirectionAfterHugeGradientsIsRecovered) {
    trelmo::detail::StopDetail detail;
    const Result single =
        trelmo::detail::minimize_impl(std::vector<double>{3.0, 4.0}, jennrich_sampson, Control(), &detail);
    ASSERT_EQ(single.convergence, 4);
    EXPECT_GT(single.value, 1e3);

    const trelmo::RestartedResult r = trelmo::minimize_with_restarts({3.0, 4.0}, jennrich_sampson);
    EXPECT_TRUE(r.converged);
    EXPECT_NEAR(r.result.value, 124.362, 1e-3);
    EXPECT_NEAR(r.result.par[0], 0.2578, 1e-3);
}

TEST(Restarts, StopDetailNamesWhereTheRunStopped) {
    trelmo::detail::StopDetail d;
    trelmo::detail::minimize_impl(std::vector<double>{0.0, 0.0}, near_minimum(1e-5), Control(), &d);
    EXPECT_EQ(d.site, trelmo::detail::StopSite::line_search_failed);
    EXPECT_EQ(d.iterations, 0);
    // Trials at 1, then a tenth of the bracket each time: 1e-4 of a unit step.
    EXPECT_NEAR(d.shortest_trial, 1e-4, 1e-12);
    EXPECT_TRUE(d.finite);

    trelmo::detail::minimize_impl(rosenbrock().start, rosenbrock().objective, Control(), &d);
    EXPECT_EQ(d.site, trelmo::detail::StopSite::after_iteration);
    EXPECT_GT(d.iterations, 10);
    EXPECT_GT(d.last_step_taken, 0.0);
}

TEST(Restarts, CountAndBudgetBoundTheRestarts) {
    const trelmo::RestartedResult one =
        trelmo::minimize_with_restarts({0.0, 0.0}, near_minimum(1e-9), Control(), with_restarts(1));
    EXPECT_LE(one.restarts, 1);

    // Each restart gets what is left of maxeval; a run overshoots its limit by
    // at most the four extra evaluations of one line search.
    for (int maxeval : {6, 7, 9, 12, 20}) {
        Control c;
        c.maxeval = maxeval;
        const trelmo::RestartedResult r =
            trelmo::minimize_with_restarts({3.0, 4.0}, jennrich_sampson, c, with_restarts(50));
        EXPECT_LE(r.result.neval, maxeval + 5) << maxeval;
        if (r.result.convergence == 3) EXPECT_FALSE(r.converged);
        if (!r.converged) EXPECT_TRUE(r.evaluation_limit) << maxeval;
    }
}

TEST(Restarts, NeverConvergedWithANonFiniteGradientOrValue) {
    // The run stops with code 4 at such a point, and no restart is tried
    // from it (it would see the same values).
    trelmo::Objective nan_gradient = [](const std::vector<double>&, std::vector<double>& g,
                                        double& f) {
        f = 1.0;
        g[0] = 0.0;
        g[1] = std::numeric_limits<double>::quiet_NaN();
    };
    const trelmo::RestartedResult a = trelmo::minimize_with_restarts({1.0, 2.0}, nan_gradient);
    EXPECT_EQ(a.result.convergence, 4);
    EXPECT_EQ(a.restarts, 0);
    EXPECT_FALSE(a.converged);
    EXPECT_FALSE(a.finite);

    trelmo::Objective nan_value = [](const std::vector<double>&, std::vector<double>& g, double& f) {
        f = std::numeric_limits<double>::quiet_NaN();
        g[0] = g[1] = 0.0;
    };
    const trelmo::RestartedResult b = trelmo::minimize_with_restarts({1.0, 2.0}, nan_value);
    EXPECT_EQ(b.result.convergence, 4);
    EXPECT_EQ(b.result.neval, 1);
    EXPECT_FALSE(b.converged);
}

TEST(Restarts, AnEdgeOfTheDomainIsNotAMinimum) {
    // Defined on x <= 0 only (NaN or +inf beyond), where the value slopes
    // down towards the edge with gradient (-1, -2, -3): every trial beyond
    // the start fails however short, and nothing compares values there.
    for (const double beyond : {std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity()}) {
        trelmo::Objective edge = [beyond](const std::vector<double>& x, std::vector<double>& g,
                                          double& f) {
            const bool outside = x[0] > 0 || x[1] > 0 || x[2] > 0;
            f = outside ? beyond : -(x[0] + 2 * x[1] + 3 * x[2]);
            g[0] = -1.0;
            g[1] = -2.0;
            g[2] = -3.0;
        };
        const trelmo::RestartedResult r = trelmo::minimize_with_restarts({0.0, 0.0, 0.0}, edge);
        EXPECT_EQ(r.result.convergence, 4);
        EXPECT_GE(r.restarts, 1);
        EXPECT_FALSE(r.converged);
        EXPECT_TRUE(r.domain_edge);
        EXPECT_FALSE(r.evaluation_limit);
        EXPECT_EQ(r.result.par, (std::vector<double>{0.0, 0.0, 0.0}));
    }
    // Finite values near a minimum keep the restart test's verdict.
    const trelmo::RestartedResult near = trelmo::minimize_with_restarts({0.0, 0.0}, near_minimum(1e-5));
    EXPECT_TRUE(near.converged);
    EXPECT_FALSE(near.domain_edge);
}

TEST(Restarts, AJumpIsNotAMinimum) {
    // -x, plus 10 for x > 0: at 0 the slope says go right, where the value
    // jumps up however short the step. Neither rounding nor a slope explains
    // that; the point is not a minimum of a smooth objective.
    const trelmo::Objective jump = [](const std::vector<double>& x, std::vector<double>& g,
                                      double& f) {
        f = -x[0] + (x[0] > 0 ? 10.0 : 0.0);
        g[0] = -1.0;
    };
    const trelmo::RestartedResult r = trelmo::minimize_with_restarts({0.0}, jump);
    EXPECT_EQ(r.result.par, std::vector<double>{0.0});
    EXPECT_FALSE(r.converged);
    EXPECT_TRUE(r.rough);
    EXPECT_FALSE(r.domain_edge);
    // The finite differences' noise at a smooth minimum is no jump.
    const trelmo::RestartedResult near = trelmo::minimize_with_restarts({0.0, 0.0}, near_minimum(1e-5));
    EXPECT_FALSE(near.rough);
}

TEST(Restarts, ASecondStartFollowsAnEndThatIsNotAMinimum) {
    // (x - 2)^2 from 0, with a jump of 10 for x > 0 during the first
    // `broken` calls: the dense chain ends rough at 0; a second start in the
    // limited form, made after those calls, finds the minimum.
    auto jump_for = [](long broken, long* calls) {
        return trelmo::Objective([broken, calls](const std::vector<double>& x,
                                                 std::vector<double>& g, double& f) {
            ++*calls;
            f = (x[0] - 2) * (x[0] - 2) + (x[0] > 0 && *calls <= broken ? 10.0 : 0.0);
            g[0] = 2 * (x[0] - 2);
        });
    };
    long calls = 0;
    const long always = std::numeric_limits<long>::max();
    const trelmo::RestartedResult first = trelmo::minimize_with_restarts({0.0}, jump_for(always, &calls));
    ASSERT_TRUE(first.rough);
    EXPECT_EQ(first.second_start, 0);
    const long k = first.result.neval;

    RestartControl second;
    second.second_start_memory = 5;
    calls = 0;
    const trelmo::RestartedResult won =
        trelmo::minimize_with_restarts({0.0}, jump_for(k, &calls), Control(), second);
    EXPECT_EQ(won.second_start, 2);
    EXPECT_TRUE(won.converged);
    EXPECT_FALSE(won.rough);
    EXPECT_NEAR(won.result.par[0], 2.0, 1e-6);
    EXPECT_EQ(won.result.neval, calls);
    EXPECT_GT(won.result.neval, k);
    EXPECT_GE(won.restarts, first.restarts + 1);
    EXPECT_FALSE(won.result.pairs_s.empty());
    EXPECT_EQ(won.start_value, first.start_value);

    // Still rough from the first point: the first end stands, with every
    // evaluation counted.
    calls = 0;
    const trelmo::RestartedResult lost =
        trelmo::minimize_with_restarts({0.0}, jump_for(always, &calls), Control(), second);
    EXPECT_EQ(lost.second_start, 1);
    EXPECT_TRUE(lost.rough);
    EXPECT_EQ(lost.result.par, first.result.par);
    EXPECT_EQ(lost.result.value, first.result.value);
    EXPECT_EQ(lost.result.neval, calls);
    EXPECT_GT(lost.result.neval, k);

    // Not after a run in the limited form, nor without a restart left, nor
    // after an end that is a minimum.
    Control limited;
    limited.memory = 5;
    const trelmo::RestartedResult from_limited =
        trelmo::minimize_with_restarts({0.0}, jump_for(always, &calls), limited, second);
    EXPECT_EQ(from_limited.second_start, 0);
    RestartControl none_left = second;
    none_left.restarts = 0;
    EXPECT_EQ(trelmo::minimize_with_restarts({0.0}, jump_for(always, &calls), Control(), none_left)
                  .second_start, 0);
    EXPECT_EQ(trelmo::minimize_with_restarts({0.0}, jump_for(0, &calls), Control(), second)
                  .second_start, 0);
}

// A gradient off by an error that flips sign at every evaluation, as a
// differenced one near a minimum, until the objective is asked to sharpen it.
TEST(Restarts, ASharperGradientIsAskedForWhereASearchFails) {
    struct Noisy {
        bool sharp = false;
        int evaluations = 0;
        void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) {
            const double off = sharp ? 0.0 : ((++evaluations % 2 == 0) ? 1e-3 : -1e-3);
            f = (x[0] - 3.0) * (x[0] - 3.0) + 2.0 * (x[1] + 1.0) * (x[1] + 1.0);
            g[0] = 2.0 * (x[0] - 3.0) + off;
            g[1] = 4.0 * (x[1] + 1.0) - off;
        }
    };
    Control control;
    control.grtol = 1e-12;
    control.maxeval = 400;

    // A hook that declines leaves the run as it was without one.
    Noisy plain;
    const trelmo::RestartedResult without =
        trelmo::minimize_with_restarts({0.0, 0.0}, std::ref(plain), control, RestartControl());
    Noisy declined;
    RestartControl asked_only;
    int asked = 0;
    asked_only.sharpen_gradient = [&asked](const std::vector<double>&) {
        ++asked;
        return false;
    };
    const trelmo::RestartedResult same =
        trelmo::minimize_with_restarts({0.0, 0.0}, std::ref(declined), control, asked_only);
    EXPECT_GT(asked, 0);
    EXPECT_FALSE(same.sharpened);
    expect_same_result(same.result, without.result);
    EXPECT_EQ(same.restarts, without.restarts);

    // One that sharpens is asked at the best point and asked no more; the
    // run goes on from there to the minimum the noise hid.
    Noisy noisy;
    RestartControl sharpen;
    std::vector<std::vector<double>> points;
    sharpen.sharpen_gradient = [&noisy, &points](const std::vector<double>& par) {
        points.push_back(par);
        noisy.sharp = true;
        return true;
    };
    const trelmo::RestartedResult r =
        trelmo::minimize_with_restarts({0.0, 0.0}, std::ref(noisy), control, sharpen);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_TRUE(r.sharpened);
    EXPECT_TRUE(r.converged);
    EXPECT_NEAR(r.result.par[0], 3.0, 1e-7);
    EXPECT_NEAR(r.result.par[1], -1.0, 1e-7);
    EXPECT_LT(r.result.value, without.result.value);
    // The point it was asked at is where the noisy gradient's runs got to.
    EXPECT_GT(std::fabs(points[0][0] - 3.0) + std::fabs(points[0][1] + 1.0), 1e-6);
}

TEST(Restarts, BadSettingsAreRejectedBeforeAnyEvaluation) {
    int calls = 0;
    trelmo::Objective counted = [&calls](const std::vector<double>&, std::vector<double>& g,
                                         double& f) {
        ++calls;
        f = 0;
        g[0] = 0;
    };
    RestartControl negative;
    negative.restarts = -1;
    RestartControl nan_tol;
    nan_tol.reltol = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(trelmo::minimize_with_restarts({1.0}, counted, Control(), negative),
                 std::invalid_argument);
    EXPECT_THROW(trelmo::minimize_with_restarts({1.0}, counted, Control(), nan_tol),
                 std::invalid_argument);
    RestartControl negative_memory;
    negative_memory.second_start_memory = -1;
    EXPECT_THROW(trelmo::minimize_with_restarts({1.0}, counted, Control(), negative_memory),
                 std::invalid_argument);
    EXPECT_EQ(calls, 0);
}

}  // namespace
