// The packed symmetric matrix that holds the inverse Hessian approximation D:
// its lower triangle, column by column (column j holds rows j..n-1), so that
// element (i, j), i >= j, sits at i + j*(2n - j - 1)/2.
#ifndef TRELMO_PACKED_HPP
#define TRELMO_PACKED_HPP

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cancel.hpp"
#include "fp_contract.hpp"
#include "vector_ops.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

// n(n+1)/2 in 32-bit arithmetic; callers keep n at or below
// max_packed_dimension so that the product cannot overflow.
constexpr std::int32_t max_packed_dimension = 46340;

inline std::int32_t packed_size(std::int32_t n) { return ((n + 1) * n) >> 1; }

// Each diagonal position is the previous one plus the length of the
// previous column.
inline void set_identity(double* D, std::size_t n) {
    std::size_t len = static_cast<std::size_t>(packed_size(static_cast<std::int32_t>(n)));
    for (std::size_t k = 0; k < len; ++k) D[k] = 0.0;
    std::size_t diag = 0;
    for (std::size_t j = 0; j < n; ++j) {
        D[diag] = 1.0;
        diag += n - j;
    }
}

// Two doubles handled by one instruction where the compiler offers vector
// types (SSE2 on x86-64, NEON on arm64), and by a plain pair elsewhere (or
// when TRELMO_PLAIN_LANES is defined, which the tests use to check that
// form). Each lane is rounded exactly as the scalar operation would be, so a
// lane computes the same bits as the one-column loop as long as the two
// lanes belong to independent sums (two rows, or two columns' own sums).
#if defined(__GNUC__) && !defined(TRELMO_PLAIN_LANES)
#define TRELMO_VECTOR_LANES 1
#endif

namespace lanes {

#if defined(TRELMO_VECTOR_LANES)
typedef double pair __attribute__((vector_size(16)));
#else
struct pair {
    double lane[2];
    double operator[](int k) const { return lane[k]; }
    friend pair operator+(pair a, pair b) {
        TRELMO_NO_CONTRACT
        return pair{{a.lane[0] + b.lane[0], a.lane[1] + b.lane[1]}};
    }
    friend pair operator-(pair a, pair b) {
        TRELMO_NO_CONTRACT
        return pair{{a.lane[0] - b.lane[0], a.lane[1] - b.lane[1]}};
    }
    friend pair operator*(pair a, pair b) {
        TRELMO_NO_CONTRACT
        return pair{{a.lane[0] * b.lane[0], a.lane[1] * b.lane[1]}};
    }
};
#endif

inline pair make(double a, double b) {
#if defined(TRELMO_VECTOR_LANES)
    return pair{a, b};
#else
    return pair{{a, b}};
#endif
}
inline pair splat(double a) { return make(a, a); }
// Packed columns start anywhere, so loads and stores are unaligned.
inline pair load(const double* p) {
    pair r;
    std::memcpy(&r, p, sizeof r);
    return r;
}
inline void store(double* p, pair v) { std::memcpy(p, &v, sizeof v); }
// First lanes of a and b, and second lanes: turns two columns' products of
// rows (i, i+1) into rows i and i+1 of the pair of columns.
inline pair low(pair a, pair b) { return make(a[0], b[0]); }
inline pair high(pair a, pair b) { return make(a[1], b[1]); }

}  // namespace lanes

// ck[i] = (((ck[i] - c0[i]*l0) - c1[i]*l1) - c2[i]*l2) - c3[i]*l3 for rows
// i >= k, with the columns j..j+3 and l_q = L(k, j+q): each element gets its
// four subtractions in column order, two rows per instruction.
inline void cholesky_subtract4(const double* a, const std::size_t* start, std::size_t j,
                               double* ck, std::size_t k, std::size_t n) {
    TRELMO_NO_CONTRACT
    const double* c0 = a + start[j] - j;
    const double* c1 = a + start[j + 1] - (j + 1);
    const double* c2 = a + start[j + 2] - (j + 2);
    const double* c3 = a + start[j + 3] - (j + 3);
    const double l0 = c0[k], l1 = c1[k], l2 = c2[k], l3 = c3[k];
    const lanes::pair p0 = lanes::splat(l0), p1 = lanes::splat(l1), p2 = lanes::splat(l2),
                      p3 = lanes::splat(l3);
    std::size_t i = k;
    for (; i + 2 <= n; i += 2) {
        lanes::pair v = lanes::load(ck + i);
        v = v - lanes::load(c0 + i) * p0;
        v = v - lanes::load(c1 + i) * p1;
        v = v - lanes::load(c2 + i) * p2;
        v = v - lanes::load(c3 + i) * p3;
        lanes::store(ck + i, v);
    }
    for (; i < n; ++i) {
        double v = ck[i];
        v = v - c0[i] * l0;
        v = v - c1[i] * l1;
        v = v - c2[i] * l2;
        v = v - c3[i] * l3;
        ck[i] = v;
    }
}

// Columns factored together before they update the rest of the matrix.
constexpr std::size_t cholesky_panel = 32;

// Cholesky factorization in place, in the packed layout. Returns false at
// the first pivot p with p <= 0 (so a NaN pivot passes).
//
// The factor is the one of the right-looking loop that takes one column at
// a time: every element receives its subtractions L(i,k) - L(i,j)*L(k,j) in
// increasing j, each product rounded before the subtraction, and every
// column is scaled by the reciprocal of its pivot's root before it is used.
// Only the schedule differs: a panel of columns is factored first, and then
// updates the columns to its right in one sweep, panel column by panel
// column, so that the trailing matrix is read once per panel instead of once
// per column.
inline bool cholesky_in_place(std::vector<double>& L, std::size_t n, const Poll& poll = Poll()) {
    TRELMO_NO_CONTRACT
    // start[j]: position of L(j, j); column j holds rows j..n-1 from there.
    std::vector<std::size_t> start(n);
    for (std::size_t j = 0, pos = 0; j < n; pos += n - j, ++j) start[j] = pos;
    double* const a = L.data();
    for (std::size_t J = 0; J < n; J += cholesky_panel) {
        const std::size_t end = J + cholesky_panel < n ? J + cholesky_panel : n;
        // The panel itself, one column at a time.
        for (std::size_t j = J; j < end; ++j) {
            poll();  // each column costs O((n - j)^2)
            double* cj = a + start[j] - j;  // cj[i] is L(i, j)
            const double p = cj[j];
            if (p <= 0) return false;
            const double d = std::sqrt(p);
            cj[j] = d;
            const double r = 1.0 / d;
            for (std::size_t i = j + 1; i < n; ++i) cj[i] = cj[i] * r;
            for (std::size_t k = j + 1; k < end; ++k) {
                double* ck = a + start[k] - k;
                const double l_kj = cj[k];
                for (std::size_t i = k; i < n; ++i) ck[i] = ck[i] - cj[i] * l_kj;
            }
        }
        // The columns to its right, each by the panel's columns in order.
        for (std::size_t k = end; k < n; ++k) {
            poll.at_column(k);
            double* ck = a + start[k] - k;
            std::size_t j = J;
            for (; j + 4 <= end; j += 4) cholesky_subtract4(a, start.data(), j, ck, k, n);
            for (; j < end; ++j) {
                const double* cj = a + start[j] - j;
                const double l_kj = cj[k];
                for (std::size_t i = k; i < n; ++i) ck[i] = ck[i] - cj[i] * l_kj;
            }
        }
    }
    return true;
}

// The positive-definiteness check of a given inverse Hessian: the
// factorization of a scratch copy, which is then discarded.
inline bool is_positive_definite(const std::vector<double>& D, std::size_t n,
                                 const Poll& poll = Poll()) {
    std::vector<double> L(D);
    return cholesky_in_place(L, n, poll);
}


// Columns walked together by the product and the update pass.
constexpr std::size_t packed_block = 8;

// cols[k][i] is D(i, j+k) for i >= j+k; diag moves on to the diagonal
// position of column j + packed_block.
template <class T>
void block_columns(T* D, std::size_t& diag, std::size_t j, std::size_t n,
                   T* cols[packed_block]) {
    for (std::size_t k = 0; k < packed_block; ++k) {
        cols[k] = D + diag - (j + k);
        diag += n - (j + k);
    }
}

// The triangle at the top of a column block, rows and columns j..j+7, in the
// one-column order: column c adds its diagonal term to row j+c, then for each
// lower row r of the block adds to row r and to row j+c.
inline void product_block_top(const double* const cols[packed_block], const double* v,
                              double* p, std::size_t j) {
    TRELMO_NO_CONTRACT
    for (std::size_t c = 0; c < packed_block; ++c) {
        const std::size_t jc = j + c;
        p[jc] += cols[c][jc] * v[jc];
        for (std::size_t r = jc + 1; r < j + packed_block; ++r) {
            p[r] += cols[c][r] * v[jc];
            p[jc] += cols[c][r] * v[r];
        }
    }
}

// Rows i and i+1 of columns k and k+1 of a block. Row sums (lanes = rows):
// the terms of column k, then of column k+1, in that order. Column sums
// (lanes = columns k, k+1): the term of row i, then of row i+1.
inline void product_two_columns(lanes::pair d0, lanes::pair d1, lanes::pair v0,
                                lanes::pair v1, lanes::pair vi, lanes::pair& rows,
                                lanes::pair& own) {
    TRELMO_NO_CONTRACT
    rows = rows + d0 * v0;
    rows = rows + d1 * v1;
    const lanes::pair m0 = d0 * vi, m1 = d1 * vi;
    own = own + lanes::low(m0, m1);
    own = own + lanes::high(m0, m1);
}

// The rows below the top triangle of a column block: adds the block's terms
// to p[i] for i >= j+8 and completes the sums of rows j..j+7. With four pairs
// of columns every lane of the eight column sums is its own dependency
// chain, and each sum still takes its terms in increasing row order.
inline void product_block_rows(const double* const cols[packed_block], const double* v,
                               double* p, std::size_t j, std::size_t n) {
    TRELMO_NO_CONTRACT
    using lanes::load;
    using lanes::pair;
    const pair v0 = lanes::splat(v[j]), v1 = lanes::splat(v[j + 1]);
    const pair v2 = lanes::splat(v[j + 2]), v3 = lanes::splat(v[j + 3]);
    const pair v4 = lanes::splat(v[j + 4]), v5 = lanes::splat(v[j + 5]);
    const pair v6 = lanes::splat(v[j + 6]), v7 = lanes::splat(v[j + 7]);
    pair a01 = load(p + j), a23 = load(p + j + 2), a45 = load(p + j + 4), a67 = load(p + j + 6);
    const double *c0 = cols[0], *c1 = cols[1], *c2 = cols[2], *c3 = cols[3];
    const double *c4 = cols[4], *c5 = cols[5], *c6 = cols[6], *c7 = cols[7];
    std::size_t i = j + packed_block;
    for (; i + 2 <= n; i += 2) {
        const pair vi = load(v + i);
        pair rows = load(p + i);
        product_two_columns(load(c0 + i), load(c1 + i), v0, v1, vi, rows, a01);
        product_two_columns(load(c2 + i), load(c3 + i), v2, v3, vi, rows, a23);
        product_two_columns(load(c4 + i), load(c5 + i), v4, v5, vi, rows, a45);
        product_two_columns(load(c6 + i), load(c7 + i), v6, v7, vi, rows, a67);
        lanes::store(p + i, rows);
    }
    lanes::store(p + j, a01);
    lanes::store(p + j + 2, a23);
    lanes::store(p + j + 4, a45);
    lanes::store(p + j + 6, a67);
    if (i < n) {  // the last row when an odd number remains
        const double vi = v[i];
        double pi = p[i];
        for (std::size_t k = 0; k < packed_block; ++k) {
            pi += cols[k][i] * v[j + k];
            p[j + k] += cols[k][i] * vi;
        }
        p[i] = pi;
    }
}

// One column of the plain loop, for the columns after the last full block.
inline void product_column(const double* cj, const double* v, double* p, std::size_t j,
                           std::size_t n) {
    TRELMO_NO_CONTRACT
    const double vj = v[j];
    double acc = p[j] + cj[j] * vj;
    for (std::size_t i = j + 1; i < n; ++i) {
        p[i] += cj[i] * vj;
        acc += cj[i] * v[i];
    }
    p[j] = acc;
}

// p = D*v. Row j's sum runs over k = 0..n-1 from 0.0 in increasing k. Walking
// D by columns gives that order: column j first adds to rows i > j (terms of
// those rows with the smaller index k = j) and completes row j's own sum.
// Eight columns are walked together so that their sums form independent
// dependency chains and pairs of rows or columns share an instruction; every
// element still receives its terms in exactly the order above, so the result
// equals the one-column loop bit for bit.
inline void packed_product(const double* D, const double* v, double* p, std::size_t n,
                           const Poll& poll = Poll()) {
    TRELMO_NO_CONTRACT
    for (std::size_t i = 0; i < n; ++i) p[i] = 0.0;
    std::size_t diag = 0;  // position of D(j, j)
    std::size_t j = 0;
    for (; j + packed_block <= n; j += packed_block) {
        poll.at_column(j);
        const double* cols[packed_block];
        block_columns(D, diag, j, n, cols);
        product_block_top(cols, v, p, j);
        product_block_rows(cols, v, p, j, n);
    }
    for (; j < n; ++j) {
        product_column(D + diag - j, v, p, j, n);
        diag += n - j;
    }
}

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

// Rows i and i+1 of columns k and k+1 in the fused pass: the rank-two
// update of the four elements, then their terms of the product with the new
// values, in the order of product_two_columns.
inline void update_two_columns(double* ck0, double* ck1, std::size_t i, lanes::pair s,
                               lanes::pair u, lanes::pair uk0, lanes::pair sk0,
                               lanes::pair uk1, lanes::pair sk1, lanes::pair g0,
                               lanes::pair g1, lanes::pair gi, lanes::pair& rows,
                               lanes::pair& own) {
    TRELMO_NO_CONTRACT
    const lanes::pair d0 = rank_two(s, u, uk0, sk0, lanes::load(ck0 + i));
    const lanes::pair d1 = rank_two(s, u, uk1, sk1, lanes::load(ck1 + i));
    lanes::store(ck0 + i, d0);
    lanes::store(ck1 + i, d1);
    product_two_columns(d0, d1, g0, g1, gi, rows, own);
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
    pair sk[packed_block], uk[packed_block], gk[packed_block];
    for (std::size_t k = 0; k < packed_block; ++k) {
        sk[k] = splat(s[j + k]);
        uk[k] = splat(u[j + k]);
        gk[k] = splat(g[j + k]);
    }
    pair a01 = load(p + j), a23 = load(p + j + 2), a45 = load(p + j + 4), a67 = load(p + j + 6);
    std::size_t i = j + packed_block;
    for (; i + 2 <= n; i += 2) {
        const pair si = load(s + i), ui = load(u + i), gi = load(g + i);
        pair rows = load(p + i);
        update_two_columns(cols[0], cols[1], i, si, ui, uk[0], sk[0], uk[1], sk[1], gk[0], gk[1],
                           gi, rows, a01);
        update_two_columns(cols[2], cols[3], i, si, ui, uk[2], sk[2], uk[3], sk[3], gk[2], gk[3],
                           gi, rows, a23);
        update_two_columns(cols[4], cols[5], i, si, ui, uk[4], sk[4], uk[5], sk[5], gk[4], gk[5],
                           gi, rows, a45);
        update_two_columns(cols[6], cols[7], i, si, ui, uk[6], sk[6], uk[7], sk[7], gk[6], gk[7],
                           gi, rows, a67);
        lanes::store(p + i, rows);
    }
    lanes::store(p + j, a01);
    lanes::store(p + j + 2, a23);
    lanes::store(p + j + 4, a45);
    lanes::store(p + j + 6, a67);
    if (i < n) {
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

// Everything of the update before the rank-two pass: the curvature
// condition, v = D*y, and the correction vector u (written to work). Returns
// false, leaving D and work unread, when the condition fails.
inline bool bfgs_prepare(const double* D, const double* s, const double* y, double ns,
                         double* work, std::size_t n, const Poll& poll = Poll()) {
    TRELMO_NO_CONTRACT
    const double ys = dot(y, s, n);
    const double ny = norm2(y, n);
    if (!(ys > (1e-8 * ns) * ny)) return false;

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
// and ns = |s|. Skipped (D unchanged) unless ys > (1e-8*ns)*|y|. work (n
// doubles) receives D*y and then the correction vector u. Returns whether D
// was updated.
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
