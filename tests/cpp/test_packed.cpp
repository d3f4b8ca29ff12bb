#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "test_support.hpp"
#include "trelmo/bfgs_update.hpp"
#include "trelmo/packed_layout.hpp"
#include "trelmo/packed_product.hpp"
#include "trelmo/positive_definite.hpp"

using trelmo::detail::bfgs_update;
using trelmo::detail::is_positive_definite;
using trelmo::detail::packed_product;
using trelmo::detail::set_identity;

TEST(PackedLayout, IdentityPutsOnesOnTheDiagonalPositions) {
    std::vector<double> D3(6, -1.0);
    set_identity(D3.data(), 3);
    EXPECT_EQ(D3, (std::vector<double>{1, 0, 0, 1, 0, 1}));

    std::vector<double> D1(1, -1.0);
    set_identity(D1.data(), 1);
    EXPECT_EQ(D1, std::vector<double>{1.0});

    // Diagonal of column j at j*n - j*(j-1)/2: 0, n, 2n-1, 3n-3, ...
    const std::size_t n = 7;
    std::vector<double> D(n * (n + 1) / 2);
    set_identity(D.data(), n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j; i < n; ++i)
            EXPECT_EQ(D[i + j * (2 * n - j - 1) / 2], i == j ? 1.0 : 0.0) << i << "," << j;
}

TEST(PackedLayout, ProductReadsTheUpperTriangleFromTheLower) {
    // Rows (0,0),(1,0),(2,0),(1,1),(2,1),(2,2) = 1..6 is the symmetric matrix
    // [[1 2 3] [2 4 5] [3 5 6]].
    const std::vector<double> D{1, 2, 3, 4, 5, 6};
    const std::vector<double> v{1, 10, 100};
    std::vector<double> p(3);
    packed_product(D.data(), v.data(), p.data(), 3);
    EXPECT_EQ(p, (std::vector<double>{321, 542, 653}));
}

TEST(PositiveDefiniteCheck, AcceptsExactlyWhenEveryPivotIsPositiveOrNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::size_t n;
        std::vector<double> D;
        bool accepted;
    };
    const Case cases[] = {
        {1, {2.0}, true},
        {1, {1e-300}, true},
        {1, {0.0}, false},
        {1, {-1.0}, false},
        {1, {nan}, true},
        {2, {1, 1, 1}, false},  // singular: second pivot is 0
        {2, {1, 2, 1}, false},  // second pivot -3
        {2, {2, 1, 2}, true},
        {3, {1, 0, 0, 1, 0, 1}, true},
        {3, {4, 2, 2, 2, 1, -1}, false},  // third pivot negative after two updates
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_positive_definite(c.D, c.n), c.accepted) << "first element " << c.D[0];
    }
}

TEST(BfgsUpdate, OneDimensionalWorkedExample) {
    std::vector<double> D{1.0};
    const double s = 1.0, y = 2.0;
    double work = 0.0;
    EXPECT_TRUE(bfgs_update(D.data(), &s, &y, 1.0, &work, 1));
    EXPECT_EQ(D[0], 0.5);
}

TEST(BfgsUpdate, SkipsWhenTheCurvatureConditionFails) {
    struct Case {
        const char* what;
        std::vector<double> s, y;
    };
    const Case cases[] = {
        {"gradient unchanged", {1.0, 2.0}, {0.0, 0.0}},
        {"negative curvature", {1.0, 0.0}, {-1.0, 0.5}},
        // ys = 1e-9 is positive but below 1e-8 * |s| * |y| = 1e-8.
        {"nearly orthogonal", {1.0, 0.0}, {1e-9, 1.0}},
    };
    for (const Case& c : cases) {
        std::vector<double> D{2.0, 0.5, 3.0};
        const std::vector<double> before = D;
        std::vector<double> work(2);
        const double ns = std::sqrt(reference::dot(c.s, c.s));
        EXPECT_FALSE(bfgs_update(D.data(), c.s.data(), c.y.data(), ns, work.data(), 2)) << c.what;
        EXPECT_TRUE(same_bits(D, before)) << c.what;
    }
}

TEST(BfgsUpdate, NewMatrixMapsYToS) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> N(0.0, 1.0);
    for (std::size_t n : {1u, 2u, 5u, 17u}) {
        std::vector<double> D = random_spd_packed(n, rng);
        std::vector<double> H = random_spd_packed(n, rng);  // a quadratic's Hessian
        std::vector<double> s(n);
        for (double& si : s) si = N(rng);
        const std::vector<double> y = reference::packed_product(H, s);
        std::vector<double> work(n);
        const double ns = std::sqrt(reference::dot(s, s));
        ASSERT_TRUE(bfgs_update(D.data(), s.data(), y.data(), ns, work.data(), n));
        const std::vector<double> Dy = reference::packed_product(D, y);
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(Dy[i], s[i], 1e-9 * (1 + std::fabs(s[i])));
    }
}

// The interleaved product and the update must equal the one-column loops
// bit for bit, including the block remainders and signed zeros.
TEST(FastKernels, MatchThePlainLoopsBitForBit) {
    std::mt19937_64 rng(12345);
    std::normal_distribution<double> N(0.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 9);
    for (std::size_t n = 1; n <= 40; ++n) {
        for (int rep = 0; rep < 3; ++rep) {
            std::vector<double> D(n * (n + 1) / 2), v(n);
            for (double& d : D) d = N(rng) * std::ldexp(1.0, pick(rng) - 5);
            for (double& x : v) {
                const int k = pick(rng);
                x = k == 0 ? 0.0 : k == 1 ? -0.0 : N(rng) * 1e3;
            }
            std::vector<double> p(n);
            packed_product(D.data(), v.data(), p.data(), n);
            ASSERT_TRUE(same_bits(p, reference::packed_product(D, v))) << "n=" << n;

            std::vector<double> s(n), y(n), work(n);
            for (std::size_t i = 0; i < n; ++i) {
                s[i] = N(rng);
                y[i] = s[i] * 2.0 + N(rng) * 0.1;
            }
            const double ns = std::sqrt(reference::dot(s, s));
            std::vector<double> Dfast = D, Dplain = D;
            const bool applied = bfgs_update(Dfast.data(), s.data(), y.data(), ns, work.data(), n);
            EXPECT_EQ(applied, reference::bfgs_update(Dplain, s, y, ns));
            ASSERT_TRUE(same_bits(Dfast, Dplain)) << "n=" << n;
        }
    }
}

namespace {

// Random packed matrix and vector with the given share of signed zeros and
// magnitudes spread over several binades.
struct KernelData {
    std::vector<double> D, v;
};

KernelData random_kernel_data(std::size_t n, double zero_share, std::mt19937_64& rng) {
    std::normal_distribution<double> N(0.0, 1.0);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    std::uniform_int_distribution<int> scale(-20, 20);
    auto draw = [&] {
        const double u = U(rng);
        if (u < zero_share / 2) return 0.0;
        if (u < zero_share) return -0.0;
        return std::ldexp(N(rng), scale(rng));
    };
    KernelData k{std::vector<double>(n * (n + 1) / 2), std::vector<double>(n)};
    for (double& d : k.D) d = draw();
    for (double& x : k.v) x = draw();
    return k;
}

// Every block size remainder of the column blocks and both parities of the
// rows below a block, then a few longer columns.
std::vector<std::size_t> kernel_sizes() {
    std::vector<std::size_t> sizes;
    for (std::size_t n = 1; n <= 40; ++n) sizes.push_back(n);
    for (std::size_t n : {63, 64, 65, 130, 257}) sizes.push_back(n);
    return sizes;
}

}  // namespace

TEST(FastKernels, ProductKeepsTheSignsOfZeroSums) {
    // Sums start from +0.0, so a row whose terms are all -0.0 sums to +0.0;
    // a kernel that started a sum from its first term, or from -0.0, would
    // give -0.0 there.
    std::mt19937_64 rng(2024);
    struct Case {
        const char* what;
        double D_value, v_value;  // NaN: keep the random value
    };
    const double keep = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"v all -0.0", keep, -0.0},
        {"D all -0.0", -0.0, keep},
        {"D +0.0, v -0.0", 0.0, -0.0},
        {"D -0.0, v -0.0", -0.0, -0.0},
        {"mostly zeros", keep, keep},
    };
    for (const Case& c : cases) {
        for (std::size_t n : kernel_sizes()) {
            KernelData k = random_kernel_data(n, 0.8, rng);
            if (!std::isnan(c.D_value)) k.D.assign(k.D.size(), c.D_value);
            if (!std::isnan(c.v_value)) k.v.assign(n, c.v_value);
            std::vector<double> p(n, 1.0);
            packed_product(k.D.data(), k.v.data(), p.data(), n);
            ASSERT_TRUE(same_bits(p, reference::packed_product(k.D, k.v))) << c.what << " n=" << n;
        }
    }
}

TEST(FastKernels, FusedUpdateEqualsUpdateThenProduct) {
    using trelmo::detail::bfgs_update_with_product;
    std::mt19937_64 rng(31337);
    std::normal_distribution<double> N(0.0, 1.0);
    for (std::size_t n : kernel_sizes()) {
        for (double zero_share : {0.0, 0.3, -1.0}) {
            KernelData k = random_kernel_data(n, std::fabs(zero_share), rng);
            // Last round: every term of the product is a zero, to be summed
            // from +0.0.
            if (zero_share < 0) k.v.assign(n, -0.0);
            std::vector<double> s(n), y(n);
            for (std::size_t i = 0; i < n; ++i) {
                s[i] = N(rng);
                y[i] = s[i] * 2.0 + N(rng) * 0.1;
            }
            const double ns = std::sqrt(reference::dot(s, s));
            std::vector<double> D = k.D, work(n), p(n, 1.0);
            ASSERT_TRUE(
                bfgs_update_with_product(D.data(), s.data(), y.data(), ns, work.data(), k.v.data(),
                                         p.data(), n));
            std::vector<double> expected_D = k.D;
            ASSERT_TRUE(reference::bfgs_update(expected_D, s, y, ns));
            ASSERT_TRUE(same_bits(D, expected_D)) << "n=" << n;
            ASSERT_TRUE(same_bits(p, reference::packed_product(expected_D, k.v))) << "n=" << n;

            // Refused by the curvature condition: D and p are left alone.
            for (std::size_t i = 0; i < n; ++i) y[i] = -s[i];
            std::vector<double> untouched(n, 7.0);
            p = untouched;
            D = k.D;
            EXPECT_FALSE(bfgs_update_with_product(D.data(), s.data(), y.data(), ns, work.data(),
                                                  k.v.data(), p.data(), n));
            EXPECT_TRUE(same_bits(D, k.D)) << "n=" << n;
            EXPECT_TRUE(same_bits(p, untouched)) << "n=" << n;
        }
    }
}

// The blocked factorization against the one-column loop of the definition,
// element by element: the pivots, and so the verdict, must be the same bits.
TEST(PositiveDefiniteCheck, BlockedFactorIsTheOneColumnLoopsBitForBit) {
    std::mt19937_64 rng(3);
    for (std::size_t n : {1, 2, 31, 32, 33, 64, 65, 100, 130}) {
        for (int variant = 0; variant < 3; ++variant) {
            std::vector<double> D = random_spd_packed(n, rng);
            // 1: nearly singular (the last pivot near rounding noise);
            // 2: indefinite late in the factorization.
            if (variant > 0) D[reference::at(n - 1, n - 1, n)] = variant == 1 ? 1e-300 : -1.0;
            std::vector<double> plain = D, blocked = D;
            const bool a = reference::cholesky_in_place(plain, n);
            const bool b = trelmo::detail::cholesky_in_place(blocked, n);
            EXPECT_EQ(a, b) << n << " " << variant;
            if (a) EXPECT_TRUE(same_bits(plain, blocked)) << n << " " << variant;
        }
    }
}
