// Shared helpers of the core's tests: bitwise comparison, random SPD
// matrices in packed form, and a callback that records what it was asked.
#ifndef TRELMO_TEST_SUPPORT_HPP
#define TRELMO_TEST_SUPPORT_HPP

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "reference_kernels.hpp"
#include "trelmo/types.hpp"

inline std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (bits(a[i]) != bits(b[i])) return false;
    return true;
}

// Packed A*A' + n*I for a random A: comfortably positive definite.
inline std::vector<double> random_spd_packed(std::size_t n, std::mt19937_64& rng) {
    std::normal_distribution<double> N(0.0, 1.0);
    std::vector<double> A(n * n);
    for (double& a : A) a = N(rng);
    std::vector<double> D(n * (n + 1) / 2);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j; i < n; ++i) {
            double s = (i == j) ? static_cast<double>(n) : 0.0;
            for (std::size_t k = 0; k < n; ++k) s += A[i * n + k] * A[j * n + k];
            D[reference::at(i, j, n)] = s;
        }
    return D;
}

// Wraps f(x) -> value and a gradient function, and records every point.
struct RecordingObjective {
    std::function<double(const std::vector<double>&)> value;
    std::function<void(const std::vector<double>&, std::vector<double>&)> gradient;
    std::shared_ptr<std::vector<std::vector<double>>> points =
        std::make_shared<std::vector<std::vector<double>>>();

    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) const {
        points->push_back(x);
        f = value(x);
        gradient(x, g);
    }
};

// Calls the objective and keeps every point it was asked about.
struct Recorder {
    trelmo::Objective objective;
    std::shared_ptr<std::vector<std::vector<double>>> points =
        std::make_shared<std::vector<std::vector<double>>>();
    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) const {
        points->push_back(x);
        objective(x, g, f);
    }
};

#endif
