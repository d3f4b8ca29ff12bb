// Time and memory throughput of the O(n^2) kernels (packed product, BFGS
// update, and the work of one whole iteration) against a STREAM-style triad
// run in the same binary, so that the ratios hold on a shared, noisy machine.
// Each kernel runs in three forms: the plain one-column loops, the previous
// kernels (four scalar columns, update and product in separate passes), and
// the current ones.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "previous_kernels.hpp"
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

// The one-column loops: the baseline of every figure.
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

bool plain_update(double* D, const double* s, const double* y, double ns, double* work,
                  std::size_t n) {
    const double ys = trelmo::detail::dot(y, s, n);
    if (!(ys > (1e-8 * ns) * trelmo::detail::norm2(y, n))) return false;
    plain_product(D, y, work, n);
    const double a = trelmo::detail::dot(y, work, n) / ys;
    const double r = 1.0 / ys;
    const double w = ((a + 1.0) / ys) * 0.5;
    for (std::size_t i = 0; i < n; ++i) work[i] = s[i] * w - work[i] * r;
    std::size_t diag = 0;
    for (std::size_t j = 0; j < n; ++j) {
        double* c = D + diag - j;
        diag += n - j;
        for (std::size_t i = j; i < n; ++i) c[i] = (s[i] * work[j] + work[i] * s[j]) + c[i];
    }
    return true;
}

// separate: the current kernels, with the step's product in a pass of its own.
enum Form { plain, previous_form, separate, current };

void BM_Product(benchmark::State& state, Form form) {
    const std::size_t n = dim(state);
    const std::vector<double> D = random_vector(packed(n), 3), v = random_vector(n, 4);
    std::vector<double> p(n);
    for (auto _ : state) {
        if (form == plain) plain_product(D.data(), v.data(), p.data(), n);
        if (form == previous_form) previous::packed_product(D.data(), v.data(), p.data(), n);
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
        if (form == plain) applied = plain_update(u.D.data(), u.s.data(), u.y.data(), u.ns, u.work.data(), n);
        if (form == previous_form)
            applied = previous::bfgs_update(u.D.data(), u.s.data(), u.y.data(), u.ns, u.work.data(), n);
        if (form == current)
            applied = trelmo::detail::bfgs_update(u.D.data(), u.s.data(), u.y.data(), u.ns,
                                                  u.work.data(), n);
        benchmark::DoNotOptimize(applied);
    }
    // product (read D) + update (read and write D)
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 3 * packed(n) * 8));
}

// The O(n^2) work of one iteration of the driver: the step's product D*g,
// and the update with its product D*y. The plain, previous and separate
// forms make three passes that read D and one that writes it; the current
// form gets D*g from the update's pass, so it reads D twice and writes it
// once. Bytes are those each form actually moves.
void BM_Iteration(benchmark::State& state, Form form) {
    const std::size_t n = dim(state);
    UpdateData u(n);
    for (auto _ : state) {
        if (form == plain) {
            plain_product(u.D.data(), u.g.data(), u.p.data(), n);
            plain_update(u.D.data(), u.s.data(), u.y.data(), u.ns, u.work.data(), n);
        }
        if (form == previous_form) {
            previous::packed_product(u.D.data(), u.g.data(), u.p.data(), n);
            previous::bfgs_update(u.D.data(), u.s.data(), u.y.data(), u.ns, u.work.data(), n);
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
BENCHMARK_CAPTURE(BM_Product, previous, previous_form)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Product, current, current)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Update, plain, plain)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Update, previous, previous_form)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Update, current, current)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Iteration, plain, plain)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Iteration, previous, previous_form)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Iteration, separate, separate)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Iteration, current, current)->Apply(sizes);

struct Figure {
    double gbps = 0, us = 0;
};

// Prints the console report and keeps each benchmark's bandwidth and time,
// the median when repetitions were asked for, for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the report is also kept in a file.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, std::map<long, Figure>> figures;  // kernel -> n -> figure
    std::vector<std::string> order;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (!(r.run_type == Run::RT_Iteration && r.repetitions <= 1) && !median) continue;
            const std::string name = r.run_name.function_name;
            const auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end() || r.run_name.args.empty()) continue;
            if (!figures.count(name)) order.push_back(name);
            Figure& f = figures[name][std::stol(r.run_name.args)];
            f.gbps = it->second.value / 1e9;
            f.us = r.GetAdjustedCPUTime();  // microseconds (the unit set above), as the rates
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& F = reporter.figures;
    if (!F.count("BM_Triad") || !F.count("BM_TriadSameFootprint")) return 0;
    const auto& triad = F.at("BM_Triad");
    const auto& near = F.at("BM_TriadSameFootprint");
    std::printf("\nShares of a triad streaming three arrays each as large as D (\"triad\"), and of\n"
                "one whose three arrays together are as large as D (\"same footprint\").\n");
    std::printf("%-22s %6s %11s %9s %8s %15s\n", "kernel", "n", "time (us)", "GB/s", "triad",
                "same footprint");
    for (const std::string& kernel : reporter.order) {
        for (const auto& [n, f] : F.at(kernel)) {
            if (!triad.count(n) || !near.count(n)) continue;
            std::printf("%-22s %6ld %11.1f %9.2f %7.0f%% %14.0f%%\n", kernel.c_str(), n, f.us,
                        f.gbps, 100.0 * f.gbps / triad.at(n).gbps, 100.0 * f.gbps / near.at(n).gbps);
        }
    }
    // The figures the performance targets are stated in.
    const long n = 2000;
    auto share = [&](const char* kernel) {
        return F.count(kernel) && F.at(kernel).count(n) && triad.count(n)
                   ? 100.0 * F.at(kernel).at(n).gbps / triad.at(n).gbps
                   : 0.0;
    };
    auto time = [&](const char* kernel) {
        return F.count(kernel) && F.at(kernel).count(n) ? F.at(kernel).at(n).us : 0.0;
    };
    std::printf("\nheadline: product at n=2000: %.0f%% of triad bandwidth (%.0f us)\n",
                share("BM_Product/current"), time("BM_Product/current"));
    std::printf("headline: update at n=2000: %.0f%% of triad bandwidth (%.0f us)\n",
                share("BM_Update/current"), time("BM_Update/current"));
    std::printf("headline: iteration kernels at n=2000: %.0f%% of triad bandwidth, %.0f us "
                "(previous kernels %.0f us, plain loops %.0f us)\n",
                share("BM_Iteration/current"), time("BM_Iteration/current"),
                time("BM_Iteration/previous"), time("BM_Iteration/plain"));
    return 0;
}
