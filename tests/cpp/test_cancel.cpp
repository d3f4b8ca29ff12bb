// The cancellation hook: asked at every iteration and inside the long
// matrix loops (the positive-definiteness check included), it ends a run by
// an exception, and a check that never fires changes no bit.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "problems.hpp"
#include "test_support.hpp"
#include "trelmo.hpp"

namespace {

TEST(Cancel, ACheckThatNeverFiresChangesNothing) {
    int polls = 0;
    const trelmo::CancelCheck never = [&polls] {
        ++polls;
        return false;
    };
    const Problem p = extended_rosenbrock(200);
    const trelmo::Result plain = trelmo::minimize(p.start, p.objective);
    const trelmo::Result checked = trelmo::minimize(p.start, p.objective, trelmo::Control(), never);
    EXPECT_TRUE(same_bits(plain.par, checked.par));
    EXPECT_EQ(plain.neval, checked.neval);
    EXPECT_TRUE(same_bits(plain.inv_hessian_lt, checked.inv_hessian_lt));
    // At least once per iteration, and several times per product at n = 200.
    EXPECT_GT(polls, plain.neval);
}

TEST(Cancel, FiringEndsTheRunWithCancelledAndNoFurtherEvaluation) {
    int evaluations = 0;
    const Problem p = extended_rosenbrock(10);
    trelmo::Objective counted = [&](const std::vector<double>& x, std::vector<double>& g,
                                    double& f) {
        ++evaluations;
        p.objective(x, g, f);
    };
    int polls = 0;
    const trelmo::CancelCheck after_five = [&polls] { return ++polls > 5; };
    EXPECT_THROW(trelmo::minimize(p.start, counted, trelmo::Control(), after_five),
                 trelmo::Cancelled);
    EXPECT_GT(evaluations, 0);
    EXPECT_LE(evaluations, 5 * 5 + 1);  // at most five iterations ran

    // The same with restarts, and a check that throws its own exception.
    const trelmo::CancelCheck own = [] () -> bool { throw std::runtime_error("time is up"); };
    EXPECT_THROW(trelmo::minimize_with_restarts(p.start, counted, trelmo::Control(),
                                                trelmo::RestartControl(), own),
                 std::runtime_error);
}

TEST(Cancel, ThePositiveDefinitenessCheckIsPolledBeforeAnyEvaluation) {
    const std::size_t n = 300;
    std::mt19937_64 rng(7);
    trelmo::Control c;
    c.inv_hessian_lt = random_spd_packed(n, rng);
    int evaluations = 0, polls = 0;
    trelmo::Objective counted = [&](const std::vector<double>&, std::vector<double>& g,
                                    double& f) {
        ++evaluations;
        f = 0;
        for (double& gi : g) gi = 0;
    };
    const trelmo::CancelCheck midway = [&polls] { return ++polls == n / 2; };
    EXPECT_THROW(trelmo::minimize(std::vector<double>(n, 1.0), counted, c, midway),
                 trelmo::Cancelled);
    EXPECT_EQ(polls, static_cast<int>(n / 2));  // one poll per column of the check
    EXPECT_EQ(evaluations, 0);
}

}  // namespace
