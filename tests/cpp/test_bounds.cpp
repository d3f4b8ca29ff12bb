// Runs with lower and upper limits: the unbounded bits when no limit is
// finite, known active sets of convex quadratics, no evaluation outside the
// box on any path, fixed coordinates, and the checks of the limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "expect_same_result.hpp"
#include "problems.hpp"
#include "trelmo.hpp"

namespace {

const double inf = std::numeric_limits<double>::infinity();

// Wraps an objective and counts the calls at points outside the box (any
// coordinate beyond its limit, no tolerance).
struct BoxWatch {
    trelmo::Objective objective;
    std::vector<double> lower, upper;
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::shared_ptr<int> outside = std::make_shared<int>(0);

    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) const {
        ++*calls;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i] < lower[i] || x[i] > upper[i]) {
                ++*outside;
                break;
            }
        objective(x, g, f);
    }
};

// f(x) = 1/2 (x - c)' A (x - c) + b'x with A = M'M + I. The minimizer over
// the box is set in advance: x* has coordinates at the lower bound (with
// multiplier > 0), at the upper bound (multiplier > 0), one at a bound with
// multiplier 0 (degenerate), one fixed, and the rest inside; b is chosen so
// that the gradient at x* is exactly those multipliers.
struct KnownQuadratic {
    std::vector<double> A, xstar, lower, upper;
    std::vector<double> b;
    std::size_t n;

    explicit KnownQuadratic(std::size_t size, unsigned seed) : n(size) {
        std::mt19937_64 rng(seed);
        std::normal_distribution<double> N(0.0, 1.0);
        std::vector<double> M(n * n);
        for (double& m : M) m = N(rng);
        A.assign(n * n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                double s = i == j ? 1.0 : 0.0;
                for (std::size_t k = 0; k < n; ++k) s += M[k * n + i] * M[k * n + j];
                A[i * n + j] = s;
            }
        lower.assign(n, -2.0);
        upper.assign(n, 2.0);
        xstar.assign(n, 0.0);
        std::vector<double> grad(n, 0.0);  // the gradient wanted at x*
        for (std::size_t i = 0; i < n; ++i) {
            switch (i % 5) {
                case 0: xstar[i] = lower[i]; grad[i] = 1.0 + i; break;   // held at lower
                case 1: xstar[i] = upper[i]; grad[i] = -0.5 - i; break;  // held at upper
                case 2: xstar[i] = lower[i]; grad[i] = 0.0; break;       // degenerate
                case 3: xstar[i] = 0.7; lower[i] = upper[i] = 0.7; grad[i] = 3.0; break;  // fixed
                default: xstar[i] = 0.3 - 0.2 * (i % 7); grad[i] = 0.0;  // inside
            }
        }
        // grad = A x* + b
        b.assign(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (std::size_t j = 0; j < n; ++j) s += A[i * n + j] * xstar[j];
            b[i] = grad[i] - s;
        }
    }

    trelmo::Objective objective() const {
        const KnownQuadratic q = *this;
        return [q](const std::vector<double>& x, std::vector<double>& g, double& f) {
            f = 0.0;
            for (std::size_t i = 0; i < q.n; ++i) {
                double Ax = 0.0;
                for (std::size_t j = 0; j < q.n; ++j) Ax += q.A[i * q.n + j] * x[j];
                f += 0.5 * x[i] * Ax + q.b[i] * x[i];
                g[i] = Ax + q.b[i];
            }
        };
    }
};

trelmo::Control with_bounds(std::vector<double> lower, std::vector<double> upper) {
    trelmo::Control c;
    c.lower = std::move(lower);
    c.upper = std::move(upper);
    return c;
}

}  // namespace

TEST(Bounds, NoFiniteLimitGivesTheUnboundedBits) {
    const Problem p = wood();
    const trelmo::Result plain = trelmo::minimize(p.start, p.objective);
    const std::size_t n = p.start.size();
    for (const auto& c : {with_bounds({}, {}), with_bounds(std::vector<double>(n, -inf), {}),
                          with_bounds(std::vector<double>(n, -inf), std::vector<double>(n, inf))}) {
        expect_same_result(trelmo::minimize(p.start, p.objective, c), plain);
    }
    const trelmo::RestartedResult restarted =
        trelmo::minimize_with_restarts({3.0, 4.0}, jennrich_sampson);
    const trelmo::RestartedResult restarted_open = trelmo::minimize_with_restarts(
        {3.0, 4.0}, jennrich_sampson, with_bounds({-inf, -inf}, {inf, inf}));
    expect_same_result(restarted_open.result, restarted.result);
    EXPECT_EQ(restarted_open.restarts, restarted.restarts);
}

TEST(Bounds, ConvexQuadraticsReachTheirKnownActiveSet) {
    for (std::size_t n : {5u, 12u, 30u}) {
        for (unsigned seed : {1u, 2u}) {
            const KnownQuadratic q(n, seed);
            BoxWatch watch{q.objective(), q.lower, q.upper};
            trelmo::Control c = with_bounds(q.lower, q.upper);
            c.grtol = 1e-8;
            c.maxeval = 5000;
            // The start lies outside the box on purpose: it is projected.
            const trelmo::RestartedResult r =
                trelmo::minimize_with_restarts(std::vector<double>(n, 5.0), watch, c);
            SCOPED_TRACE("n = " + std::to_string(n) + ", seed " + std::to_string(seed));
            EXPECT_TRUE(r.converged);
            EXPECT_EQ(*watch.outside, 0);
            // Converged by the gradient test or, with values near 1e3, where
            // a restart no longer finds a decrease above rounding.
            EXPECT_LE(r.result.maxgradient, 1e-5);
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_NEAR(r.result.par[i], q.xstar[i], 1e-6) << "coordinate " << i;
                EXPECT_GE(r.result.par[i], q.lower[i]);
                EXPECT_LE(r.result.par[i], q.upper[i]);
            }
            // Held and fixed coordinates end exactly on their bound.
            for (std::size_t i = 0; i < n; i += 5) EXPECT_EQ(r.result.par[i], q.lower[i]);
            for (std::size_t i = 1; i < n; i += 5) EXPECT_EQ(r.result.par[i], q.upper[i]);
            for (std::size_t i = 3; i < n; i += 5) EXPECT_EQ(r.result.par[i], 0.7);
        }
    }
}

TEST(Bounds, ClassicalProblemsStayInsideAndStopAtAStationaryPoint) {
    // Boxes that cut off the unconstrained minimizer, and restarts forced by
    // a large first step; every run counts the calls outside.
    struct Case {
        Problem problem;
        std::vector<double> lower, upper;
        double stepmax;
    };
    const std::vector<Case> cases = {
        {rosenbrock(), {-inf, -inf}, {0.5, inf}, 1.0},
        {rosenbrock(), {-1.5, 1.5}, {2.0, 3.0}, 10.0},
        {wood(), {-inf, -inf, -inf, -inf}, {0.9, inf, 0.9, inf}, 1.0},
        {powell_badly_scaled(), {0.0, 1.0}, {1.0, 9.0}, 1.0},
        {extended_rosenbrock(20), std::vector<double>(20, -0.5), std::vector<double>(20, 0.5), 1.0},
        {{"near minimum", {0.0, 0.0}, near_minimum(1e-4), 0.0, {}}, {-1.0, 2e-5}, {1.0, 1.0}, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.problem.name);
        BoxWatch watch{k.problem.objective, k.lower, k.upper};
        trelmo::Control c = with_bounds(k.lower, k.upper);
        c.stepmax = k.stepmax;
        c.maxeval = 5000;
        const trelmo::RestartedResult r = trelmo::minimize_with_restarts(k.problem.start, watch, c);
        EXPECT_EQ(*watch.outside, 0);
        EXPECT_GT(*watch.calls, 1);
        ASSERT_TRUE(r.converged);
        // Stationary for the bounded problem: the projected gradient, read
        // again here from the objective at the final point, is small.
        const std::size_t n = r.result.par.size();
        std::vector<double> g(n);
        double f = 0.0;
        k.problem.objective(r.result.par, g, f);
        EXPECT_EQ(f, r.result.value);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = r.result.par[i];
            const bool pinned = (x == k.lower[i] && g[i] > 0) || (x == k.upper[i] && g[i] < 0);
            if (!pinned) EXPECT_LE(std::fabs(g[i]), 1e-3 * (1 + std::fabs(f))) << "coordinate " << i;
        }
    }
}

TEST(Bounds, FixedCoordinatesNeverMove) {
    const Problem p = wood();
    trelmo::Control c = with_bounds({-inf, 0.25, -inf, -inf}, {inf, 0.25, inf, 1.5});
    BoxWatch watch{p.objective, {-inf, 0.25, -inf, -inf}, {inf, 0.25, inf, 1.5}};
    RecordingObjective rec{[&](const std::vector<double>& x) {
                               std::vector<double> g(4);
                               double f;
                               watch(x, g, f);
                               return f;
                           },
                           [&](const std::vector<double>& x, std::vector<double>& g) {
                               double f;
                               p.objective(x, g, f);
                           }};
    const trelmo::Result r = trelmo::minimize(p.start, rec, c);
    ASSERT_FALSE(rec.points->empty());
    for (const auto& x : *rec.points) EXPECT_EQ(x[1], 0.25);
    EXPECT_EQ(*watch.outside, 0);
    EXPECT_EQ(r.par[1], 0.25);
}

TEST(Bounds, WarmStartsProgressAndCancellationWork) {
    const Problem p = rosenbrock();
    trelmo::Control c = with_bounds({-2.0, -2.0}, {0.8, 2.0});
    const trelmo::Result first = trelmo::minimize(p.start, p.objective, c);
    EXPECT_EQ(first.par[0], 0.8);

    // A warm start from the final inverse Hessian stops at once or nearly so.
    trelmo::Control warm = c;
    warm.inv_hessian_lt = first.inv_hessian_lt;
    const trelmo::Result again = trelmo::minimize(first.par, p.objective, warm);
    EXPECT_LE(again.neval, 3);
    EXPECT_EQ(again.par[0], 0.8);

    int iterations = 0;
    const trelmo::ProgressCallback progress = [&](const trelmo::Progress& s) {
        iterations = s.iteration;
        EXPECT_GE(s.maxgradient, 0.0);
    };
    const trelmo::Result watched =
        trelmo::minimize(p.start, p.objective, c, trelmo::CancelCheck(), progress);
    expect_same_result(watched, first);
    EXPECT_GT(iterations, 0);

    int asked = 0;
    const trelmo::CancelCheck cancel = [&] { return ++asked > 3; };
    EXPECT_THROW(trelmo::minimize(p.start, p.objective, c, cancel), trelmo::Cancelled);
}

TEST(Bounds, BadLimitsAreRefusedBeforeAnyEvaluation) {
    struct Case {
        std::vector<double> lower, upper;
        std::string message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {{0.0}, {}, "trelmo::minimize: lower must be empty or have length n = 2, not 1"},
        {{}, {1.0, 2.0, 3.0}, "trelmo::minimize: upper must be empty or have length n = 2, not 3"},
        {{0.0, nan}, {}, "trelmo::minimize: lower[1] is NaN"},
        {{}, {nan, 1.0}, "trelmo::minimize: upper[0] is NaN"},
        {{0.0, inf}, {}, "trelmo::minimize: lower[1] is +inf"},
        {{}, {-inf, 1.0}, "trelmo::minimize: upper[0] is -inf"},
        {{-inf, inf}, {inf, inf}, "trelmo::minimize: lower[1] is +inf"},
        {{0.0, 3.0}, {1.0, 2.5}, "trelmo::minimize: lower[1] = 3 is above upper[1] = 2.5"},
    };
    for (const Case& k : cases) {
        int calls = 0;
        auto counted = [&calls](const std::vector<double>&, std::vector<double>& g, double& f) {
            ++calls;
            g.assign(g.size(), 1.0);
            f = 0.0;
        };
        try {
            trelmo::minimize({1.0, 1.0}, counted, with_bounds(k.lower, k.upper));
            ADD_FAILURE() << "no error for " << k.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), k.message);
        }
        EXPECT_EQ(calls, 0);
    }
}
