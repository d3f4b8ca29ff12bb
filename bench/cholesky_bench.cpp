// The positive-definiteness check of a given inverse Hessian: the blocked
// factorization the core uses against the one-column loop it replaced, on
// the same matrices, in the same binary. Both give the same factor to the
// bit (the test suite checks it); the benchmark checks the verdict again.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

#include "reference_kernels.hpp"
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

std::map<std::pair<bool, std::size_t>, double> seconds;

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

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate ? r.aggregate_name == "median" : true) {
                const std::string name = r.benchmark_name();
                const bool blocked = name.find("blocked") != std::string::npos;
                // BM_Check/<form>/<n>/iterations:1
                const std::size_t a = name.find('/', name.find('/') + 1) + 1;
                const std::size_t n = std::stoul(name.substr(a, name.find('/', a) - a));
                seconds[{blocked, n}] = r.GetAdjustedRealTime() / 1e3;
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (std::size_t n : {2000, 5000}) {
        const double plain = seconds[{false, n}], blocked = seconds[{true, n}];
        if (plain > 0 && blocked > 0)
            std::printf("headline: positive-definiteness check at n = %zu: %.2f s blocked, %.2f s one column at a time (%.1fx)\n",
                        n, blocked, plain, plain / blocked);
    }
    return 0;
}
