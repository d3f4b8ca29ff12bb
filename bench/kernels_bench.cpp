// Time and memory throughput of the O(n^2) kernels (packed product, BFGS
// update) against a STREAM-style triad run in the same binary, so that the
// ratios hold on a shared, noisy machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "trelmo/packed.hpp"

namespace {

std::vector<double> random_vector(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> N(0.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = N(rng);
    return v;
}

std::size_t packed(std::size_t n) { return n * (n + 1) / 2; }

// a = b + s*c over arrays as large as the packed matrix of dimension n.
void BM_Triad(benchmark::State& state) {
    const std::size_t m = packed(static_cast<std::size_t>(state.range(0)));
    std::vector<double> a(m, 0.0), b = random_vector(m, 1), c = random_vector(m, 2);
    const double s = 1.0000001;
    for (auto _ : state) {
        for (std::size_t i = 0; i < m; ++i) a[i] = b[i] + s * c[i];
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * m * 8);
}

// The one-column loop: the baseline the interleaved kernel is measured by.
void plain_product(const double* D, const double* v, double* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = 0.0;
    std::size_t diag = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const double* c = D + diag - j;
        diag += n - j;
        p[j] += c[j] * v[j];
        for (std::size_t i = j + 1; i < n; ++i) {
            p[i] += c[i] * v[j];
            p[j] += c[i] * v[i];
        }
    }
}

template <bool Fast>
void BM_Product(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<double> D = random_vector(packed(n), 3), v = random_vector(n, 4);
    std::vector<double> p(n);
    for (auto _ : state) {
        if (Fast)
            trelmo::detail::packed_product(D.data(), v.data(), p.data(), n);
        else
            plain_product(D.data(), v.data(), p.data(), n);
        benchmark::DoNotOptimize(p.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * packed(n) * 8);
}

// One applied update: product D*y plus the rank-two pass that reads and
// writes D. s and y are scaled each round so that D stays bounded.
void BM_Update(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<double> D(packed(n), 0.0);
    trelmo::detail::set_identity(D.data(), n);
    const std::vector<double> s = random_vector(n, 5);
    std::vector<double> y(n), work(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = 2.0 * s[i];
    const double ns = trelmo::detail::norm2(s.data(), n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            trelmo::detail::bfgs_update(D.data(), s.data(), y.data(), ns, work.data(), n));
    }
    // product (read D) + update (read and write D)
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * packed(n) * 8);
}

BENCHMARK(BM_Triad)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Product<false>)->Name("BM_ProductPlain")->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Product<true>)->Name("BM_Product")->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Update)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

// Prints the console report and keeps each run's bandwidth for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::map<long, double>> gbps;  // kernel -> n -> GB/s
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.benchmark_name();
            const std::size_t slash = name.rfind('/');
            const auto it = r.counters.find("bytes_per_second");
            if (slash == std::string::npos || it == r.counters.end()) continue;
            gbps[name.substr(0, slash)][std::stol(name.substr(slash + 1))] = it->second.value / 1e9;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto triad = reporter.gbps.find("BM_Triad");
    if (triad == reporter.gbps.end()) return 0;
    std::printf("\n%-16s %6s %9s %14s\n", "kernel", "n", "GB/s", "share of triad");
    for (const auto& [kernel, by_n] : reporter.gbps) {
        for (const auto& [n, g] : by_n) {
            const auto t = triad->second.find(n);
            if (t == triad->second.end()) continue;
            std::printf("%-16s %6ld %9.2f %13.0f%%\n", kernel.c_str(), n, g, 100.0 * g / t->second);
        }
    }
    return 0;
}
