// The positive-definiteness check of a given inverse Hessian: the blocked
// factorization the core uses against the one-column loop it replaced, on
// the same matrices, in the same binary. Both give the same factor to the
// bit (the test suite checks it); the benchmark checks the verdict again.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "reference_kernels.hpp"
#include "report.hpp"
#include "trelmo/positive_definite.hpp"

namespace {

// A diagonally dominant packed matrix: positive definite, every pivot used.
std::vector<double> dominant(std::size_t n) {
    std::vector<double> D(n * (n + 1) / 2);
    std::size_t pos = 0;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j; i < n; ++i)
            D[pos++] = i == j ? 2.0 * static_cast<double>(n) : 1.0 / (1.0 + static_cast<double>(i + j));
    return D;
}

void BM_Check(benchmark::State& state, bool blocked) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<double> D = dominant(n);
    for (auto _ : state) {
        std::vector<double> L = D;
        const bool ok = blocked ? trelmo::detail::cholesky_in_place(L, n)
                                : reference::cholesky_in_place(L, n);
        if (!ok) state.SkipWithError("verdict changed");
        benchmark::DoNotOptimize(L.data());
    }
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {500, 1000, 2000, 5000}) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK_CAPTURE(BM_Check, plain, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Check, blocked, true)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
    // Seconds per run, by form (blocked or not) and n.
    std::map<std::pair<bool, std::size_t>, double> seconds;
    auto keep = [&](const bench_report::Run& r, const std::string& name, long n) {
        const bool blocked = name.find("blocked") != std::string::npos;
        seconds[{blocked, static_cast<std::size_t>(n)}] = r.GetAdjustedRealTime() / 1e3;
    };
    return bench_report::run_benchmarks(argc, argv, keep, [&](bench_report::Markdown& md) {
        md.line("### The positive-definiteness check");
        md.blank();
        md.line("| n | one column at a time (s) | panels of 32 columns (s) | ratio |");
        md.line("|---:|---:|---:|---:|");
        std::map<std::size_t, bool> sizes;
        for (const auto& [key, t] : seconds) sizes[key.second] = true;
        for (const auto& [n, _] : sizes) {
            const double plain = seconds[{false, n}], blocked = seconds[{true, n}];
            if (plain > 0 && blocked > 0)
                md.line("| %zu | %.3g | %.3g | %.1f |", n, plain, blocked, plain / blocked);
        }
        for (std::size_t n : {2000, 5000}) {
            const double plain = seconds[{false, n}], blocked = seconds[{true, n}];
            if (plain > 0 && blocked > 0)
                md.headline("positive-definiteness check at n = %zu: %.2f s blocked, %.2f s one column at a time (%.1fx)",
                            n, blocked, plain, plain / blocked);
        }
    });
}
