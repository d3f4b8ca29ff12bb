// The value target: a run stops at the first point it evaluates whose value
// is below the target, wherever that evaluation is (the start, a trial of a
// line search, a trial of the poll, a restart), with that point and value;
// where the value is asked for alone, no gradient is formed there.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "problems.hpp"
#include "test_support.hpp"
#include "trelmo.hpp"

namespace {

using trelmo::Control;
using trelmo::RestartedResult;

// Every evaluation of a run, in the order the run counts them: a point
// valued alone, or evaluated in full where it was not just valued.
struct EvaluationLog {
    std::vector<std::vector<double>> points;
    std::vector<double> values;
    std::vector<double> last_valued;
    std::vector<double> last_full;  // the last point evaluated in full

    void valued(const std::vector<double>& x, double f) {
        points.push_back(x);
        values.push_back(f);
        last_valued = x;
    }
    void evaluated(const std::vector<double>& x, double f) {
        last_full = x;
        if (x == last_valued) return;
        points.push_back(x);
        values.push_back(f);
    }
};

struct Outcome {
    RestartedResult result;
    EvaluationLog log;
};

Outcome run(const std::vector<double>& start, const trelmo::Objective& objective, Control control,
        bool value_first) {
    Outcome out;
    EvaluationLog* log = &out.log;
    trelmo::Objective logged = [&objective, log](const std::vector<double>& x,
                                                 std::vector<double>& g, double& f) {
        objective(x, g, f);
        log->evaluated(x, f);
    };
    if (value_first) {
        control.value = [&objective, log](const std::vector<double>& x) {
            std::vector<double> g(x.size());
            double f = 0.0;
            objective(x, g, f);
            log->valued(x, f);
            return f;
        };
    }
    out.result = trelmo::minimize_with_restarts(start, logged, control);
    return out;
}

using Case = RunCase;

std::vector<Case> cases() {
    Control limited;
    limited.memory = 5;
    Control boxed;
    boxed.lower = {-1.0, 0.5};
    const Problem r = rosenbrock();
    const Problem w = wood();
    return {
        {"rosenbrock", r.start, r.objective, Control()},
        {"wood, limited form", w.start, w.objective, limited},
        {"rosenbrock in a box", r.start, r.objective, boxed},
        // The first run stops on the plateau; the poll's trials go lower.
        {"a plateau the poll leaves", {0.0, -16.0}, plateau, Control()},
    };
}

}  // namespace

TEST(ValueTarget, StopsAtTheFirstEvaluationBelowIt) {
    for (const Case& k : cases()) {
        for (bool value_first : {false, true}) {
            const std::string name = std::string(k.name) + (value_first ? ", values first" : "");
            const Outcome free = run(k.start, k.objective, k.control, value_first);
            const EvaluationLog& log = free.log;
            ASSERT_EQ(static_cast<std::int32_t>(log.values.size()), free.result.result.neval)
                << name;
            // Each evaluation that is the lowest so far can be the one a
            // target just above its value stops at.
            double lowest = std::numeric_limits<double>::infinity();
            int tried = 0;
            for (std::size_t e = 0; e < log.values.size(); ++e) {
                if (!(log.values[e] < lowest)) continue;
                lowest = log.values[e];
                Control c = k.control;
                c.value_target = std::nextafter(lowest, std::numeric_limits<double>::infinity());
                const Outcome stopped = run(k.start, k.objective, c, value_first);
                const trelmo::Result& r = stopped.result.result;
                const std::string at = name + ", evaluation " + std::to_string(e + 1);
                EXPECT_EQ(r.convergence, trelmo::stop_value_target) << at;
                EXPECT_TRUE(stopped.result.converged) << at;
                EXPECT_TRUE(same_bits(r.par, log.points[e])) << at;
                EXPECT_EQ(bits(r.value), bits(log.values[e])) << at;
                EXPECT_EQ(r.neval, static_cast<std::int32_t>(e + 1)) << at;
                // Valued alone, the point never had its gradient formed.
                if (value_first) {
                    EXPECT_EQ(stopped.log.points.back(), log.points[e]) << at;
                    EXPECT_TRUE(std::isnan(r.maxgradient)) << at;
                    EXPECT_NE(stopped.log.last_full, log.points[e]) << at;
                }
                ++tried;
            }
            // The start, the searches' trials and, on the plateau, the poll's.
            EXPECT_GE(tried, 3) << name;
            // A target below every value changes nothing.
            Control below = k.control;
            below.value_target = lowest;
            const Outcome same = run(k.start, k.objective, below, value_first);
            EXPECT_TRUE(same_bits(same.result.result.par, free.result.result.par)) << name;
            EXPECT_EQ(same.result.result.neval, free.result.result.neval) << name;
            EXPECT_EQ(same.result.result.convergence, free.result.result.convergence) << name;
        }
    }
}

TEST(ValueTarget, AnAbsoluteTargetReadsTheValuesSize) {
    // Rosenbrock less 1: values fall from 23.2 through 0 to -1.
    const Problem r = rosenbrock();
    const trelmo::Objective shifted = [&r](const std::vector<double>& x, std::vector<double>& g,
                                           double& f) {
        r.objective(x, g, f);
        f = f - 1.0;
    };
    const Outcome free = run(r.start, shifted, Control(), false);
    const EvaluationLog& log = free.log;
    std::size_t first = 0;
    while (first < log.values.size() && !(std::fabs(log.values[first]) < 0.5)) ++first;
    ASSERT_LT(first, log.values.size());
    // Values below -0.5 come later: only |f| < 0.5 stops at `first`.
    Control c;
    c.value_target = 0.5;
    c.value_target_absolute = true;
    const Outcome stopped = run(r.start, shifted, c, false);
    EXPECT_EQ(stopped.result.result.convergence, trelmo::stop_value_target);
    EXPECT_EQ(stopped.result.result.neval, static_cast<std::int32_t>(first + 1));
    EXPECT_EQ(bits(stopped.result.result.value), bits(log.values[first]));
    c.value_target_absolute = false;
    const Outcome signed_target = run(r.start, shifted, c, false);
    EXPECT_GT(log.values[0], 0.5);
    std::size_t below = 0;
    while (!(log.values[below] < 0.5)) ++below;
    EXPECT_EQ(signed_target.result.result.neval, static_cast<std::int32_t>(below + 1));
}

TEST(ValueTarget, ATargetReachedInARestartEndsTheChainThereEvenAboveTheBest) {
    // x^2 - 10 from x = 2 (value -6), but every trial of the first run's
    // search gives 100, so the search fails and a restart starts from x = 2.
    // Its first trial gives 0.5: above the best value so far, yet the first
    // value whose size is below 1.
    int calls = 0;
    const trelmo::Objective objective = [&calls](const std::vector<double>& x,
                                                 std::vector<double>& g, double& f) {
        ++calls;
        g[0] = 2.0 * x[0];
        f = x[0] * x[0] - 10.0;
        if (calls >= 2 && calls <= 6) f = 100.0;
        if (calls == 8) f = 0.5;
    };
    Control c;
    c.value_target = 1.0;
    c.value_target_absolute = true;
    const RestartedResult r = trelmo::minimize_with_restarts({2.0}, objective, c);
    ASSERT_EQ(calls, 8);
    EXPECT_EQ(r.restarts, 1);
    EXPECT_EQ(r.result.convergence, trelmo::stop_value_target);
    EXPECT_EQ(r.result.value, 0.5);
    EXPECT_NE(r.result.par[0], 2.0);
    EXPECT_EQ(r.result.neval, 8);
    EXPECT_TRUE(r.converged);
}
