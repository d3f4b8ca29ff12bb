// The kernels as they were before the column blocks went to eight columns in
// two-lane pairs and the update learned to form the next product: four
// scalar columns at a time, and an update that leaves the next product to a
// pass of its own. Kept so that every benchmark run measures the change
// against its predecessor on the same machine.
#ifndef TRELMO_BENCH_PREVIOUS_KERNELS_HPP
#define TRELMO_BENCH_PREVIOUS_KERNELS_HPP

#include <cmath>
#include <cstddef>

#include "trelmo/fp_contract.hpp"
#include "trelmo/vector_ops.hpp"

TRELMO_STRICT_FP_BEGIN

namespace previous {

using trelmo::detail::dot;
using trelmo::detail::norm2;

inline void packed_product(const double* D, const double* v, double* p, std::size_t n) {
    TRELMO_NO_CONTRACT
    for (std::size_t i = 0; i < n; ++i) p[i] = 0.0;
    std::size_t diag = 0;  // position of D(j, j)
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        // cK[i] is D(i, j+K) for i >= j+K.
        const double* c0 = D + diag - j;
        const double* c1 = D + diag + (n - j) - (j + 1);
        const double* c2 = c1 + (n - j - 1) - 1;
        const double* c3 = c2 + (n - j - 2) - 1;
        diag += (n - j) + (n - j - 1) + (n - j - 2) + (n - j - 3);
        const double* cols[4] = {c0, c1, c2, c3};
        // The 4x4 triangle at the top of the block, in the one-column order.
        for (std::size_t c = 0; c < 4; ++c) {
            const std::size_t jc = j + c;
            p[jc] += cols[c][jc] * v[jc];
            for (std::size_t r = jc + 1; r < j + 4; ++r) {
                p[r] += cols[c][r] * v[jc];
                p[jc] += cols[c][r] * v[r];
            }
        }
        const double v0 = v[j], v1 = v[j + 1], v2 = v[j + 2], v3 = v[j + 3];
        double a0 = p[j], a1 = p[j + 1], a2 = p[j + 2], a3 = p[j + 3];
        for (std::size_t i = j + 4; i < n; ++i) {
            const double vi = v[i];
            const double d0 = c0[i], d1 = c1[i], d2 = c2[i], d3 = c3[i];
            double pi = p[i];
            pi += d0 * v0;
            a0 += d0 * vi;
            pi += d1 * v1;
            a1 += d1 * vi;
            pi += d2 * v2;
            a2 += d2 * vi;
            pi += d3 * v3;
            a3 += d3 * vi;
            p[i] = pi;
        }
        p[j] = a0;
        p[j + 1] = a1;
        p[j + 2] = a2;
        p[j + 3] = a3;
    }
    for (; j < n; ++j) {
        const double* cj = D + diag - j;
        diag += n - j;
        const double vj = v[j];
        double acc = p[j] + cj[j] * vj;
        for (std::size_t i = j + 1; i < n; ++i) {
            p[i] += cj[i] * vj;
            acc += cj[i] * v[i];
        }
        p[j] = acc;
    }
}

inline bool bfgs_update(double* D, const double* s, const double* y, double ns, double* work,
                        std::size_t n) {
    TRELMO_NO_CONTRACT
    const double ys = dot(y, s, n);
    const double ny = norm2(y, n);
    if (!(ys > (1e-8 * ns) * ny)) return false;
    double* v = work;
    packed_product(D, y, v, n);
    const double a = dot(y, v, n) / ys;
    const double r = 1.0 / ys;
    const double w = ((a + 1.0) / ys) * 0.5;
    double* u = work;
    for (std::size_t i = 0; i < n; ++i) u[i] = s[i] * w - v[i] * r;
    std::size_t diag = 0;
    for (std::size_t j = 0; j < n; ++j) {
        double* cj = D + diag - j;
        diag += n - j;
        const double sj = s[j];
        const double uj = u[j];
        for (std::size_t i = j; i < n; ++i) cj[i] = (s[i] * uj + u[i] * sj) + cj[i];
    }
    return true;
}

}  // namespace previous

TRELMO_STRICT_FP_END

#endif
