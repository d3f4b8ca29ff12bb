// A given inverse Hessian handed over with the settings becomes the run's
// matrix without a copy, and the run is the same to the bit.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "problems.hpp"
#include "test_support.hpp"
#include "trelmo.hpp"

TEST(WarmStart, HandingOverTheMatrixGivesTheSameRun) {
    std::mt19937_64 rng(11);
    const Problem p = extended_rosenbrock(20);
    trelmo::Control c;
    c.inv_hessian_lt = random_spd_packed(20, rng);
    const trelmo::Result copied = trelmo::minimize(p.start, p.objective, c);

    trelmo::Control handed = c;
    const double* storage = handed.inv_hessian_lt.data();
    const trelmo::Result moved = trelmo::minimize(p.start, p.objective, std::move(handed));
    EXPECT_TRUE(same_bits(copied.par, moved.par));
    EXPECT_EQ(copied.neval, moved.neval);
    EXPECT_TRUE(same_bits(copied.inv_hessian_lt, moved.inv_hessian_lt));
    // The result's matrix is the storage that was handed over.
    EXPECT_EQ(moved.inv_hessian_lt.data(), storage);

    // With restarts too, and a bad matrix is still refused.
    trelmo::Control bad = c;
    bad.inv_hessian_lt[0] = -1.0;
    EXPECT_THROW(trelmo::minimize_with_restarts(p.start, p.objective, std::move(bad)),
                 std::invalid_argument);
}
