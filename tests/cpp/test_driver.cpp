#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "test_support.hpp"
#include "trelmo.hpp"

using trelmo::Control;
using trelmo::Result;

namespace {

RecordingObjective sum_of_squares() {
    return {[](const std::vector<double>& x) {
                double s = 0.0;
                for (double v : x) s += v * v;
                return s;
            },
            [](const std::vector<double>& x, std::vector<double>& g) {
                for (std::size_t i = 0; i < x.size(); ++i) g[i] = 2.0 * x[i];
            }};
}

// (x - 1/4)^2 in one variable: from 0 the first iteration lands exactly on
// the minimizer 0.25 after a step of length 0.25.
RecordingObjective quarter_parabola() {
    return {[](const std::vector<double>& x) { return (x[0] - 0.25) * (x[0] - 0.25); },
            [](const std::vector<double>& x, std::vector<double>& g) { g[0] = 2.0 * (x[0] - 0.25); }};
}

}  // namespace

TEST(Driver, ZeroGradientAtTheStartStopsAtOnce) {
    Control given;
    given.inv_hessian_lt = {2.0, 0.5, 3.0};
    for (const Control& c : {Control(), given}) {
        const Result r = trelmo::minimize({0.0, 0.0}, sum_of_squares(), c);
        EXPECT_EQ(r.convergence, 1);
        EXPECT_EQ(r.neval, 1);
        EXPECT_EQ(r.laststep, 0.0);
        EXPECT_EQ(r.maxgradient, 0.0);
        EXPECT_EQ(r.inv_hessian_lt,
                  c.inv_hessian_lt.empty() ? std::vector<double>({1, 0, 1}) : c.inv_hessian_lt);
    }
}

TEST(Driver, FirstStepFromTheIdentityHasLengthStepmax) {
    RecordingObjective obj = sum_of_squares();
    trelmo::minimize({3.0, 4.0}, obj);
    ASSERT_GE(obj.points->size(), 2u);
    EXPECT_DOUBLE_EQ((*obj.points)[1][0], 2.4);
    EXPECT_DOUBLE_EQ((*obj.points)[1][1], 3.2);

    // Short steps are stretched too: from (0.03, 0.04) the gradient step has
    // length 0.1, and the first trial lies at distance stepmax = 1.
    RecordingObjective small = sum_of_squares();
    trelmo::minimize({0.03, 0.04}, small);
    const std::vector<double>& t = (*small.points)[1];
    EXPECT_NEAR(std::hypot(t[0] - 0.03, t[1] - 0.04), 1.0, 1e-15);
}

TEST(Driver, GivenInverseHessianIsCutOnlyWhenLonger) {
    Control c;
    c.inv_hessian_lt = {0.01, 0.0, 0.01};  // step -(D g) has length 0.1 < stepmax
    RecordingObjective obj = sum_of_squares();
    trelmo::minimize({3.0, 4.0}, obj, c);
    EXPECT_DOUBLE_EQ((*obj.points)[1][0], 2.94);
    EXPECT_DOUBLE_EQ((*obj.points)[1][1], 3.92);

    c.inv_hessian_lt = {1.0, 0.0, 1.0};  // length 10 > stepmax = 1: cut
    RecordingObjective cut = sum_of_squares();
    trelmo::minimize({3.0, 4.0}, cut, c);
    EXPECT_DOUBLE_EQ((*cut.points)[1][0], 2.4);
}

TEST(Driver, SmallProposedStepStopsBeforeEvaluatingAndReportsIt) {
    // g = 1e-10 * x: the full step from x = 1 has length 1e-10, below
    // (|x| + xtol) * xtol with xtol = 1e-6.
    RecordingObjective obj{[](const std::vector<double>& x) { return 0.5e-10 * x[0] * x[0]; },
                           [](const std::vector<double>& x, std::vector<double>& g) {
                               g[0] = 1e-10 * x[0];
                           }};
    Control c;
    c.grtol = 1e-30;
    c.xtol = 1e-6;
    const Result r = trelmo::minimize({1.0}, obj, c);
    EXPECT_EQ(r.convergence, 2);
    EXPECT_EQ(r.neval, 1);
    EXPECT_EQ(r.laststep, 1e-10);
    EXPECT_EQ(r.par, std::vector<double>{1.0});
}

TEST(Driver, StopRulesAfterAnIterationKeepTheirOrder) {
    // After the first iteration of the quarter parabola from 0 all of
    // "neval >= maxeval", "thr >= laststep" (for xtol = 0.6) and "gradient
    // zero" can hold at once.
    struct Case {
        std::int32_t maxeval;
        double xtol;
        std::int32_t code;
    };
    const Case cases[] = {{1, 0.6, 3}, {100, 0.6, 2}, {100, 1e-12, 1}, {2, 1e-12, 3}};
    for (const Case& k : cases) {
        Control c;
        c.maxeval = k.maxeval;
        c.xtol = k.xtol;
        const Result r = trelmo::minimize({0.0}, quarter_parabola(), c);
        EXPECT_EQ(r.convergence, k.code) << k.maxeval << " " << k.xtol;
        EXPECT_EQ(r.par, std::vector<double>{0.25});
        EXPECT_EQ(r.neval, 3);  // start, trial at 1, trial at 1/4
        EXPECT_EQ(r.laststep, 0.25);
        EXPECT_EQ(r.value, 0.0);
        // The update with s = 1/4, y = 1/2 turns the identity into 1/2, the
        // inverse of the second derivative.
        EXPECT_EQ(r.inv_hessian_lt, std::vector<double>{0.5});
    }
}

TEST(Driver, EvaluationLimitStillRunsTheFirstIteration) {
    Control c;
    c.maxeval = 1;
    RecordingObjective obj{[](const std::vector<double>& x) { return std::exp(x[0]) + std::exp(-2 * x[0]); },
                           [](const std::vector<double>& x, std::vector<double>& g) {
                               g[0] = std::exp(x[0]) - 2 * std::exp(-2 * x[0]);
                           }};
    const Result r = trelmo::minimize({3.0}, obj, c);
    EXPECT_EQ(r.convergence, 3);
    EXPECT_GT(r.neval, 1);
    EXPECT_LE(r.neval, 6);
    EXPECT_EQ(static_cast<std::size_t>(r.neval), obj.points->size());
}

TEST(Driver, NoProgressStops) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Value NaN away from the start: no trial passes, the run keeps its start.
    RecordingObjective island{[&](const std::vector<double>& x) { return x[0] == 2.0 ? 1.0 : nan; },
                              [](const std::vector<double>&, std::vector<double>& g) { g[0] = 1.0; }};
    Result r = trelmo::minimize({2.0}, island);
    EXPECT_EQ(r.convergence, 4);
    EXPECT_EQ(r.neval, 6);
    EXPECT_EQ(r.laststep, 0.0);
    EXPECT_EQ(r.par, std::vector<double>{2.0});
    EXPECT_EQ(r.value, 1.0);
    EXPECT_EQ(r.maxgradient, 1.0);

    // A gradient so large that its norm overflows: the cut step is zero and
    // the slope 0 is not a descent.
    RecordingObjective huge{[](const std::vector<double>&) { return 0.0; },
                            [](const std::vector<double>&, std::vector<double>& g) {
                                g[0] = 1e200;
                                g[1] = 1e200;
                            }};
    r = trelmo::minimize({0.0, 0.0}, huge);
    EXPECT_EQ(r.convergence, 4);
    EXPECT_EQ(r.neval, 1);
    EXPECT_EQ(r.laststep, 0.0);
}

TEST(Driver, NonFiniteValuesFollowTheComparisons) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A NaN in any gradient component makes maxgrad NaN, so no gradient
    // stop can happen, and the NaN slope stops the run before any trial:
    // the objective never sees a point formed from a NaN.
    for (int k : {0, 1}) {
        RecordingObjective with_nan{[](const std::vector<double>&) { return 0.0; },
                                    [&](const std::vector<double>&, std::vector<double>& g) {
                                        g[0] = k == 0 ? nan : 0.0;
                                        g[1] = k == 1 ? nan : 0.0;
                                    }};
        const Result r = trelmo::minimize({1.0, 1.0}, with_nan);
        EXPECT_EQ(r.convergence, 4) << k;
        EXPECT_EQ(r.neval, 1) << k;
        EXPECT_EQ(r.laststep, 0.0) << k;
        EXPECT_TRUE(std::isnan(r.maxgradient)) << k;
        EXPECT_EQ(with_nan.points->size(), 1u) << k;
    }

    // A NaN value at the start stops there, before the gradient rule, even
    // with a zero gradient.
    RecordingObjective nan_start{[&](const std::vector<double>&) { return nan; },
                                 [](const std::vector<double>&, std::vector<double>& g) {
                                     g[0] = g[1] = 0.0;
                                 }};
    Result r = trelmo::minimize({1.0, 1.0}, nan_start);
    EXPECT_EQ(r.convergence, 4);
    EXPECT_EQ(r.neval, 1);
    EXPECT_EQ(r.laststep, 0.0);

    // A NaN setting (stepmax) is refused before anything is evaluated.
    RecordingObjective bowl{[](const std::vector<double>& x) { return x[0] * x[0]; },
                            [](const std::vector<double>& x, std::vector<double>& g) { g[0] = 2 * x[0]; }};
    trelmo::Control c;
    c.stepmax = nan;
    EXPECT_THROW(trelmo::minimize({1.0}, bowl, c), trelmo::SettingError);
    EXPECT_EQ(bowl.points->size(), 0u);

    // A wall of +inf is handled by interpolation and the run converges.
    RecordingObjective wall{[&](const std::vector<double>& x) {
                                return std::fabs(x[0]) < 0.5 ? x[0] * x[0] : inf;
                            },
                            [](const std::vector<double>& x, std::vector<double>& g) { g[0] = 2 * x[0]; }};
    r = trelmo::minimize({0.4}, wall);
    EXPECT_EQ(r.convergence, 1);
    EXPECT_LT(std::fabs(r.par[0]), 1e-6);
}

TEST(Driver, NegativeZeroCoordinateThatNeverMovesStaysNegativeZero) {
    RecordingObjective obj{[](const std::vector<double>& x) { return (x[0] - 1) * (x[0] - 1) + x[1] * x[1]; },
                           [](const std::vector<double>& x, std::vector<double>& g) {
                               g[0] = 2 * (x[0] - 1);
                               g[1] = 2 * x[1];
                           }};
    const Result r = trelmo::minimize({0.0, -0.0}, obj);
    EXPECT_EQ(r.convergence, 1);
    EXPECT_EQ(r.par[1], 0.0);
    EXPECT_TRUE(std::signbit(r.par[1]));
}

TEST(Driver, CallbackExceptionsLeaveNoResult) {
    int calls = 0;
    trelmo::Objective failing = [&](const std::vector<double>& x, std::vector<double>& g, double& f) {
        if (++calls == 3) throw std::runtime_error("objective failed");
        f = x[0] * x[0];
        g[0] = 2 * x[0];
    };
    EXPECT_THROW(trelmo::minimize({5.0}, failing), std::runtime_error);
    EXPECT_EQ(calls, 3);

    // An empty callback is noticed at the first evaluation, after the checks.
    EXPECT_THROW(trelmo::minimize({1.0}, trelmo::Objective()), std::bad_function_call);
    Control bad;
    bad.stepmax = 0.0;
    EXPECT_THROW(trelmo::minimize({1.0}, trelmo::Objective(), bad), std::invalid_argument);
}

TEST(Driver, TemplateEntryMatchesTheCompiledEntry) {
    struct Quadratic {
        void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) const {
            f = 3 * x[0] * x[0] + x[0] * x[1] + 2 * x[1] * x[1] - x[0];
            g[0] = 6 * x[0] + x[1] - 1;
            g[1] = x[0] + 4 * x[1];
        }
    };
    const Result direct = trelmo::minimize(std::vector<double>{1.0, -2.0}, Quadratic{});
    const Result erased = trelmo::minimize({1.0, -2.0}, trelmo::Objective(Quadratic{}));
    EXPECT_TRUE(same_bits(direct.par, erased.par));
    EXPECT_TRUE(same_bits(direct.inv_hessian_lt, erased.inv_hessian_lt));
    EXPECT_EQ(bits(direct.value), bits(erased.value));
    EXPECT_EQ(direct.neval, erased.neval);
    EXPECT_EQ(direct.convergence, 1);
}
