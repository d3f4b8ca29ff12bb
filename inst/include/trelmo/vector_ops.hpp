// Dot product, Euclidean norm and largest-magnitude scan over n doubles.
// Sums run from 0.0 in increasing index; norms are not scaled against
// overflow. Comparisons keep their exact forms so that NaN compares false.
#ifndef TRELMO_VECTOR_OPS_HPP
#define TRELMO_VECTOR_OPS_HPP

#include <cmath>
#include <cstddef>
#include <vector>

#include "fp_contract.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

inline bool all_finite(const std::vector<double>& v) {
    for (double a : v)
        if (!std::isfinite(a)) return false;
    return true;
}

inline double dot(const double* a, const double* b, std::size_t n) {
    TRELMO_NO_CONTRACT
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

inline double norm2(const double* a, std::size_t n) {
    TRELMO_NO_CONTRACT
    return std::sqrt(dot(a, a, n));
}

// Ties keep the earlier index. A NaN anywhere makes the result NaN, so that
// no gradient stop can hold while a component is not a number (a NaN at
// position 0 is kept because nothing compares greater than it).
inline double max_abs(const double* a, std::size_t n) {
    double m = std::fabs(a[0]);
    for (std::size_t i = 1; i < n; ++i) {
        const double ai = std::fabs(a[i]);
        if (ai > m)
            m = ai;
        else if (ai != ai)
            return ai;
    }
    return m;
}

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
