// The limited-memory form (Control::memory > 0): its product against the
// BFGS inverse written out densely, whole runs against the plain driver
// given that dense product, the same bits on every call, a size the dense
// form could never hold, a ring that allocates only the pairs it gets,
// limits, starting from pairs and their checks, and restarts, progress and
// cancellation on this form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "expect_same_result.hpp"
#include "problems.hpp"
#include "reference_driver.hpp"
#include "test_support.hpp"
#include "trelmo.hpp"

namespace {

using trelmo::Control;
using trelmo::Result;

const double inf = std::numeric_limits<double>::infinity();

double plain_dot(const double* a, const double* b, std::size_t n) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// The BFGS inverse written out as a dense n x n matrix (row-major): from
// gamma * I, the pairs first..last-1 of S and Y (pair j at j*n) applied in
// order by
//   H <- (I - rho s y') H (I - rho y s') + rho s s',  rho = 1 / s'y.
std::vector<double> bfgs_inverse(const double* S, const double* Y, std::size_t n,
                                 std::size_t first, std::size_t last, double gamma) {
    std::vector<double> H(n * n, 0.0), V(n * n), T(n * n);
    for (std::size_t i = 0; i < n; ++i) H[i * n + i] = gamma;
    for (std::size_t j = first; j < last; ++j) {
        const double* s = S + j * n;
        const double* y = Y + j * n;
        const double rho = 1.0 / plain_dot(s, y, n);
        // V = I - rho y s'; H <- V' H V + rho s s'.
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = 0; b < n; ++b) V[a * n + b] = (a == b ? 1.0 : 0.0) - rho * y[a] * s[b];
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = 0; b < n; ++b) {
                double t = 0.0;
                for (std::size_t c = 0; c < n; ++c) t += H[a * n + c] * V[c * n + b];
                T[a * n + b] = t;
            }
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = 0; b < n; ++b) {
                double t = 0.0;
                for (std::size_t c = 0; c < n; ++c) t += V[c * n + a] * T[c * n + b];
                H[a * n + b] = t + rho * s[a] * s[b];
            }
    }
    return H;
}

std::vector<double> times(const std::vector<double>& H, const std::vector<double>& v) {
    const std::size_t n = v.size();
    std::vector<double> out(n, 0.0);
    for (std::size_t a = 0; a < n; ++a) out[a] = plain_dot(H.data() + a * n, v.data(), n);
    return out;
}

// max |a - b| <= tol * max |b|.
::testing::AssertionResult close_to(const std::vector<double>& a, const std::vector<double>& b,
                                    double tol) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "lengths differ";
    double scale = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        scale = std::max(scale, std::fabs(b[i]));
        diff = std::max(diff, std::fabs(a[i] - b[i]));
    }
    if (diff <= tol * scale) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "max difference " << diff << " against scale " << scale;
}

// k pairs with y = (A + c_j I) s for a fixed dense SPD A and c_j in [0, 1):
// all of positive curvature, none a multiple of another.
struct Pairs {
    std::vector<double> s, y;
    std::size_t n = 0;
    std::size_t count() const { return s.size() / n; }
};

Pairs curved_pairs(std::size_t n, std::size_t k, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> N(0.0, 1.0);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    std::vector<double> M(n * n);
    for (double& m : M) m = N(rng);
    Pairs p;
    p.n = n;
    for (std::size_t j = 0; j < k; ++j) {
        std::vector<double> s(n);
        for (double& v : s) v = N(rng);
        const double c = U(rng);
        for (std::size_t a = 0; a < n; ++a) {
            // (M'M + I + c I) s
            double ya = (1.0 + c) * s[a];
            for (std::size_t r = 0; r < n; ++r) {
                double Ms = 0.0;
                for (std::size_t b = 0; b < n; ++b) Ms += M[r * n + b] * s[b];
                ya += M[r * n + a] * Ms;
            }
            p.y.push_back(ya);
        }
        p.s.insert(p.s.end(), s.begin(), s.end());
    }
    return p;
}

double gamma_of(const double* s, const double* y, std::size_t n) {
    return plain_dot(s, y, n) / plain_dot(y, y, n);
}

// H*v of the latest min(k, memory) pairs, from gamma*I with the latest
// kept pair's gamma.
std::vector<double> reference_product(const Pairs& p, std::size_t memory,
                                      const std::vector<double>& v) {
    const std::size_t n = p.n, k = p.count();
    const std::size_t first = k > memory ? k - memory : 0;
    const double gamma = gamma_of(p.s.data() + (k - 1) * n, p.y.data() + (k - 1) * n, n);
    return times(bfgs_inverse(p.s.data(), p.y.data(), n, first, k, gamma), v);
}

// The plain driver's kernels for a matrix kept as pairs: D holds the packed
// identity the driver starts from, then every pair the update accepted (s
// then y, n each). The product applies the dense inverse of the latest
// Memory of them (all when 0) from gamma*I, gamma of the latest pair or,
// with FirstGamma, of the first: the limited form and the dense form with
// scale_initial written out.
template <std::size_t Memory, bool FirstGamma>
struct PairKernels {
    static std::size_t offset(std::size_t n) { return n * (n + 1) / 2; }
    static std::vector<double> product(const std::vector<double>& D, const std::vector<double>& v) {
        const std::size_t n = v.size(), base = offset(n);
        const std::size_t k = (D.size() - base) / (2 * n);
        if (k == 0) return v;
        Pairs p;
        p.n = n;
        for (std::size_t j = 0; j < k; ++j) {
            const double* pair = D.data() + base + 2 * j * n;
            p.s.insert(p.s.end(), pair, pair + n);
            p.y.insert(p.y.end(), pair + n, pair + 2 * n);
        }
        const std::size_t first = Memory != 0 && k > Memory ? k - Memory : 0;
        const std::size_t g = FirstGamma ? 0 : k - 1;
        const double gamma = gamma_of(p.s.data() + g * n, p.y.data() + g * n, n);
        return times(bfgs_inverse(p.s.data(), p.y.data(), n, first, k, gamma), v);
    }
    // The same curvature condition as the core's update.
    static bool update(std::vector<double>& D, const std::vector<double>& s,
                       const std::vector<double>& y, double ns) {
        const std::size_t n = s.size();
        const double ys = plain_dot(s.data(), y.data(), n);
        const double ny = std::sqrt(plain_dot(y.data(), y.data(), n));
        if (!(ys > (1e-8 * ns) * ny)) return false;
        D.insert(D.end(), s.begin(), s.end());
        D.insert(D.end(), y.begin(), y.end());
        return true;
    }
};

Control limited(std::int32_t memory) {
    Control c;
    c.memory = memory;
    return c;
}

void expect_same_pairs(const Result& a, const Result& b) {
    EXPECT_TRUE(same_bits(a.pairs_s, b.pairs_s));
    EXPECT_TRUE(same_bits(a.pairs_y, b.pairs_y));
}

}  // namespace

TEST(LimitedMemory, ProductIsTheBfgsInverseOfTheLatestPairsFromTheLatestScaling) {
    // Fewer pairs than slots, exactly full, and rings that have wrapped
    // round (the oldest slot no longer the first), down to a single slot.
    struct Case {
        std::size_t n, memory, pairs;
    };
    const std::vector<Case> cases = {{7, 10, 4}, {7, 4, 4}, {8, 3, 10}, {9, 1, 5}, {6, 5, 12}};
    std::mt19937_64 rng(11);
    std::normal_distribution<double> N(0.0, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + ", memory " + std::to_string(c.memory) +
                     ", pairs " + std::to_string(c.pairs));
        const Pairs p = curved_pairs(c.n, c.pairs, static_cast<unsigned>(c.n * 100 + c.pairs));
        trelmo::detail::PairHistory history(c.n, c.memory);
        for (std::size_t j = 0; j < c.pairs; ++j) {
            const double* s = p.s.data() + j * c.n;
            const double* y = p.y.data() + j * c.n;
            const double yy = plain_dot(y, y, c.n);
            ASSERT_TRUE(history.offer(s, y, plain_dot(s, y, c.n), yy,
                                      std::sqrt(plain_dot(s, s, c.n)), std::sqrt(yy)));
        }
        EXPECT_EQ(history.size(), std::min(c.memory, c.pairs));
        const trelmo::detail::Poll poll;
        for (int trial = 0; trial < 3; ++trial) {
            std::vector<double> v(c.n), out(c.n);
            for (double& a : v) a = N(rng);
            history.product(v.data(), out.data(), poll);
            EXPECT_TRUE(close_to(out, reference_product(p, c.memory, v), 1e-10));
            // In place gives the same bits.
            std::vector<double> in_place = v;
            history.product(in_place.data(), in_place.data(), poll);
            EXPECT_TRUE(same_bits(in_place, out));
        }
        // A pair of negative curvature is refused and changes nothing.
        std::vector<double> v(c.n, 1.0), before(c.n), after(c.n), minus(p.s.begin(), p.s.begin() + c.n);
        for (double& a : minus) a = -a;
        history.product(v.data(), before.data(), poll);
        const double ss = plain_dot(p.s.data(), p.s.data(), c.n);
        EXPECT_FALSE(history.offer(p.s.data(), minus.data(), -ss, ss, std::sqrt(ss), std::sqrt(ss)));
        history.product(v.data(), after.data(), poll);
        EXPECT_TRUE(same_bits(before, after));
        // Handed out: the latest pairs, oldest first, bit for bit.
        std::vector<double> s, y;
        history.release(s, y);
        const std::size_t kept = std::min(c.memory, c.pairs);
        const std::size_t skip = (c.pairs - kept) * c.n;
        EXPECT_TRUE(same_bits(s, std::vector<double>(p.s.begin() + skip, p.s.end())));
        EXPECT_TRUE(same_bits(y, std::vector<double>(p.y.begin() + skip, p.y.end())));
        EXPECT_EQ(history.size(), 0u);
    }
}

TEST(LimitedMemory, GivenPairsMakeTheFirstTrialTheBfgsStepOfTheLatestOfThem) {
    // Started from pairs the first step is not stretched to the radius:
    // with a radius far beyond it, the first trial point is x0 - H g(x0),
    // H from the latest `memory` pairs given.
    const std::size_t n = 8;
    const Problem q = dense_quadratic(n);
    const Pairs p = curved_pairs(n, 6, 5);
    std::vector<double> x0(n);
    for (std::size_t i = 0; i < n; ++i) x0[i] = 0.5 - 0.25 * static_cast<double>(i);
    std::vector<double> g0(n);
    double f0 = 0.0;
    q.objective(x0, g0, f0);
    for (std::int32_t memory : {10, 6, 2, 1}) {
        SCOPED_TRACE("memory " + std::to_string(memory));
        Control c = limited(memory);
        c.pairs_s = p.s;
        c.pairs_y = p.y;
        c.stepmax = 1e6;
        c.maxeval = 2;
        Recorder rec{q.objective};
        trelmo::minimize(x0, rec, c);
        ASSERT_GE(rec.points->size(), 2u);
        std::vector<double> step(n);
        for (std::size_t i = 0; i < n; ++i) step[i] = (*rec.points)[1][i] - x0[i];
        std::vector<double> expected = reference_product(p, static_cast<std::size_t>(memory), g0);
        for (double& e : expected) e = -e;
        EXPECT_TRUE(close_to(step, expected, 1e-10));
    }
}

TEST(LimitedMemory, WholeRunsFollowTheDenseInverseOfTheirPairs) {
    // The plain driver given the dense product of the pairs must take the
    // same steps: the same evaluations and stop, the same point to
    // rounding. With memory at least the number of iterations the limited
    // form is the full BFGS inverse of all pairs from gamma*I of the LATEST
    // pair; the dense form with scale_initial scales by the FIRST pair's
    // gamma instead, so the two are different runs (the last rows check
    // that the comparison tells them apart), each matched by its own
    // reference. Rounding differences grow along a run, on the nonconvex
    // problems to the size of a step within some 40 iterations: those
    // stop at an evaluation limit while they are still below 1e-10.
    using Runner = reference::Run (*)(const Problem&, const Control&);
    struct Case {
        Problem problem;
        std::int32_t memory;  // 0: the dense form with scale_initial
        std::int32_t maxeval;
        bool given;           // started from fixed pairs
        Runner reference;
        bool same;
    };
    auto run_with = [](auto kernels) -> Runner {
        using K = decltype(kernels);
        return [](const Problem& p, const Control& c) {
            return reference::minimize<K>(p.start, p.objective, c);
        };
    };
    const Runner latest_all = run_with(PairKernels<0, false>());
    const Runner first_all = run_with(PairKernels<0, true>());
    const std::vector<Case> cases = {
        {dense_quadratic(8), 50, 500, false, latest_all, true},
        {dense_quadratic(8), 3, 500, false, run_with(PairKernels<3, false>()), true},
        {dense_quadratic(10), 4, 500, false, run_with(PairKernels<4, false>()), true},
        {dense_quadratic(8), 0, 500, false, first_all, true},
        {dense_quadratic(10), 0, 500, false, first_all, true},
        {rosenbrock(), 5, 500, false, run_with(PairKernels<5, false>()), true},
        {rosenbrock(), 2, 500, false, run_with(PairKernels<2, false>()), true},
        {wood(), 3, 30, false, run_with(PairKernels<3, false>()), true},
        {extended_rosenbrock(10), 4, 18, false, run_with(PairKernels<4, false>()), true},
        {dense_quadratic(8), 4, 500, true, run_with(PairKernels<4, false>()), true},
        {dense_quadratic(8), 10, 500, true, run_with(PairKernels<10, false>()), true},
        {dense_quadratic(8), 50, 500, false, first_all, false},
        {dense_quadratic(8), 0, 500, false, latest_all, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.problem.name + ", memory " + std::to_string(k.memory) +
                     (k.given ? ", given pairs" : "") + (k.same ? "" : ", other scaling"));
        const std::size_t n = k.problem.start.size();
        Control c = limited(k.memory);
        c.scale_initial = k.memory == 0;
        c.maxeval = k.maxeval;
        Control rc = c;
        if (k.given) {
            // The driver's D: the packed identity it would start from, then
            // the pairs it is to begin with.
            const Pairs p = curved_pairs(n, 6, 21);
            c.pairs_s = p.s;
            c.pairs_y = p.y;
            rc.inv_hessian_lt.assign(n * (n + 1) / 2, 0.0);
            for (std::size_t j = 0; j < n; ++j) rc.inv_hessian_lt[reference::at(j, j, n)] = 1.0;
            for (std::size_t j = 0; j < p.count(); ++j) {
                rc.inv_hessian_lt.insert(rc.inv_hessian_lt.end(), p.s.begin() + j * n,
                                         p.s.begin() + (j + 1) * n);
                rc.inv_hessian_lt.insert(rc.inv_hessian_lt.end(), p.y.begin() + j * n,
                                         p.y.begin() + (j + 1) * n);
            }
        }
        const Result r = trelmo::minimize(k.problem.start, k.problem.objective, c);
        const reference::Run ref = k.reference(k.problem, rc);
        if (k.memory == 50) {
            EXPECT_LT(r.pairs_s.size() / n, 50u);  // the ring never filled
        }
        const bool same = r.neval == ref.result.neval &&
                          r.convergence == ref.result.convergence &&
                          close_to(r.par, ref.result.par, 1e-10);
        EXPECT_EQ(same, k.same) << "neval " << r.neval << " against " << ref.result.neval
                                << ", convergence " << r.convergence << " against "
                                << ref.result.convergence << "; "
                                << close_to(r.par, ref.result.par, 1e-10).message();
        if (k.same) EXPECT_EQ(r.convergence, k.maxeval == 500 ? 1 : 3);
    }
}

TEST(LimitedMemory, ARunGivesTheSameBitsEveryTime) {
    // Twice through the template, once through the library's compiled
    // entry, and once with a progress callback and a cancel check that
    // never fires: one result, pairs included.
    for (const Problem& p : {rosenbrock(), wood(), extended_rosenbrock(10), dense_quadratic(9)}) {
        for (std::int32_t memory : {1, 3, 7}) {
            SCOPED_TRACE(p.name + ", memory " + std::to_string(memory));
            const Result a = trelmo::minimize(p.start, p.objective, limited(memory));
            const Result b = trelmo::minimize(p.start, p.objective, limited(memory));
            const Result lib = trelmo::minimize(p.start, trelmo::Objective(p.objective), limited(memory));
            const Result watched = trelmo::minimize(
                p.start, p.objective, limited(memory), [] { return false; },
                [](const trelmo::Progress&) {});
            for (const Result* other : {&b, &lib, &watched}) {
                expect_same_result(*other, a);
                expect_same_pairs(*other, a);
            }
            EXPECT_TRUE(a.inv_hessian_lt.empty());
            EXPECT_EQ(a.pairs_s.size() % p.start.size(), 0u);
            EXPECT_LE(a.pairs_s.size(), static_cast<std::size_t>(memory) * p.start.size());
            EXPECT_GT(a.pairs_s.size(), 0u);
        }
    }
}

TEST(LimitedMemory, SolvesAProblemFarTooLargeForTheDenseMatrix) {
    // n = 200000: the packed matrix would be 2e10 doubles (160 GB); five
    // pairs are 2e6.
    const std::size_t n = 200000;
    const Problem p = extended_rosenbrock(n);
    EXPECT_THROW(trelmo::minimize(p.start, p.objective), std::invalid_argument);
    Control c = limited(5);
    const Result r = trelmo::minimize(p.start, p.objective, c);
    EXPECT_EQ(r.convergence, 1);
    EXPECT_LE(r.maxgradient, 1e-6);
    double far = 0.0;
    for (double x : r.par) far = std::max(far, std::fabs(x - 1.0));
    EXPECT_LT(far, 1e-5);
    EXPECT_EQ(r.pairs_s.size(), 5 * n);
}

TEST(LimitedMemory, MemoryBeyondAnyRunAllocatesOnlyWhatTheRunCanFill) {
    // At most one pair per iteration and at most maxeval - 1 iterations:
    // slots past that are never used, and a memory that allows more than
    // any run can keep is the full BFGS inverse of every pair, the run of a
    // memory just large enough.
    const Problem p = rosenbrock();
    const Result enough = trelmo::minimize(p.start, p.objective, limited(1000));
    ASSERT_LT(enough.pairs_s.size() / 2, 1000u);
    for (std::int32_t memory : {std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE("memory " + std::to_string(memory));
        const Result huge = trelmo::minimize(p.start, p.objective, limited(memory));
        expect_same_result(huge, enough);
        expect_same_pairs(huge, enough);
        // Started from pairs, those count too.
        Control c = limited(memory);
        c.pairs_s = enough.pairs_s;
        c.pairs_y = enough.pairs_y;
        c.grtol = 1e-12;
        Control same = c;
        same.memory = 1000;
        const Result continued = trelmo::minimize(enough.par, p.objective, c);
        const Result reference = trelmo::minimize(enough.par, p.objective, same);
        expect_same_result(continued, reference);
        expect_same_pairs(continued, reference);
        // Evaluation limits down to 1; on wood nearly every iteration takes
        // one evaluation, so the run keeps about maxeval pairs: all of them,
        // as the plain driver with every pair says.
        const Problem w = wood();
        for (std::int32_t maxeval : {1, 2, 3, 10, 20}) {
            Control few = limited(memory);
            few.maxeval = maxeval;
            const Result a = trelmo::minimize(w.start, w.objective, few);
            const reference::Run all =
                reference::minimize<PairKernels<0, false>>(w.start, w.objective, few);
            EXPECT_EQ(a.neval, all.result.neval);
            EXPECT_TRUE(close_to(a.par, all.result.par, 1e-10));
            EXPECT_EQ(a.pairs_s.size() / 4, (all.result.inv_hessian_lt.size() - 10) / 8)
                << "maxeval " << maxeval;
        }
    }
}

TEST(LimitedMemory, TheRingAllocatesItsSlotsAsPairsArrive) {
    // A memory no machine could hold (2^40 slots of 40 doubles, twice) holds
    // only about the pairs it was given, and its products and pairs are those
    // of a ring just large enough; so are those of a ring that wrapped round
    // and of one emptied and filled again: every ring holding the same
    // latest pairs gives the same bits.
    struct Case {
        std::size_t memory, pairs;
    };
    const std::size_t huge = std::size_t{1} << 40;
    const std::vector<Case> cases = {{huge, 7}, {huge, 1}, {9, 9}, {3, 8}, {1, 4}};
    const std::size_t n = 40;
    const trelmo::detail::Poll poll;
    for (const Case& c : cases) {
        SCOPED_TRACE("memory " + std::to_string(c.memory) + ", pairs " + std::to_string(c.pairs));
        const Pairs p = curved_pairs(n, c.pairs, static_cast<unsigned>(c.pairs + 17));
        const std::size_t kept = std::min(c.memory, c.pairs);
        auto fill = [&](trelmo::detail::PairHistory& h, std::size_t from) {
            for (std::size_t j = from; j < c.pairs; ++j) {
                const double* s = p.s.data() + j * n;
                const double* y = p.y.data() + j * n;
                const double yy = plain_dot(y, y, n);
                const std::size_t before = h.slots_allocated();
                ASSERT_TRUE(h.offer(s, y, plain_dot(s, y, n), yy, std::sqrt(plain_dot(s, s, n)),
                                    std::sqrt(yy)));
                // Grown only when full, and then to at most twice the pairs.
                const std::size_t after = h.slots_allocated();
                EXPECT_GE(after, h.size());
                if (after != before) EXPECT_LE(after, std::min(c.memory, 2 * h.size()));
            }
        };
        trelmo::detail::PairHistory ring(n, c.memory), exact(n, kept);
        fill(ring, 0);
        fill(exact, c.pairs - kept);
        ASSERT_EQ(ring.size(), kept);
        auto same_products = [&](trelmo::detail::PairHistory& a, trelmo::detail::PairHistory& b) {
            for (double scale : {1.0, -3.5}) {
                std::vector<double> v(n), out_a(n), out_b(n);
                for (std::size_t i = 0; i < n; ++i)
                    v[i] = scale * std::sin(1.0 + static_cast<double>(i));
                a.product(v.data(), out_a.data(), poll);
                b.product(v.data(), out_b.data(), poll);
                EXPECT_TRUE(same_bits(out_a, out_b));
            }
        };
        same_products(ring, exact);
        // Emptied and filled again in its slots, without growing.
        const std::size_t slots = ring.slots_allocated();
        ring.clear();
        fill(ring, 0);
        EXPECT_EQ(ring.slots_allocated(), slots);
        same_products(ring, exact);
        std::vector<double> s, y, es, ey;
        ring.release(s, y);
        exact.release(es, ey);
        EXPECT_TRUE(same_bits(s, es));
        EXPECT_TRUE(same_bits(y, ey));
        EXPECT_EQ(s.size(), kept * n);
        // Pairs handed out take the storage with them; new ones start it again.
        fill(ring, 0);
        EXPECT_EQ(ring.size(), kept);
        trelmo::detail::PairHistory again(n, kept);
        fill(again, c.pairs - kept);
        same_products(ring, again);
    }
}

TEST(LimitedMemory, ARunWithAMemoryNoMachineHoldsIsTheRunOfAMemoryJustLargeEnough) {
    // memory = maxeval = 2^31 - 1 at n = 1000 would be a ring of 2^31 slots
    // (34 TB) if it were allocated up front. The run makes some 50 pairs:
    // it must be the run whose ring of 200 never fills, bit for bit, pairs
    // included, also when started from that run's pairs.
    const std::size_t n = 1000;
    const Problem p = extended_rosenbrock(n);
    const std::int32_t most = std::numeric_limits<std::int32_t>::max();
    Control huge = limited(most);
    huge.maxeval = most;
    Control enough = limited(200);
    enough.maxeval = most;
    const Result a = trelmo::minimize(p.start, p.objective, huge);
    const Result b = trelmo::minimize(p.start, p.objective, enough);
    ASSERT_EQ(b.convergence, 1);
    ASSERT_LT(b.pairs_s.size() / n, 200u);  // the smaller ring never filled
    expect_same_result(a, b);
    expect_same_pairs(a, b);
    for (Control* c : {&huge, &enough}) {
        c->pairs_s = b.pairs_s;
        c->pairs_y = b.pairs_y;
        c->grtol = 1e-12;
    }
    const Result warm_a = trelmo::minimize(b.par, p.objective, huge);
    const Result warm_b = trelmo::minimize(b.par, p.objective, enough);
    ASSERT_LT(warm_b.pairs_s.size() / n, 200u);
    expect_same_result(warm_a, warm_b);
    expect_same_pairs(warm_a, warm_b);
}

TEST(LimitedMemory, BoxesThatCutOffTheMinimizerAreRespected) {
    struct Case {
        Problem problem;
        std::vector<double> lower, upper;
        std::int32_t memory;
    };
    const std::vector<Case> cases = {
        {rosenbrock(), {-inf, -inf}, {0.5, inf}, 5},
        {rosenbrock(), {-1.5, 1.5}, {2.0, 3.0}, 3},
        {wood(), {-inf, -inf, -inf, -inf}, {0.9, inf, 0.9, inf}, 5},
        {wood(), {-2.0, 0.5, -inf, -2.0}, {0.9, 0.5, 0.8, inf}, 2},
        {extended_rosenbrock(20), std::vector<double>(20, -0.5), std::vector<double>(20, 0.5), 5},
        {dense_quadratic(10), std::vector<double>(10, -0.1), std::vector<double>(10, 0.1), 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.problem.name + ", memory " + std::to_string(k.memory));
        const std::size_t n = k.problem.start.size();
        auto outside = std::make_shared<int>(0);
        auto calls = std::make_shared<int>(0);
        const trelmo::Objective fun = k.problem.objective;
        const std::vector<double> lo = k.lower, up = k.upper;
        auto watched = [=](const std::vector<double>& x, std::vector<double>& g, double& f) {
            ++*calls;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (x[i] < lo[i] || x[i] > up[i]) {
                    ++*outside;
                    break;
                }
            fun(x, g, f);
        };
        Control c = limited(k.memory);
        c.lower = k.lower;
        c.upper = k.upper;
        c.maxeval = 5000;
        const Result r = trelmo::minimize(k.problem.start, watched, c);
        EXPECT_EQ(*outside, 0);
        EXPECT_GT(*calls, 1);
        EXPECT_TRUE(r.convergence == 1 || r.convergence == 2) << "convergence " << r.convergence;
        // Stationary for the bounded problem, read again from the objective:
        // a component may be large only where it pushes against a bound.
        std::vector<double> g(n);
        double f = 0.0;
        k.problem.objective(r.par, g, f);
        EXPECT_EQ(f, r.value);
        bool some_pinned = false;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = r.par[i];
            EXPECT_GE(x, k.lower[i]);
            EXPECT_LE(x, k.upper[i]);
            const bool pinned = (x == k.lower[i] && g[i] > 0) || (x == k.upper[i] && g[i] < 0);
            some_pinned = some_pinned || pinned;
            if (!pinned) EXPECT_LE(std::fabs(g[i]), 1e-4 * (1 + std::fabs(f))) << "coordinate " << i;
        }
        EXPECT_TRUE(some_pinned);  // the box did cut the minimizer off
        // The pairs are those of the coordinates that moved: where a step
        // did not move a coordinate, its gradient change is left out.
        for (std::size_t i = 0; i < r.pairs_s.size(); ++i)
            if (r.pairs_s[i] == 0) EXPECT_EQ(r.pairs_y[i], 0.0) << "pair element " << i;
    }
}

TEST(LimitedMemory, StartingFromPairsContinuesWhereARunLeftOff) {
    // A run stopped early hands its pairs on: continuing from them needs
    // fewer evaluations than starting afresh at that point (a fresh start
    // from the identity there may overshoot and need a restart).
    for (const Problem& p : {rosenbrock(), wood(), extended_rosenbrock(20), dense_quadratic(10)}) {
        SCOPED_TRACE(p.name);
        Control first = limited(5);
        first.grtol = 1e-3;
        const Result r = trelmo::minimize(p.start, p.objective, first);
        ASSERT_EQ(r.convergence, 1);
        ASSERT_EQ(r.pairs_s.size(), 5 * p.start.size());
        Control warm = limited(5);
        warm.grtol = 1e-9;
        warm.pairs_s = r.pairs_s;
        warm.pairs_y = r.pairs_y;
        Control cold = limited(5);
        cold.grtol = 1e-9;
        const Result w = trelmo::minimize(r.par, p.objective, warm);
        const trelmo::RestartedResult k = trelmo::minimize_with_restarts(r.par, p.objective, cold);
        EXPECT_EQ(w.convergence, 1);
        EXPECT_TRUE(k.converged);
        EXPECT_LT(w.neval, k.result.neval);
    }

    // More pairs than slots: the latest are kept, and handed out again as
    // given when the run stops at its start.
    const std::size_t n = 6;
    const Pairs p = curved_pairs(n, 7, 3);
    const Problem q = dense_quadratic(n);
    for (std::int32_t memory : {1, 4, 7, 9}) {
        Control c = limited(memory);
        c.pairs_s = p.s;
        c.pairs_y = p.y;
        c.grtol = 1e300;
        const Result r = trelmo::minimize(q.start, q.objective, c);
        EXPECT_EQ(r.neval, 1);
        const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(memory), 7);
        const std::size_t skip = (7 - kept) * n;
        EXPECT_TRUE(same_bits(r.pairs_s, std::vector<double>(p.s.begin() + skip, p.s.end())))
            << "memory " << memory;
        EXPECT_TRUE(same_bits(r.pairs_y, std::vector<double>(p.y.begin() + skip, p.y.end())))
            << "memory " << memory;
    }
}

TEST(LimitedMemory, BadPairsAndFormsAreRejectedBeforeAnyEvaluation) {
    const std::size_t n = 4;
    const Problem w = wood();
    const Pairs p = curved_pairs(n, 3, 9);
    auto with = [&](std::int32_t memory, std::vector<double> s, std::vector<double> y) {
        Control c = limited(memory);
        c.pairs_s = std::move(s);
        c.pairs_y = std::move(y);
        return c;
    };
    std::vector<double> flipped = p.y;  // the latest pair's y = -y: s'y < 0
    for (std::size_t i = 2 * n; i < 3 * n; ++i) flipped[i] = -flipped[i];
    std::vector<double> orthogonal = p.y;  // the first pair's s'y = 0
    for (std::size_t i = 0; i < n; ++i) orthogonal[i] = 0.0;
    orthogonal[0] = p.s[1];
    orthogonal[1] = -p.s[0];
    std::vector<double> not_a_number = p.s;
    not_a_number[n + 2] = std::numeric_limits<double>::quiet_NaN();
    // Finite pairs whose dot products overflow: all of them, or only s's of
    // the second pair (s'y stays of order one).
    auto scaled = [&](const std::vector<double>& v, double by, std::size_t from, std::size_t to) {
        std::vector<double> out = v;
        for (std::size_t i = from; i < to; ++i) out[i] *= by;
        return out;
    };
    Control lt = limited(3);
    lt.inv_hessian_lt = {1, 0, 0, 0, 1, 0, 0, 1, 0, 1};
    struct Case {
        const char* what;
        Control control;
        const char* names;  // a word the message must contain
    };
    const std::vector<Case> cases = {
        {"memory < 0", limited(-1), "memory"},
        {"length not a multiple of n",
         with(3, std::vector<double>(p.s.begin(), p.s.end() - 1),
              std::vector<double>(p.y.begin(), p.y.end() - 1)),
         "multiple of n"},
        {"lengths differ", with(3, p.s, std::vector<double>(p.y.begin(), p.y.end() - n)), "pairs_y"},
        {"s only", with(3, p.s, {}), "pairs_y"},
        {"latest pair s'y < 0", with(3, p.s, flipped), "pair 3"},
        {"first pair s'y = 0", with(3, p.s, orthogonal), "pair 1"},
        {"a NaN in a pair", with(3, not_a_number, p.y), "must be finite"},
        {"every product overflows",
         with(3, scaled(p.s, 1e300, 0, 3 * n), scaled(p.y, 1e300, 0, 3 * n)), "pair 1 overflows"},
        {"s's of the second pair overflows",
         with(3, scaled(p.s, 1e200, n, 2 * n), scaled(p.y, 1e-200, n, 2 * n)), "pair 2 overflows"},
        {"pairs with memory = 0", with(0, p.s, p.y), "memory > 0"},
        {"inv_hessian_lt with memory > 0", lt, "inv_hessian_lt"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int evaluations = 0;
        auto counted = [&](const std::vector<double>& x, std::vector<double>& g, double& f) {
            ++evaluations;
            w.objective(x, g, f);
        };
        try {
            trelmo::minimize(w.start, counted, k.control);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("trelmo::minimize: ", 0), 0u) << message;
            EXPECT_NE(message.find(k.names), std::string::npos) << message;
        }
        EXPECT_EQ(evaluations, 0);
        EXPECT_THROW(trelmo::minimize_with_restarts(w.start, counted, k.control),
                     std::invalid_argument);
        EXPECT_EQ(evaluations, 0);
    }
    // A later call with good pairs works normally.
    const Result r = trelmo::minimize(w.start, w.objective, with(3, p.s, p.y));
    EXPECT_EQ(r.convergence, 1);
}

TEST(LimitedMemory, RestartsProgressAndCancellation) {
    // Restarts: stuck after the huge early gradients, recovered from a
    // fresh start without pairs.
    const trelmo::RestartedResult rr =
        trelmo::minimize_with_restarts({3.0, 4.0}, jennrich_sampson, limited(5));
    EXPECT_TRUE(rr.converged);
    EXPECT_NEAR(rr.result.value, 124.362, 1e-3);
    EXPECT_FALSE(rr.result.pairs_s.empty());

    // Progress: one record per iteration, the last one the result's.
    const Problem p = extended_rosenbrock(20);
    std::vector<trelmo::Progress> records;
    const trelmo::ProgressCallback record = [&](const trelmo::Progress& q) { records.push_back(q); };
    trelmo::detail::StopDetail detail;
    const Result r =
        trelmo::detail::minimize_impl(p.start, p.objective, limited(5), &detail, nullptr, &record);
    ASSERT_EQ(detail.site, trelmo::detail::StopSite::after_iteration);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(detail.iterations));
    for (std::size_t k = 0; k < records.size(); ++k)
        EXPECT_EQ(records[k].iteration, static_cast<std::int32_t>(k + 1));
    EXPECT_EQ(records.back().evaluations, r.neval);
    EXPECT_EQ(bits(records.back().value), bits(r.value));

    // Cancellation: a check that fires ends the run with Cancelled, also
    // when it fires inside a product (each pair is polled).
    for (int allowed : {0, 3, 40}) {
        int polls = 0, evaluations = 0;
        const trelmo::CancelCheck fire = [&] { return ++polls > allowed; };
        auto counted = [&](const std::vector<double>& x, std::vector<double>& g, double& f) {
            ++evaluations;
            p.objective(x, g, f);
        };
        EXPECT_THROW(trelmo::minimize(p.start, counted, limited(5), fire), trelmo::Cancelled);
        EXPECT_EQ(polls, allowed + 1);
        EXPECT_LT(evaluations, r.neval);
    }
}
