// The positive-definiteness check of a given inverse Hessian: a Cholesky
// factorization in the packed layout (packed_layout.hpp), by panels of
// columns, two rows per instruction.
#ifndef TRELMO_POSITIVE_DEFINITE_HPP
#define TRELMO_POSITIVE_DEFINITE_HPP

#include <cmath>
#include <cstddef>
#include <vector>

#include "cancel.hpp"
#include "fp_contract.hpp"
#include "packed_layout.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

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

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
