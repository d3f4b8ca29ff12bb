// Large compiled problems: the core's limited-memory form (trelmo::minimize
// with Control::memory = m) beside dlib's limited-memory BFGS (find_min with
// lbfgs_search_strategy(m), stopping when an iteration lowers the value by
// less than 1e-12), on extended Rosenbrock and extended Powell at n = 10^4,
// 10^5 and 10^6 (or the n given as arguments, multiples of 4). For each run:
// calls of value and gradient, seconds, the final value and the largest
// gradient component, and the peak memory the run added, as a multiple of n
// doubles (8n bytes).
//
// Peak memory is the rise of the high-water mark VmHWM of /proc/self/status
// over the run, so each run is made in a process of its own (this program
// started again with --one); the starting point is made before the first
// reading, so what is left is what the method holds. The core's limited form
// holds the m pairs (2m vectors of n) and seven vectors; the figure to show
// is at most 2m + 10 vectors.
//
// Usage: trelmo_bench_large [--markdown=FILE] [--memory=M] [N ...]
#include <dlib/optimization.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "extended_problems.hpp"
#include "report.hpp"
#include "trelmo.hpp"

namespace {

// The objectives (extended_problems.hpp) allocate nothing, so the memory a
// run adds is the method's.
using Evaluate = double (*)(const double*, double*, std::size_t);

struct Outcome {
    long calls = 0;  // value calls + gradient calls
    double seconds = 0.0, value = 0.0, maxgrad = 0.0;
    long before_kib = 0, after_kib = 0;
};

double max_abs_gradient(Evaluate evaluate, const std::vector<double>& x) {
    std::vector<double> g(x.size());
    evaluate(x.data(), g.data(), x.size());
    double m = 0.0;
    for (double v : g) m = std::fmax(m, std::fabs(v));
    return m;
}

Outcome run_trelmo(Evaluate evaluate, std::vector<double> x, int m) {
    Outcome o;
    const std::size_t n = x.size();
    long evaluations = 0;
    auto objective = [&](const std::vector<double>& p, std::vector<double>& g, double& f) {
        ++evaluations;
        f = evaluate(p.data(), g.data(), n);
    };
    trelmo::Control c;
    c.memory = m;
    c.maxeval = 100000;  // let the gradient test end the run
    o.before_kib = bench_report::high_water_kib();
    const auto t0 = std::chrono::steady_clock::now();
    trelmo::Result r = trelmo::minimize(std::move(x), objective, std::move(c));
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    o.after_kib = bench_report::high_water_kib();
    o.calls = 2 * evaluations;  // each evaluation is one value and one gradient
    o.value = r.value;
    o.maxgrad = max_abs_gradient(evaluate, r.par);
    return o;
}

using column_vector = dlib::matrix<double, 0, 1>;

Outcome run_dlib(Evaluate evaluate, const std::vector<double>& start, int m) {
    Outcome o;
    const long n = static_cast<long>(start.size());
    column_vector x(n);
    for (long i = 0; i < n; ++i) x(i) = start[static_cast<std::size_t>(i)];
    // The value alone still needs a gradient buffer: one of n, made here
    // before the first reading, like the start.
    std::vector<double> scratch(start.size());
    long calls = 0;
    auto f = [&](const column_vector& p) {
        ++calls;
        return evaluate(&p(0), scratch.data(), scratch.size());
    };
    auto der = [&](const column_vector& p) {
        ++calls;
        column_vector g(n);
        evaluate(&p(0), &g(0), scratch.size());
        return g;
    };
    o.before_kib = bench_report::high_water_kib();
    const auto t0 = std::chrono::steady_clock::now();
    o.value = dlib::find_min(dlib::lbfgs_search_strategy(static_cast<unsigned long>(m)),
                             dlib::objective_delta_stop_strategy(1e-12, 100000), f, der, x,
                             -std::numeric_limits<double>::infinity());
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    o.after_kib = bench_report::high_water_kib();
    o.calls = calls;
    std::vector<double> par(start.size());
    for (long i = 0; i < n; ++i) par[static_cast<std::size_t>(i)] = x(i);
    o.maxgrad = max_abs_gradient(evaluate, par);
    return o;
}

std::vector<double> start_point(const std::string& problem, std::size_t n) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (problem == "rosenbrock")
            x[i] = i % 2 == 0 ? -1.2 : 1.0;
        else
            x[i] = (i % 4 == 0) ? 3.0 : (i % 4 == 1) ? -1.0 : (i % 4 == 2) ? 0.0 : 1.0;
    }
    return x;
}

// --one METHOD PROBLEM N M: one run, one line of figures on stdout.
int one(const char* method, const std::string& problem, std::size_t n, int m) {
    const Evaluate evaluate =
        problem == "rosenbrock" ? bench_problems::ext_rosenbrock : bench_problems::ext_powell;
    std::vector<double> x = start_point(problem, n);
    const Outcome o = std::strcmp(method, "trelmo") == 0 ? run_trelmo(evaluate, std::move(x), m)
                                                         : run_dlib(evaluate, x, m);
    if (o.before_kib < 0 || o.after_kib < 0) return 1;
    std::printf("%ld %.6f %.17g %.17g %ld %ld\n", o.calls, o.seconds, o.value, o.maxgrad,
                o.before_kib, o.after_kib);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--one") == 0)
        return one(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10), std::atoi(argv[5]));

    const std::string markdown = bench_report::take_markdown_path(argc, argv);
    int m = 5;
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--memory=", 9) == 0)
            m = std::atoi(argv[i] + 9);
        else
            sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    }
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    for (std::size_t n : sizes)
        if (n < 4 || n % 4 != 0) {
            std::fprintf(stderr, "n must be a positive multiple of 4\n");
            return 2;
        }
    if (m < 1) {
        std::fprintf(stderr, "--memory must be at least 1\n");
        return 2;
    }

    // This program's path, for the runs in their own processes.
    char path[4096];
    const ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    if (len <= 0) {
        std::fprintf(stderr, "cannot read /proc/self/exe\n");
        return 1;
    }
    path[len] = '\0';
    const std::string self = path;

    bench_report::Markdown md;
    md.line("### Large compiled problems, limited memory (m = %d)", m);
    md.blank();
    md.line("Each run in a process of its own. Calls: value calls + gradient calls (the core makes "
            "one of each per evaluation). Peak: the rise of VmHWM over the run, in units of n "
            "doubles (8n bytes); the core's bound to show is 2m + 10 = %d.", 2 * m + 10);
    md.blank();
    md.line("| problem | n | method | calls | seconds | final value | max abs gradient | peak added (MiB) | peak / 8n |");
    md.line("|---|---:|---|---:|---:|---:|---:|---:|---:|");
    double worst_trelmo = 0.0, worst_dlib = 0.0;
    double trelmo_seconds = 0.0, dlib_seconds = 0.0;
    bool failed = false;
    for (std::size_t n : sizes) {
        for (const char* problem : {"rosenbrock", "powell"}) {
            for (const char* method : {"trelmo", "dlib"}) {
                char command[1024];
                std::snprintf(command, sizeof command, "'%s' --one %s %s %zu %d", self.c_str(),
                              method, problem, n, m);
                std::FILE* p = popen(command, "r");
                Outcome o;
                const int got = p ? std::fscanf(p, "%ld %lf %lf %lf %ld %ld", &o.calls, &o.seconds,
                                                &o.value, &o.maxgrad, &o.before_kib, &o.after_kib)
                                  : 0;
                const int status = p ? pclose(p) : -1;
                if (got != 6 || status != 0) {
                    std::fprintf(stderr, "run %s %s %zu failed\n", method, problem, n);
                    failed = true;
                    continue;
                }
                const double added = static_cast<double>(o.after_kib - o.before_kib) * 1024.0;
                const double multiple = added / (8.0 * static_cast<double>(n));
                const bool core = std::strcmp(method, "trelmo") == 0;
                double& worst = core ? worst_trelmo : worst_dlib;
                if (multiple > worst) worst = multiple;
                (core ? trelmo_seconds : dlib_seconds) += o.seconds;
                md.line("| extended %s | %zu | %s | %ld | %.3f | %.3g | %.2g | %.1f | %.2f |",
                        problem[0] == 'r' ? "Rosenbrock" : "Powell", n,
                        core ? "trelmo::minimize, memory = m" : "dlib find_min, lbfgs(m)", o.calls,
                        o.seconds, o.value, o.maxgrad, added / 1048576.0, multiple);
                std::fflush(stdout);
            }
        }
    }
    md.headline("large compiled runs (m = %d): trelmo peak at most %.2f x 8n bytes (target <= %d, %s), "
                "dlib lbfgs %.2f x; total %.2f s vs dlib's %.2f s",
                m, worst_trelmo, 2 * m + 10, worst_trelmo <= 2 * m + 10 ? "met" : "missed",
                worst_dlib, trelmo_seconds, dlib_seconds);
    return md.emit(markdown) && !failed ? 0 : 1;
}
