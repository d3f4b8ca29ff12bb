// Time and memory throughput of the O(n^2) kernels (packed product, BFGS
// update, and the work of one whole iteration) against a STREAM-style triad
// run in the same binary, so that the ratios hold on a shared, noisy machine.
// Each kernel runs in the forms below; how they compare with an earlier
// revision's kernels is measured by building that revision's copy of this
// program beside this one (make bench BASE=<rev>, bench/compare.sh).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "reference_kernels.hpp"
#include "report.hpp"
#include "trelmo/bfgs_update.hpp"
#include "trelmo/packed_layout.hpp"
#include "trelmo/packed_product.hpp"
#include "trelmo/vector_ops.hpp"

namespace {

using trelmo::detail::lanes::pair;

std::vector<double> random_vector(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> N(0.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = N(rng);
    return v;
}

std::size_t packed(std::size_t n) { return n * (n + 1) / 2; }
std::size_t dim(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

// a = b + s*c over arrays of m doubles, two lanes at a time whatever the
// optimization level, so that it streams as fast as the machine allows.
void triad(benchmark::State& state, std::size_t m) {
    m -= m % 2;
    std::vector<double> a(m, 0.0), b = random_vector(m, 1), c = random_vector(m, 2);
    const pair s = trelmo::detail::lanes::splat(1.0000001);
    for (auto _ : state) {
        for (std::size_t i = 0; i < m; i += 2) {
            const pair r = trelmo::detail::lanes::load(&b[i]) + s * trelmo::detail::lanes::load(&c[i]);
            trelmo::detail::lanes::store(&a[i], r);
        }
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 3 * m * 8));
}

// Three arrays, each as large as the packed matrix of dimension n: from
// main memory once n is large enough that D itself no longer fits a cache.
void BM_Triad(benchmark::State& state) { triad(state, packed(dim(state))); }
// Three arrays that together are as large as the packed matrix: the same
// cache level as the kernels work in.
void BM_TriadSameFootprint(benchmark::State& state) { triad(state, packed(dim(state)) / 3); }

// plain: the tests' one-column loops (reference_kernels.hpp), the oracle
// the kernels match bit for bit and the baseline of every figure; current:
// the core's kernels; separate: the core's kernels with the step's product
// in a pass of its own. The names are those of earlier revisions' copies of
// this program too, so that their figures can be set side by side.
enum Form { plain, separate, current };

void BM_Product(benchmark::State& state, Form form) {
    const std::size_t n = dim(state);
    const std::vector<double> D = random_vector(packed(n), 3), v = random_vector(n, 4);
    std::vector<double> p(n);
    for (auto _ : state) {
        if (form == plain) p = reference::packed_product(D, v);
        if (form == current) trelmo::detail::packed_product(D.data(), v.data(), p.data(), n);
        benchmark::DoNotOptimize(p.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packed(n) * 8));
}

// The state of an update benchmark. y = 2s keeps D bounded however often
// the same update is applied.
struct UpdateData {
    std::vector<double> D, s, y, g, work, p;
    double ns;
    explicit UpdateData(std::size_t n)
        : D(packed(n), 0.0), s(random_vector(n, 5)), y(n), g(random_vector(n, 6)), work(n),
          p(n) {
        trelmo::detail::set_identity(D.data(), n);
        for (std::size_t i = 0; i < n; ++i) y[i] = 2.0 * s[i];
        ns = trelmo::detail::norm2(s.data(), n);
    }
};

// One applied update: product D*y plus the rank-two pass that reads and
// writes D.
void BM_Update(benchmark::State& state, Form form) {
    const std::size_t n = dim(state);
    UpdateData u(n);
    for (auto _ : state) {
        bool applied = false;
        if (form == plain) applied = reference::bfgs_update(u.D, u.s, u.y, u.ns);
        if (form == current)
            applied = trelmo::detail::bfgs_update(u.D.data(), u.s.data(), u.y.data(), u.ns,
                                                  u.work.data(), n);
        benchmark::DoNotOptimize(applied);
    }
    // product (read D) + update (read and write D)
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 3 * packed(n) * 8));
}

// The O(n^2) work of one iteration of the driver: the step's product D*g,
// and the update with its product D*y. The plain and separate forms make
// three passes that read D and one that writes it; the current
// form gets D*g from the update's pass, so it reads D twice and writes it
// once. Bytes are those each form actually moves.
void BM_Iteration(benchmark::State& state, Form form) {
    const std::size_t n = dim(state);
    UpdateData u(n);
    for (auto _ : state) {
        if (form == plain) {
            u.p = reference::packed_product(u.D, u.g);
            reference::bfgs_update(u.D, u.s, u.y, u.ns);
        }
        if (form == separate) {
            trelmo::detail::packed_product(u.D.data(), u.g.data(), u.p.data(), n);
            trelmo::detail::bfgs_update(u.D.data(), u.s.data(), u.y.data(), u.ns, u.work.data(), n);
        }
        if (form == current)
            trelmo::detail::bfgs_update_with_product(u.D.data(), u.s.data(), u.y.data(), u.ns,
                                                     u.work.data(), u.g.data(), u.p.data(), n);
        benchmark::DoNotOptimize(u.p.data());
    }
    const int64_t passes = form == current ? 3 : 4;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * passes * packed(n) * 8));
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {100, 500, 1000, 2000, 4000}) b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Triad)->Apply(sizes);
BENCHMARK(BM_TriadSameFootprint)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Product, plain, plain)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Product, current, current)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Update, plain, plain)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Update, current, current)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Iteration, plain, plain)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Iteration, separate, separate)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Iteration, current, current)->Apply(sizes);

// What the tables show of a kernel at one n: bandwidth and time per call.
struct Figure {
    double gbps = 0, us = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::map<long, Figure>> F;  // kernel -> n -> figure
    std::vector<std::string> order;                   // kernels in the order they ran
    auto keep = [&](const bench_report::Run& r, const std::string& name, long n) {
        const auto it = r.counters.find("bytes_per_second");
        if (it == r.counters.end()) return;
        if (!F.count(name)) order.push_back(name);
        Figure& f = F[name][n];
        f.gbps = it->second.value / 1e9;
        f.us = r.GetAdjustedCPUTime();  // microseconds (the unit set above), as the rates
    };
    return bench_report::run_benchmarks(argc, argv, keep, [&](bench_report::Markdown& md) {
        // Empty when a filter left a triad out: its shares are then not shown.
        const std::map<long, Figure> none;
        const auto& triad = F.count("BM_Triad") ? F.at("BM_Triad") : none;
        const auto& near = F.count("BM_TriadSameFootprint") ? F.at("BM_TriadSameFootprint") : none;
        auto percent = [](const Figure& f, const std::map<long, Figure>& base, long n) {
            return base.count(n) ? std::to_string(std::lround(100.0 * f.gbps / base.at(n).gbps)) + "%"
                                 : std::string("-");
        };
        md.line("### Kernels against a triad");
        md.blank();
        md.line("Time per call, bandwidth, and share of the bandwidth of a triad streaming three "
                "arrays each as large as D (\"triad\") and of one whose three arrays together are "
                "as large as D (\"same footprint\").");
        md.blank();
        md.line("| kernel | form | n | time (us) | GB/s | share of triad | share of same footprint |");
        md.line("|---|---|---:|---:|---:|---:|---:|");
        for (const std::string& kernel : order) {
            const std::size_t slash = kernel.find('/');
            const std::string family = kernel.substr(3, slash == std::string::npos ? std::string::npos : slash - 3);
            const std::string form = slash == std::string::npos ? "" : kernel.substr(slash + 1);
            for (const auto& [n, f] : F.at(kernel))
                md.line("| %s | %s | %ld | %.1f | %.2f | %s | %s |", family.c_str(), form.c_str(), n, f.us,
                        f.gbps, percent(f, triad, n).c_str(), percent(f, near, n).c_str());
        }
        // The size the performance targets are stated at.
        const long n = 2000;
        auto share = [&](const char* kernel) {
            return F.count(kernel) && F.at(kernel).count(n) && triad.count(n)
                       ? 100.0 * F.at(kernel).at(n).gbps / triad.at(n).gbps
                       : 0.0;
        };
        auto time = [&](const char* kernel) {
            return F.count(kernel) && F.at(kernel).count(n) ? F.at(kernel).at(n).us : 0.0;
        };
        if (triad.count(n) && time("BM_Product/current") > 0)
            md.headline("product at n=2000: %.0f%% of triad bandwidth (%.0f us)",
                        share("BM_Product/current"), time("BM_Product/current"));
        if (triad.count(n) && time("BM_Update/current") > 0)
            md.headline("update at n=2000: %.0f%% of triad bandwidth (%.0f us)",
                        share("BM_Update/current"), time("BM_Update/current"));
        if (triad.count(n) && time("BM_Iteration/current") > 0)
            md.headline("iteration kernels at n=2000: %.0f%% of triad bandwidth, %.0f us "
                        "(separate passes %.0f us, plain loops %.0f us)",
                        share("BM_Iteration/current"), time("BM_Iteration/current"),
                        time("BM_Iteration/separate"), time("BM_Iteration/plain"));
    });
}
