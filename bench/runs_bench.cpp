// Whole runs on extended Rosenbrock (the tests' problem, n = 1000, 2000, from
// the standard start -1.2, 1, -1.2, 1, ...): time per run and per iteration of the core, of the
// same iteration with the update and the next product in separate passes,
// and, when built with TRELMO_BENCH_DLIB, of a dense-matrix BFGS (dlib's
// bfgs_search_strategy under find_min) on the same function in the same
// binary.
//
// Iterations are counted, not estimated: for the core by the plain driver of
// the test suite run on the core's kernels (its result is checked to be the
// core's, bit for bit, before anything is timed), for the dense BFGS by a
// search strategy that counts its calls.
#include <benchmark/benchmark.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "problems.hpp"
#include "reference_driver.hpp"
#include "report.hpp"
#include "test_support.hpp"
#include "trelmo.hpp"

#ifdef TRELMO_BENCH_DLIB
#include <dlib/optimization.h>
#endif

namespace {

// Made once per n: the problem, its start and objective.
const Problem& problem(std::size_t n) {
    static std::map<std::size_t, Problem> problems;
    auto it = problems.find(n);
    if (it == problems.end()) it = problems.emplace(n, extended_rosenbrock(n)).first;
    return it->second;
}

trelmo::Control run_control() {
    trelmo::Control c;
    c.maxeval = 100000;  // let the gradient test end the run
    return c;
}

// The core's kernels under the plain driver: the iteration with the update
// and the next step's product in separate passes.
struct CoreKernels {
    static std::vector<double> product(const std::vector<double>& D, const std::vector<double>& v) {
        std::vector<double> p(v.size());
        trelmo::detail::packed_product(D.data(), v.data(), p.data(), v.size());
        return p;
    }
    static bool update(std::vector<double>& D, const std::vector<double>& s,
                       const std::vector<double>& y, double ns) {
        std::vector<double> work(s.size());
        return trelmo::detail::bfgs_update(D.data(), s.data(), y.data(), ns, work.data(), s.size());
    }
};

struct RunFacts {
    int iterations = 0;
    int evaluations = 0;  // the core: objective calls; dense BFGS: value calls + gradient calls
    double value = 0.0;
    bool identical = true;  // the core only: fused and separate passes agree bit for bit
};
std::map<std::string, std::map<long, RunFacts>> facts;  // method -> n -> facts

// The counted run for dimension n, made once however often the benchmark
// function is entered.
const reference::Run& counted_run(std::size_t n) {
    static std::map<std::size_t, reference::Run> runs;
    auto it = runs.find(n);
    if (it == runs.end())
        it = runs.emplace(n, reference::minimize<CoreKernels>(problem(n).start, problem(n).objective,
                                                              run_control()))
                 .first;
    return it->second;
}

void BM_RunCore(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Problem& p = problem(n);
    const trelmo::Control c = run_control();
    const reference::Run& counted = counted_run(n);
    trelmo::Result r;
    for (auto _ : state) {
        r = trelmo::detail::minimize_impl(p.start, p.objective, c);
        benchmark::DoNotOptimize(r.par.data());
    }
    const trelmo::Result& e = counted.result;
    RunFacts& f = facts["core"][state.range(0)];
    f.iterations = counted.iterations;
    f.evaluations = r.neval;
    f.value = r.value;
    f.identical = same_bits(r.par, e.par) && same_bits(r.inv_hessian_lt, e.inv_hessian_lt) &&
                  r.neval == e.neval && r.convergence == e.convergence &&
                  bits(r.value) == bits(e.value);
    state.counters["iterations"] = counted.iterations;
    state.counters["evaluations"] = r.neval;
    if (!f.identical) state.SkipWithError("fused and separate passes disagree");
}

void BM_RunSeparatePasses(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Problem& p = problem(n);
    reference::Run run;
    for (auto _ : state) {
        run = reference::minimize<CoreKernels>(p.start, p.objective, run_control());
        benchmark::DoNotOptimize(run.result.par.data());
    }
    RunFacts& f = facts["separate passes"][state.range(0)];
    f.iterations = run.iterations;
    f.evaluations = run.result.neval;
    f.value = run.result.value;
    state.counters["iterations"] = run.iterations;
    state.counters["evaluations"] = run.result.neval;
}

#ifdef TRELMO_BENCH_DLIB
typedef dlib::matrix<double, 0, 1> column_vector;

// Forwards to the dense BFGS strategy and counts its directions, one per
// iteration of find_min.
struct CountingBfgs {
    dlib::bfgs_search_strategy inner;
    int* directions;
    double get_wolfe_rho() const { return inner.get_wolfe_rho(); }
    double get_wolfe_sigma() const { return inner.get_wolfe_sigma(); }
    unsigned long get_max_line_search_iterations() const {
        return inner.get_max_line_search_iterations();
    }
    template <class T>
    const column_vector& get_next_direction(const T& x, double f, const T& g) {
        ++*directions;
        return inner.get_next_direction(x, f, g);
    }
};

void BM_RunDenseBfgs(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Problem& p = problem(n);
    const std::vector<double>& start = p.start;
    int directions = 0, values = 0, gradients = 0;
    double value = 0.0;
    // The same objective through dlib's column vectors: value and gradient
    // calls each evaluate both, as the peer would with a combined function.
    std::vector<double> xv(n), gv(n);
    auto evaluate = [&](const column_vector& x) {
        for (std::size_t i = 0; i < n; ++i) xv[i] = x(static_cast<long>(i));
        double fx = 0.0;
        p.objective(xv, gv, fx);
        return fx;
    };
    auto f = [&](const column_vector& x) {
        ++values;
        return evaluate(x);
    };
    auto der = [&](const column_vector& x) {
        ++gradients;
        evaluate(x);
        column_vector g(x.size());
        for (std::size_t i = 0; i < n; ++i) g(static_cast<long>(i)) = gv[i];
        return g;
    };
    for (auto _ : state) {
        directions = values = gradients = 0;
        column_vector x(static_cast<long>(n));
        for (std::size_t i = 0; i < n; ++i) x(static_cast<long>(i)) = start[i];
        value = dlib::find_min(CountingBfgs{dlib::bfgs_search_strategy(), &directions},
                               dlib::objective_delta_stop_strategy(1e-12, 100000), f, der, x,
                               -std::numeric_limits<double>::infinity());
        benchmark::DoNotOptimize(x(0));
    }
    RunFacts& fa = facts["dense BFGS"][state.range(0)];
    fa.iterations = directions;
    fa.evaluations = values + gradients;
    fa.value = value;
    // The same counters as the other methods' (the CSV report wants them in
    // every run): evaluations are value calls plus gradient calls.
    state.counters["iterations"] = directions;
    state.counters["evaluations"] = values + gradients;
}
#endif

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RunCore)->Name("run/core")->Apply(sizes);
BENCHMARK(BM_RunSeparatePasses)->Name("run/separate passes")->Apply(sizes);
#ifdef TRELMO_BENCH_DLIB
BENCHMARK(BM_RunDenseBfgs)->Name("run/dense BFGS")->Apply(sizes);
#endif

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::map<long, double>> ms;  // CPU time of a run, by method and n
    auto keep = [&](const bench_report::Run& r, const std::string& name, long n) {
        ms[name.substr(4)][n] = r.GetAdjustedCPUTime();  // name without "run/"
    };
    return bench_report::run_benchmarks(argc, argv, keep, [&](bench_report::Markdown& md) {
        md.line("### Whole runs on extended Rosenbrock");
        md.blank();
        md.line("| method | n | run (ms) | iterations | evaluations | ms per iteration | final value |");
        md.line("|---|---:|---:|---:|---:|---:|---:|");
        std::map<std::string, std::map<long, double>> per_iteration;
        for (const auto& [method, by_n] : ms) {
            for (const auto& [n, t] : by_n) {
                const RunFacts& f = facts[method][n];
                if (f.iterations == 0) continue;
                per_iteration[method][n] = t / f.iterations;
                md.line("| %s | %ld | %.1f | %d | %d | %.3f | %.2g |", method.c_str(), n, t, f.iterations,
                        f.evaluations, t / f.iterations, f.value);
            }
        }
        md.blank();
        md.line("Evaluations of the dense BFGS are its value calls plus its gradient calls.  ");
        for (const auto& [n, f] : facts["core"])
            md.line("Core at n = %ld: result identical to separate passes, bit for bit: **%s**.  ", n,
                    f.identical ? "yes" : "NO");
        const auto& core = per_iteration["core"];
        for (const char* peer : {"separate passes", "dense BFGS"}) {
            for (const auto& [n, t] : per_iteration[peer]) {
                if (!core.count(n)) continue;
                md.headline("time per iteration at n=%ld, core / %s: %.2f (%.3f ms vs %.3f ms)", n, peer,
                            core.at(n) / t, core.at(n), t);
            }
        }
    });
}
