// p = D*v for the packed inverse Hessian (packed_layout.hpp), by blocks of
// eight columns, in exactly the order of the one-column loop.
#ifndef TRELMO_PACKED_PRODUCT_HPP
#define TRELMO_PACKED_PRODUCT_HPP

#include <cstddef>

#include "cancel.hpp"
#include "fp_contract.hpp"
#include "packed_layout.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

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

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
