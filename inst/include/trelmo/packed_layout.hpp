// The packed symmetric matrix that holds the inverse Hessian approximation D:
// its lower triangle, column by column (column j holds rows j..n-1), so that
// element (i, j), i >= j, sits at i + j*(2n - j - 1)/2. Also the two-lane
// pairs that the matrix kernels (packed_product.hpp, bfgs_update.hpp,
// positive_definite.hpp) compute with, and the blocks of columns they walk.
#ifndef TRELMO_PACKED_LAYOUT_HPP
#define TRELMO_PACKED_LAYOUT_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fp_contract.hpp"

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

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
