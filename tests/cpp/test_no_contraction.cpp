// Built twice: in the normal suite and once more with FMA instructions
// available and contraction requested on the command line. The core's
// headers must keep every product rounded before it is added in both.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "test_support.hpp"

#include "trelmo/bfgs_update.hpp"
#include "trelmo/packed_product.hpp"
#include "trelmo/vector_ops.hpp"

namespace {

// Inputs pass through volatile so nothing is folded at compile time; the
// reference rounds each product through a volatile store, which no
// compiler can fuse with the following add.
double opaque(double x) {
    volatile double v = x;
    return v;
}
double rounded_product(double a, double b) {
    volatile double p = a * b;
    return p;
}

const double one_plus = 1.0 + std::ldexp(1.0, -27);  // its square is inexact

}  // namespace

TEST(NoContraction, DotProductRoundsEachProduct) {
    const double a[2] = {opaque(1.0), opaque(one_plus)};
    const double b[2] = {opaque(-1.0), opaque(one_plus)};
    const double expected = (0.0 + rounded_product(a[0], b[0])) + rounded_product(a[1], b[1]);
    // The inputs are chosen so that a fused evaluation would differ.
    ASSERT_NE(expected, std::fma(a[1], b[1], rounded_product(a[0], b[0])));
    EXPECT_EQ(trelmo::detail::dot(a, b, 2), expected);
}

TEST(NoContraction, PackedProductRoundsEachProduct) {
    // D = [[1, c], [c, 1]], v = (-1, c): row 0 is 1*(-1) + c*c.
    const double D[3] = {opaque(1.0), opaque(one_plus), opaque(1.0)};
    const double v[2] = {opaque(-1.0), opaque(one_plus)};
    double p[2];
    trelmo::detail::packed_product(D, v, p, 2);
    const double expected0 = (0.0 + rounded_product(D[0], v[0])) + rounded_product(D[1], v[1]);
    ASSERT_NE(expected0, std::fma(D[1], v[1], rounded_product(D[0], v[0])));
    EXPECT_EQ(p[0], expected0);
}

TEST(NoContraction, UpdateRoundsEachProduct) {
    // Off-diagonal elements get s_i*u_j + u_i*s_j, where a fused form often
    // differs. Take the first random case where it does.
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> U(0.5, 2.0);
    bool found = false;
    for (int attempt = 0; attempt < 100 && !found; ++attempt) {
        std::vector<double> D{opaque(U(rng) + 1), opaque(U(rng) - 1.25), opaque(U(rng) + 1)};
        const std::vector<double> s{opaque(U(rng)), opaque(-U(rng))};
        const std::vector<double> y{opaque(U(rng) * s[0]), opaque(U(rng) * s[1])};
        const double ns = std::sqrt(reference::dot(s, s, rounded_product));
        std::vector<double> expected = D, u;
        ASSERT_TRUE(reference::bfgs_update(expected, s, y, ns, rounded_product, &u));
        const double fused10 = std::fma(s[1], u[0], rounded_product(u[1], s[0])) + D[1];
        if (fused10 == expected[1]) continue;
        found = true;
        std::vector<double> work(2);
        ASSERT_TRUE(trelmo::detail::bfgs_update(D.data(), s.data(), y.data(), ns, work.data(), 2));
        EXPECT_TRUE(same_bits(D, expected));
    }
    EXPECT_TRUE(found);
}

TEST(NoContraction, BlockedKernelsRoundEachProduct) {
    // Long enough for the column blocks and the paired rows, whose two-lane
    // multiplies and adds must stay unfused too.
    std::mt19937_64 rng(4242);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    const std::size_t n = 37;
    std::vector<double> D(n * (n + 1) / 2), v(n), s(n), y(n);
    for (double& d : D) d = opaque(U(rng));
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = opaque(U(rng));
        s[i] = opaque(U(rng));
        y[i] = opaque(s[i] * (2.5 + U(rng)));
    }
    std::vector<double> p(n);
    trelmo::detail::packed_product(D.data(), v.data(), p.data(), n);
    EXPECT_TRUE(same_bits(p, reference::packed_product(D, v, rounded_product)));

    const double ns = std::sqrt(reference::dot(s, s, rounded_product));
    std::vector<double> expected = D;
    ASSERT_TRUE(reference::bfgs_update(expected, s, y, ns, rounded_product));
    std::vector<double> work(n), updated = D;
    ASSERT_TRUE(trelmo::detail::bfgs_update_with_product(updated.data(), s.data(), y.data(), ns,
                                                         work.data(), v.data(), p.data(), n));
    EXPECT_TRUE(same_bits(updated, expected));
    EXPECT_TRUE(same_bits(p, reference::packed_product(expected, v, rounded_product)));
}
