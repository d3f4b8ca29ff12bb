// The BFGS update of the packed inverse Hessian (packed_layout.hpp), alone
// or fused with the product that starts the next iteration.
#ifndef TRELMO_BFGS_UPDATE_HPP
#define TRELMO_BFGS_UPDATE_HPP

#include <cstddef>

#include "cancel.hpp"
#include "fp_contract.hpp"
#include "packed_layout.hpp"
#include "packed_product.hpp"
#include "vector_ops.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

// D(i, j) = (s_i*u_j + u_i*s_j) + D(i, j) on rows i..i+1 of one column.
inline lanes::pair rank_two(lanes::pair s, lanes::pair u, lanes::pair uj, lanes::pair sj,
                            lanes::pair d) {
    TRELMO_NO_CONTRACT
    return (s * uj + u * sj) + d;
}

// The rank-two pass D + s u' + u s' over one column, rows from..n-1.
inline void rank_two_column(double* cj, const double* s, const double* u, std::size_t j,
                            std::size_t from, std::size_t n) {
    TRELMO_NO_CONTRACT
    const double sj = s[j], uj = u[j];
    const lanes::pair sj2 = lanes::splat(sj), uj2 = lanes::splat(uj);
    std::size_t i = from;
    for (; i + 2 <= n; i += 2)
        lanes::store(cj + i, rank_two(lanes::load(s + i), lanes::load(u + i), uj2, sj2,
                                      lanes::load(cj + i)));
    if (i < n) cj[i] = (s[i] * uj + u[i] * sj) + cj[i];
}

// What every column of a block brings to the fused pass: the column itself
// and its own elements of s, u and g, each in both lanes.
struct UpdateColumns {
    double* const* cols;
    lanes::pair s[packed_block], u[packed_block], g[packed_block];
};

// What rows i and i+1 bring, shared by the block's four pairs of columns:
// s, u and g there, and the running sums of p on those rows.
struct UpdateRows {
    std::size_t i;
    lanes::pair s, u, g;
    lanes::pair sums;
};

// Rows i and i+1 of columns k and k+1 in the fused pass: the rank-two
// update of the four elements, then their terms of the product with the new
// values, in the order of product_two_columns; own holds the two columns'
// sums.
inline void update_two_columns(const UpdateColumns& c, std::size_t k, UpdateRows& r,
                               lanes::pair& own) {
    TRELMO_NO_CONTRACT
    double* const ck0 = c.cols[k];
    double* const ck1 = c.cols[k + 1];
    const lanes::pair d0 = rank_two(r.s, r.u, c.u[k], c.s[k], lanes::load(ck0 + r.i));
    const lanes::pair d1 = rank_two(r.s, r.u, c.u[k + 1], c.s[k + 1], lanes::load(ck1 + r.i));
    lanes::store(ck0 + r.i, d0);
    lanes::store(ck1 + r.i, d1);
    product_two_columns(d0, d1, c.g[k], c.g[k + 1], r.g, r.sums, own);
}

// One column block of the fused pass: the block's rank-two update and its
// share of p = D_new*g in a single sweep over the block.
inline void update_block_rows(double* const cols[packed_block], const double* s,
                              const double* u, const double* g, double* p, std::size_t j,
                              std::size_t n) {
    TRELMO_NO_CONTRACT
    using lanes::load;
    using lanes::pair;
    using lanes::splat;
    UpdateColumns c;
    c.cols = cols;
    for (std::size_t k = 0; k < packed_block; ++k) {
        c.s[k] = splat(s[j + k]);
        c.u[k] = splat(u[j + k]);
        c.g[k] = splat(g[j + k]);
    }
    pair a01 = load(p + j), a23 = load(p + j + 2), a45 = load(p + j + 4), a67 = load(p + j + 6);
    std::size_t i = j + packed_block;
    for (; i + 2 <= n; i += 2) {
        UpdateRows r{i, load(s + i), load(u + i), load(g + i), load(p + i)};
        update_two_columns(c, 0, r, a01);
        update_two_columns(c, 2, r, a23);
        update_two_columns(c, 4, r, a45);
        update_two_columns(c, 6, r, a67);
        lanes::store(p + i, r.sums);
    }
    lanes::store(p + j, a01);
    lanes::store(p + j + 2, a23);
    lanes::store(p + j + 4, a45);
    lanes::store(p + j + 6, a67);
    if (i < n) {  // the last row when an odd number remains
        const double si = s[i], ui = u[i], gi = g[i];
        double pi = p[i];
        for (std::size_t k = 0; k < packed_block; ++k) {
            const std::size_t jk = j + k;
            const double d = (si * u[jk] + ui * s[jk]) + cols[k][i];
            cols[k][i] = d;
            pi += d * g[jk];
            p[jk] += d * gi;
        }
        p[i] = pi;
    }
}

// The update is made only when y's > curvature_condition_ratio * |s| * |y|:
// the cosine of the angle between the step and the gradient change must
// exceed this, a curvature along the step that is positive beyond rounding.
constexpr double curvature_condition_ratio = 1e-8;

// Everything of the update before the rank-two pass: the curvature
// condition, v = D*y, and the correction vector u (written to work). Returns
// false, leaving D unread and work unwritten, when the condition fails.
inline bool bfgs_prepare(const double* D, const double* s, const double* y, double ns,
                         double* work, std::size_t n, const Poll& poll = Poll()) {
    TRELMO_NO_CONTRACT
    const double ys = dot(y, s, n);
    const double ny = norm2(y, n);
    if (!(ys > (curvature_condition_ratio * ns) * ny)) return false;

    double* v = work;
    packed_product(D, y, v, n, poll);
    const double a = dot(y, v, n) / ys;
    const double r = 1.0 / ys;
    const double w = ((a + 1.0) / ys) * 0.5;
    double* u = work;  // overwrites v element by element
    for (std::size_t i = 0; i < n; ++i) u[i] = s[i] * w - v[i] * r;
    return true;
}

// BFGS update of the inverse Hessian with the step s, the gradient change y
// and ns = |s|. Skipped (D unchanged) unless
// ys > (curvature_condition_ratio*ns)*|y|. work (n doubles) receives D*y and
// then the correction vector u. Returns whether D was updated.
inline bool bfgs_update(double* D, const double* s, const double* y, double ns, double* work,
                        std::size_t n, const Poll& poll = Poll()) {
    if (!bfgs_prepare(D, s, y, ns, work, n, poll)) return false;
    // D + s u' + u s', which is the BFGS formula written with u.
    const double* u = work;
    std::size_t diag = 0;
    for (std::size_t j = 0; j < n; ++j) {
        poll.at_column(j);
        rank_two_column(D + diag - j, s, u, j, j, n);
        diag += n - j;
    }
    return true;
}

// The update followed by p = D_new*g, where g is the vector whose product
// starts the next iteration. Both walk D column by column, so one sweep
// updates each block of columns and at once adds its terms to the product:
// D is read and written once instead of being read again. p is written only
// when the update is made (the return value); otherwise D is unchanged and
// the caller forms the product itself. Every element of D and p gets exactly
// the value of bfgs_update followed by packed_product.
inline bool bfgs_update_with_product(double* D, const double* s, const double* y, double ns,
                                     double* work, const double* g, double* p, std::size_t n,
                                     const Poll& poll = Poll()) {
    TRELMO_NO_CONTRACT
    if (!bfgs_prepare(D, s, y, ns, work, n, poll)) return false;
    const double* u = work;
    for (std::size_t i = 0; i < n; ++i) p[i] = 0.0;
    std::size_t diag = 0;
    std::size_t j = 0;
    for (; j + packed_block <= n; j += packed_block) {
        poll.at_column(j);
        double* cols[packed_block];
        block_columns(D, diag, j, n, cols);
        // The top triangle is updated before its product terms are formed,
        // the rows below in the same sweep as theirs.
        for (std::size_t k = 0; k < packed_block; ++k)
            rank_two_column(cols[k], s, u, j + k, j + k, j + packed_block);
        product_block_top(cols, g, p, j);
        update_block_rows(cols, s, u, g, p, j, n);
    }
    for (; j < n; ++j) {
        double* cj = D + diag - j;
        diag += n - j;
        rank_two_column(cj, s, u, j, j, n);
        product_column(cj, g, p, j, n);
    }
    return true;
}

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
