// Randomized runs over objectives, starting points and settings, including
// huge, infinite and NaN values: every run must end with a complete result or
// with the documented exception, and never overrun the evaluation limit by
// more than one iteration.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "trelmo.hpp"

namespace {

// A sum of weighted squares, quartic terms and sine terms that couple each component to the next,
// with its analytic gradient.
struct RandomObjective {
    std::vector<double> center, weight;
    double quartic, coupling, scale, wall;  // wall: beyond it the value is NaN or inf
    bool nan_wall;
    // Copies of the object share this counter, so the test sees every call even if a copy is
    // evaluated.
    std::shared_ptr<int> calls = std::make_shared<int>(0);

    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) const {
        ++*calls;
        const std::size_t n = x.size();
        f = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = x[i] - center[i];
            // The components form a ring: the last one's neighbour is the first, and with n = 1 a
            // component is its own neighbour.
            const double next = x[(i + 1) % n];
            f += weight[i] * d * d + quartic * d * d * d * d + coupling * std::sin(x[i] * next);
            g[i] = 2 * weight[i] * d + 4 * quartic * d * d * d +
                   coupling * std::cos(x[i] * next) * next;
        }
        // x[i] also appears in the sine term of the component before it, whose derivative is added
        // here. Adding n before subtracting 1 keeps the unsigned index from wrapping: for i = 0
        // and n = 4 it gives 3.
        for (std::size_t i = 0; i < n; ++i) {
            const double prev = x[(i + n - 1) % n];
            g[i] += coupling * std::cos(prev * x[i]) * prev;
        }
        f *= scale;
        for (double& gi : g) gi *= scale;
        // Beyond the wall only the value is replaced; the gradient keeps what was computed. An
        // infinite wall is never exceeded.
        for (double xi : x)
            if (std::fabs(xi) > wall) f = nan_wall ? std::nan("") : HUGE_VAL;
    }
};

// The list must not be empty, or size() - 1 wraps. A value listed twice is drawn twice as often.
double pick(std::mt19937_64& rng, std::initializer_list<double> values) {
    std::uniform_int_distribution<std::size_t> k(0, values.size() - 1);
    return values.begin()[k(rng)];
}

}  // namespace

TEST(RandomRuns, EveryRunEndsCompleteOrWithTheDocumentedError) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The fixed seed makes a failing run number repeatable, but an added or moved draw changes all
    // that follows it.
    std::mt19937_64 rng(20261216);
    std::normal_distribution<double> N(0.0, 1.0);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    int completed = 0, refused = 0;
    for (int run = 0; run < 1000; ++run) {
        const std::size_t n = 1 + rng() % 12;
        RandomObjective obj;
        for (std::size_t i = 0; i < n; ++i) {
            obj.center.push_back(N(rng) * 3);
            obj.weight.push_back(std::exp(N(rng) * 2));
        }
        obj.quartic = pick(rng, {0.0, 0.01, 1.0});
        obj.coupling = pick(rng, {0.0, 0.1, 2.0});
        obj.scale = pick(rng, {1.0, 1e-150, 1e150, 1e300});
        obj.wall = pick(rng, {inf, 5.0, 50.0});
        obj.nan_wall = U(rng) < 0.5;

        std::vector<double> x0(n);
        for (double& x : x0) x = N(rng) * pick(rng, {1.0, 1.0, 10.0, 1e10, 1e300});
        // A non-finite start is not among the reasons for refusal below, so such a run must still
        // return a result.
        if (U(rng) < 0.05) x0[rng() % n] = nan;
        if (U(rng) < 0.05) x0[rng() % n] = pick(rng, {inf, -inf});

        trelmo::Control c;
        c.grtol = pick(rng, {1e-6, 1e-10, 1.0, 1e-6, 0.0, -1.0, nan});
        c.xtol = pick(rng, {1e-12, 1e-6, 0.5, 1e-12, 0.0, nan});
        // Infinity counts as a valid stepmax here, NaN does not.
        c.stepmax = pick(rng, {1.0, 1e-8, 1e8, 0.0, -2.0, nan, inf});
        c.maxeval = static_cast<std::int32_t>(pick(rng, {1, 2, 7, 50, 200, 0, -5}));
        // One draw picks the starting matrix: a fifth of the runs get a valid one, a twentieth one
        // entry too many, a twentieth negative entries, and the rest keep the default. For n = 3
        // the right length is 6.
        const double shape = U(rng);
        const std::size_t m = n * (n + 1) / 2;
        if (shape < 0.2) c.inv_hessian_lt = random_spd_packed(n, rng);
        else if (shape < 0.25) c.inv_hessian_lt.assign(m + 1, 1.0);
        else if (shape < 0.3) c.inv_hessian_lt.assign(m, -1.0);  // first pivot negative

        // A setting that is not a number is refused like one out of range.
        const bool expect_refused = !(c.stepmax > 0) || !(c.grtol > 0) || !(c.xtol > 0) ||
                                    c.maxeval <= 0 || (shape >= 0.2 && shape < 0.3);
        try {
            const trelmo::Result r = trelmo::minimize(x0, obj, c);
            ++completed;
            EXPECT_FALSE(expect_refused) << "run " << run;
            EXPECT_EQ(r.par.size(), n);
            EXPECT_EQ(r.inv_hessian_lt.size(), m);
            EXPECT_GE(r.convergence, 1);
            EXPECT_LE(r.convergence, 4);
            EXPECT_GE(r.neval, 1);
            // With maxeval 1 or 2 the bound is 6, with 7 it is 11.
            EXPECT_LE(r.neval, std::max(c.maxeval + 4, 6)) << "run " << run;
            EXPECT_EQ(r.neval, *obj.calls) << "run " << run;
            EXPECT_TRUE(r.laststep >= 0 || std::isnan(r.laststep));
        } catch (const std::invalid_argument& e) {
            ++refused;
            EXPECT_TRUE(expect_refused) << "run " << run << ": " << e.what();
            // rfind from position 0 can match only at the start, so this checks the prefix.
            EXPECT_EQ(std::string(e.what()).rfind("trelmo::minimize: ", 0), 0u);
            EXPECT_EQ(*obj.calls, 0);
        }
    }
    // Both outcomes must actually have been exercised.
    EXPECT_GT(completed, 100);
    // By the lists above about 14 percent of the runs have only valid settings, some 140 of 1000,
    // so one more invalid choice could bring completed below its bound.
    EXPECT_GT(refused, 50);
}
