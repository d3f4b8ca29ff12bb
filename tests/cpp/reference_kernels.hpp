// The straightforward one-column loops, kept as the oracle that the core's
// interleaved kernels must match bit for bit.
#ifndef TRELMO_TEST_REFERENCE_KERNELS_HPP
#define TRELMO_TEST_REFERENCE_KERNELS_HPP

#include <cmath>
#include <cstddef>
#include <vector>

namespace reference {

inline std::size_t at(std::size_t i, std::size_t j, std::size_t n) {
    if (i < j) std::swap(i, j);
    return i + j * (2 * n - j - 1) / 2;
}

// Mul forms each product; the contraction test passes one that rounds
// through a volatile store.
struct PlainMul {
    double operator()(double a, double b) const { return a * b; }
};

template <class Mul = PlainMul>
std::vector<double> packed_product(const std::vector<double>& D, const std::vector<double>& v,
                                   Mul mul = Mul()) {
    const std::size_t n = v.size();
    std::vector<double> p(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        p[j] += mul(D[at(j, j, n)], v[j]);
        for (std::size_t i = j + 1; i < n; ++i) {
            p[i] += mul(D[at(i, j, n)], v[j]);
            p[j] += mul(D[at(i, j, n)], v[i]);
        }
    }
    return p;
}

template <class Mul = PlainMul>
double dot(const std::vector<double>& a, const std::vector<double>& b, Mul mul = Mul()) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += mul(a[i], b[i]);
    return s;
}

// Returns whether the update was applied; u_out receives the correction
// vector when given.
template <class Mul = PlainMul>
bool bfgs_update(std::vector<double>& D, const std::vector<double>& s,
                 const std::vector<double>& y, double ns, Mul mul = Mul(),
                 std::vector<double>* u_out = nullptr) {
    const std::size_t n = s.size();
    const double ys = dot(y, s, mul);
    const double ny = std::sqrt(dot(y, y, mul));
    if (!(ys > mul(mul(1e-8, ns), ny))) return false;
    const std::vector<double> v = packed_product(D, y, mul);
    const double a = dot(y, v, mul) / ys;
    const double r = 1.0 / ys;
    const double w = ((a + 1.0) / ys) * 0.5;
    std::vector<double> u(n);
    for (std::size_t i = 0; i < n; ++i) u[i] = mul(s[i], w) - mul(v[i], r);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j; i < n; ++i)
            D[at(i, j, n)] = (mul(s[i], u[j]) + mul(u[i], s[j])) + D[at(i, j, n)];
    if (u_out) *u_out = u;
    return true;
}

// The positive-definiteness check as defined: right-looking, one column at
// a time, each column sweeping the whole trailing matrix. Factors L in place.
inline bool cholesky_in_place(std::vector<double>& L, std::size_t n) {
    std::size_t diag_j = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const double p = L[diag_j];
        if (p <= 0) return false;
        const double d = std::sqrt(p);
        L[diag_j] = d;
        const double r = 1.0 / d;
        for (std::size_t i = j + 1; i < n; ++i) L[diag_j + (i - j)] = L[diag_j + (i - j)] * r;
        std::size_t diag_k = diag_j + (n - j);
        for (std::size_t k = j + 1; k < n; ++k) {
            const double l_kj = L[diag_j + (k - j)];
            for (std::size_t i = k; i < n; ++i)
                L[diag_k + (i - k)] = L[diag_k + (i - k)] - L[diag_j + (i - j)] * l_kj;
            diag_k += n - k;
        }
        diag_j += n - j;
    }
    return true;
}

}  // namespace reference

#endif
