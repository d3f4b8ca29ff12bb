// The poll of a converged point: it takes a run off a plateau and off a limit
// where the derivative vanishes by symmetry, costs one evaluation per thin
// direction at a true minimum and none where the evidence is plain, keeps
// to the budget, and is off when the restart settings say so.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "problems.hpp"
#include "test_support.hpp"
#include "trelmo.hpp"

namespace {

using trelmo::Control;
using trelmo::RestartControl;
using trelmo::RestartedResult;

RestartControl check(bool on) {
    RestartControl rc;
    rc.check_minimum = on;
    return rc;
}

// A variance parameter t >= 0 on which the value depends through t^2, with a
// free second coordinate: zero derivative at the limit t = 0, negative
// curvature there, the minimum 0 at t = 0.5. From (1, 2) the first step, of
// the trust radius 1, lands exactly on t = 0, lower than the start.
void through_square(const std::vector<double>& x, std::vector<double>& g, double& f) {
    const double r = x[0] * x[0] - 0.25;
    f = r * r + (x[1] - 2.0) * (x[1] - 2.0);
    g[0] = 4.0 * x[0] * r;
    g[1] = 2.0 * (x[1] - 2.0);
}

Control from_limit_zero() {
    Control c;
    c.lower = {0.0, -std::numeric_limits<double>::infinity()};
    return c;
}

using Case = RunCase;

TEST(MinimumCheck, ThinEvidenceIsPolledAndTheRunGoesOn) {
    const std::vector<Case> cases = {
        {"plateau of an asymptote", {0.0, -16.0}, plateau, Control(), 0.0},
        {"limit where the derivative vanishes", {0.0, 0.0}, through_square, from_limit_zero(),
         0.0},
        {"first step onto that limit", {1.0, 2.0}, through_square, from_limit_zero(), 0.0},
    };
    for (const Case& k : cases) {
        const RestartedResult off =
            trelmo::minimize_with_restarts(k.start, k.objective, k.control, check(false));
        const RestartedResult on =
            trelmo::minimize_with_restarts(k.start, k.objective, k.control, check(true));
        // Without the poll the first-order tests call the point converged.
        EXPECT_TRUE(off.converged) << k.name;
        EXPECT_GT(off.result.value, k.fmin + 1e-3) << k.name;
        EXPECT_TRUE(on.converged) << k.name;
        EXPECT_NEAR(on.result.value, k.fmin, 1e-10) << k.name;
        // The run that went on from the poll's point counts as a restart.
        EXPECT_GE(on.restarts, 1) << k.name;
    }
}

TEST(MinimumCheck, AtAMinimumThePollOnlyAddsItsEvaluations) {
    const Problem problems[] = {rosenbrock(), wood(), powell_badly_scaled()};
    for (const Problem& p : problems) {
        const RestartedResult off =
            trelmo::minimize_with_restarts(p.start, p.objective, Control(), check(false));
        const RestartedResult on =
            trelmo::minimize_with_restarts(p.start, p.objective, Control(), check(true));
        EXPECT_TRUE(same_bits(on.result.par, off.result.par)) << p.name;
        EXPECT_EQ(bits(on.result.value), bits(off.result.value)) << p.name;
        EXPECT_EQ(on.restarts, off.restarts) << p.name;
        EXPECT_TRUE(on.converged) << p.name;
        // One evaluation per polled direction: the first trial rises.
        EXPECT_EQ(on.result.neval - off.result.neval, on.polled) << p.name;
        EXPECT_LE(on.polled, static_cast<std::int32_t>(p.start.size())) << p.name;
    }
}

// With a value function (Control::value) the line searches and the poll
// value each trial first and ask for its gradient only where the value
// passes; every point, value and verdict stays the same bits.
TEST(MinimumCheck, AValueFunctionSparesGradientsAndChangesNoBit) {
    const trelmo::Objective bowl = [](const std::vector<double>& x, std::vector<double>& g,
                                      double& f) {
        f = (x[0] - 1.0) * (x[0] - 1.0) + 3.0 * (x[1] - 2.0) * (x[1] - 2.0);
        g[0] = 2.0 * (x[0] - 1.0);
        g[1] = 6.0 * (x[1] - 2.0);
    };
    // Full evaluations, and those at the point last valued alone.
    struct Counted {
        trelmo::Objective objective;
        const std::vector<double>* last_alone = nullptr;
        int full = 0;
        int confirmed = 0;
        void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) {
            ++full;
            if (last_alone != nullptr && x == *last_alone) ++confirmed;
            objective(x, g, f);
        }
    };
    Control limited;
    limited.memory = 5;
    const std::vector<Case> cases = {
        // Line searches with trials that fail the decrease test.
        {"rosenbrock", rosenbrock().start, rosenbrock().objective, Control()},
        {"wood, limited form", wood().start, wood().objective, limited},
        // Stopped before any step: every coordinate is polled, each trial rises.
        {"a start at the minimum", {1.0, 2.0}, bowl, Control()},
        {"a plateau the poll leaves", {0.0, -16.0}, plateau, Control()},
        {"a limit the poll leaves", {0.0, 0.0}, through_square, from_limit_zero()},
    };
    for (const Case& k : cases) {
        Counted plain{k.objective};
        const RestartedResult full =
            trelmo::minimize_with_restarts(k.start, std::ref(plain), k.control, check(true));
        std::vector<double> last;
        Counted counted{k.objective, &last};
        int alone = 0;
        Control valued = k.control;
        valued.value = [&alone, &last, &k](const std::vector<double>& x) {
            ++alone;
            last = x;
            std::vector<double> g(x.size());
            double f = 0.0;
            k.objective(x, g, f);
            return f;
        };
        const RestartedResult r =
            trelmo::minimize_with_restarts(k.start, std::ref(counted), valued, check(true));
        EXPECT_TRUE(same_bits(r.result.par, full.result.par)) << k.name;
        EXPECT_EQ(bits(r.result.value), bits(full.result.value)) << k.name;
        EXPECT_EQ(r.result.neval, full.result.neval) << k.name;
        EXPECT_EQ(r.result.convergence, full.result.convergence) << k.name;
        EXPECT_EQ(r.restarts, full.restarts) << k.name;
        EXPECT_EQ(r.polled, full.polled) << k.name;
        EXPECT_EQ(r.converged, full.converged) << k.name;
        // The same points: each either evaluated in full as before, valued
        // alone, or valued and then evaluated at the same point.
        EXPECT_EQ(counted.full - counted.confirmed + alone, plain.full) << k.name;
        // Some trial was spared its gradient.
        EXPECT_LT(counted.full, plain.full) << k.name;
    }
}

TEST(MinimumCheck, BudgetAndRestartCountBoundThePoll) {
    for (const std::int32_t maxeval : {3, 8, 20, 40}) {
        Control c;
        c.maxeval = maxeval;
        const RestartedResult r =
            trelmo::minimize_with_restarts({0.0, -16.0}, plateau, c, check(true));
        // The limit is checked after each iteration: at most one line search
        // (5 evaluations) beyond it, and the poll never goes past it.
        EXPECT_LE(r.result.neval, maxeval + 5) << maxeval;
    }
    // restarts = 0: a single run, never polled.
    RestartControl none = check(true);
    none.restarts = 0;
    const RestartedResult r = trelmo::minimize_with_restarts({0.0, -16.0}, plateau, Control(), none);
    EXPECT_EQ(r.polled, 0);
    EXPECT_EQ(r.restarts, 0);
}

TEST(MinimumCheck, ThePollTakesAShareOfTheRunsEvaluations) {
    // 300 coordinates the run never moves (their gradient is 0 at the start
    // and stays so), each thin, beside one it solves: the poll stops at its
    // share, 20 evaluations here, and says it did not finish.
    const trelmo::Objective many = [](const std::vector<double>& x, std::vector<double>& g,
                                      double& f) {
        f = (x[0] - 1) * (x[0] - 1);
        g[0] = 2 * (x[0] - 1);
        for (std::size_t i = 1; i < x.size(); ++i) {
            f = f + 1e-12 * x[i] * x[i];
            g[i] = 2e-12 * x[i];
        }
    };
    const std::vector<double> start(301, 0.0);
    const RestartedResult off = trelmo::minimize_with_restarts(start, many, Control(), check(false));
    const RestartedResult on = trelmo::minimize_with_restarts(start, many, Control(), check(true));
    ASSERT_TRUE(on.converged);
    EXPECT_EQ(on.polled, 20);
    EXPECT_FALSE(on.poll_complete);
    EXPECT_EQ(on.result.neval - off.result.neval, 20);
    EXPECT_EQ(on.result.par, off.result.par);
}

TEST(MinimumCheck, ALowerTrialWithoutAFiniteGradientIsNotTaken) {
    // The limit case, with a gradient that is NaN away from t = 0: the poll
    // sees lower values but no point a run could go on from.
    const trelmo::Objective nan_beyond = [](const std::vector<double>& x, std::vector<double>& g,
                                            double& f) {
        through_square(x, g, f);
        if (x[0] > 0) g[0] = std::numeric_limits<double>::quiet_NaN();
    };
    const RestartedResult off =
        trelmo::minimize_with_restarts({0.0, 0.0}, nan_beyond, from_limit_zero(), check(false));
    const RestartedResult on =
        trelmo::minimize_with_restarts({0.0, 0.0}, nan_beyond, from_limit_zero(), check(true));
    EXPECT_TRUE(on.converged);
    EXPECT_TRUE(on.finite);
    EXPECT_TRUE(same_bits(on.result.par, off.result.par));
    EXPECT_EQ(on.result.neval - off.result.neval, on.polled);
}

TEST(MinimumCheck, AnInterruptDuringThePollEndsTheRun) {
    // The plateau's first run converges after few evaluations; the poll's
    // expanding trials are then cut off by the check.
    int calls = 0;
    const trelmo::Objective counted = [&calls](const std::vector<double>& x,
                                               std::vector<double>& g, double& f) {
        ++calls;
        plateau(x, g, f);
    };
    const RestartedResult plain =
        trelmo::minimize_with_restarts({0.0, -16.0}, plateau, Control(), check(false));
    const int first_run = plain.result.neval;
    const trelmo::CancelCheck after_first_run = [&calls, first_run] { return calls > first_run; };
    EXPECT_THROW(trelmo::minimize_with_restarts({0.0, -16.0}, counted, Control(), check(true),
                                                after_first_run),
                 trelmo::Cancelled);
    EXPECT_EQ(calls, first_run + 1);
}

TEST(MinimumCheck, ACoordinateHeldAtItsLimitByTheGradientIsNotPolled) {
    // Minimum of (x - 2)^2 + (y + 1)^2 over x >= 3: x held at 3 by a
    // gradient of 2, y at -1 with a measured curvature.
    const trelmo::Objective f = [](const std::vector<double>& x, std::vector<double>& g,
                                   double& v) {
        v = (x[0] - 2.0) * (x[0] - 2.0) + (x[1] + 1.0) * (x[1] + 1.0);
        g[0] = 2.0 * (x[0] - 2.0);
        g[1] = 2.0 * (x[1] + 1.0);
    };
    Control c;
    c.lower = {3.0, -std::numeric_limits<double>::infinity()};
    const RestartedResult off = trelmo::minimize_with_restarts({5.0, 5.0}, f, c, check(false));
    const RestartedResult on = trelmo::minimize_with_restarts({5.0, 5.0}, f, c, check(true));
    EXPECT_TRUE(same_bits(on.result.par, off.result.par));
    EXPECT_EQ(on.result.par[0], 3.0);
    EXPECT_EQ(on.result.neval - off.result.neval, on.polled);
    EXPECT_LE(on.polled, 1);
}

}  // namespace
