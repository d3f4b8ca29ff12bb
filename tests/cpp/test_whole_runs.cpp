// Whole runs of the core's driver, which forms each step's product inside
// the previous update, against the plain driver of reference_driver.hpp:
// every field of the result and every point handed to the objective must
// agree bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "problems.hpp"
#include "reference_driver.hpp"
#include "test_support.hpp"
#include "trelmo.hpp"

namespace {

// Extended Rosenbrock on the first k coordinates; the others never move, and
// their gradient is +0.0 or -0.0 in turn, so the signs of zero steps show in
// par.
Problem rosenbrock_with_idle_coordinates(std::size_t k, std::size_t idle) {
    Problem p = extended_rosenbrock(k);
    const trelmo::Objective active = p.objective;
    for (std::size_t i = 0; i < idle; ++i) p.start.push_back(i % 3 == 0 ? 0.0 : -0.0);
    p.objective = [active, k](const std::vector<double>& x, std::vector<double>& g, double& f) {
        std::vector<double> xa(x.begin(), x.begin() + k), ga(k);
        active(xa, ga, f);
        for (std::size_t i = 0; i < x.size(); ++i) g[i] = i < k ? ga[i] : (i % 2 ? -0.0 : 0.0);
    };
    p.name = "rosenbrock with idle coordinates";
    return p;
}

// sum (x_i^2 - 1)^2 from points inside the concave region around 0: some
// steps see negative curvature, so the update is refused and the next step
// needs a product of its own.
Problem double_wells(std::size_t n) {
    std::vector<double> start(n);
    for (std::size_t i = 0; i < n; ++i) start[i] = 0.05 * std::sin(1.0 + 2.0 * i);
    return {"double wells", start,
            [](const std::vector<double>& x, std::vector<double>& g, double& f) {
                f = 0.0;
                for (std::size_t i = 0; i < x.size(); ++i) {
                    const double q = x[i] * x[i] - 1;
                    f += q * q;
                    g[i] = 4 * x[i] * q;
                }
            },
            0.0, {}};
}

struct Case {
    Problem problem;
    trelmo::Control control;
    bool expect_skipped_update;
};

trelmo::Control with_maxeval(std::int32_t m) {
    trelmo::Control c;
    c.maxeval = m;
    return c;
}

trelmo::Control with_start_matrix(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    trelmo::Control c;
    c.inv_hessian_lt = random_spd_packed(n, rng);
    for (double& d : c.inv_hessian_lt) d = d / static_cast<double>(4 * n);
    c.maxeval = 2000;
    return c;
}

}  // namespace

TEST(WholeRuns, FusedDriverMatchesThePlainDriverBitForBit) {
    trelmo::Control many;
    many.maxeval = 3000;
    std::vector<Case> cases;
    for (std::size_t n : {2, 10, 18, 34, 100}) cases.push_back({extended_rosenbrock(n), many, false});
    // Evaluation limits that end the run after different iterations, where
    // the last update forms no product.
    for (std::int32_t m : {1, 2, 3, 5, 8, 13, 40})
        cases.push_back({extended_rosenbrock(18), with_maxeval(m), false});
    cases.push_back({dense_quadratic(9), many, false});
    cases.push_back({dense_quadratic(23), many, false});
    cases.push_back({dense_quadratic(23), with_start_matrix(23, 5), false});
    cases.push_back({rosenbrock_with_idle_coordinates(12, 9), many, false});
    cases.push_back({double_wells(21), many, true});
    cases.push_back({wood(), trelmo::Control(), false});

    for (const Case& c : cases) {
        const Problem& p = c.problem;
        const std::string what = p.name + " n=" + std::to_string(p.start.size()) +
                                 " maxeval=" + std::to_string(c.control.maxeval);
        Recorder fast_calls{p.objective}, plain_calls{p.objective};
        const trelmo::Result fast = trelmo::minimize(p.start, fast_calls, c.control);
        const reference::Run plain = reference::minimize(p.start, plain_calls, c.control);
        const trelmo::Result& r = plain.result;

        EXPECT_TRUE(same_bits(fast.par, r.par)) << what;
        EXPECT_EQ(bits(fast.value), bits(r.value)) << what;
        EXPECT_EQ(fast.neval, r.neval) << what;
        EXPECT_EQ(bits(fast.maxgradient), bits(r.maxgradient)) << what;
        EXPECT_EQ(bits(fast.laststep), bits(r.laststep)) << what;
        EXPECT_EQ(fast.convergence, r.convergence) << what;
        EXPECT_TRUE(same_bits(fast.inv_hessian_lt, r.inv_hessian_lt)) << what;
        ASSERT_EQ(fast_calls.points->size(), plain_calls.points->size()) << what;
        for (std::size_t k = 0; k < fast_calls.points->size(); ++k)
            ASSERT_TRUE(same_bits((*fast_calls.points)[k], (*plain_calls.points)[k]))
                << what << ", evaluation " << k;
        // The runs must be long enough to exercise the overlap, and the case
        // meant for it must refuse an update.
        if (c.control.maxeval > 100) EXPECT_GE(plain.iterations, 3) << what;
        if (c.expect_skipped_update) EXPECT_GT(plain.skipped_updates, 0) << what;
    }
}
