// A fixed set of runs of the optimizer core whose printed results must be
// the same bytes on every compiler, flag set and target we build for. This
// translation unit holds the core's arithmetic (the templated worker is
// instantiated here, under the variant's flags); the objectives and the
// analysis of the runs live in probe.cpp, which is always compiled without
// contraction.
//
// Output, one block per run: "run NN name", then one line per result field
// (par, value, neval, maxgradient, laststep, convergence, inv_hessian_lt,
// and pairs_s, pairs_y when the run kept pairs), doubles as exact
// hexadecimal (%a), then "trace" (evaluation count and a
// digest of every evaluated point) and "branches" (what the run did, read
// from its trace). At the end, "coverage" lines count the branches over all
// runs; the program exits with status 1 if a branch it is meant to reach was
// not reached, or if a trace cannot be explained.
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "probe.hpp"
#include "trelmo.hpp"

namespace {

using crossarch::ObjectiveFn;

struct Run {
    const char* name;
    ObjectiveFn fn;
    std::vector<double> x0;
    trelmo::Control control;
    bool via_library;  // trelmo::minimize (std::function) instead of the template
};

trelmo::Control settings(double grtol, double xtol, double stepmax, std::int32_t maxeval,
                         std::vector<double> inv_hessian_lt = {}) {
    trelmo::Control c;
    c.grtol = grtol;
    c.xtol = xtol;
    c.stepmax = stepmax;
    c.maxeval = maxeval;
    c.inv_hessian_lt = std::move(inv_hessian_lt);
    return c;
}

std::vector<Run> runs() {
    const trelmo::Control defaults;
    std::vector<double> ext_rosenbrock_start;
    for (int i = 0; i < 5; ++i) {
        ext_rosenbrock_start.push_back(-1.2);
        ext_rosenbrock_start.push_back(1.0);
    }
    return {
        // The classic start, default settings, through the library entry.
        {"rosenbrock", crossarch::rosenbrock, {-1.2, 1.0}, defaults, true},
        // The minimizer itself: gradient exactly zero, stop before any step.
        {"rosenbrock-at-minimum", crossarch::rosenbrock, {1.0, 1.0}, defaults, false},
        // n = 10 exercises one eight-column block of the packed product
        // (its columns taken in two-lane pairs) and the two columns of its
        // tail; the evaluation limit ends the run.
        {"extended-rosenbrock-10", crossarch::rosenbrock, ext_rosenbrock_start,
         settings(1e-6, 1e-12, 1.0, 60), false},
        // No gradient tolerance to speak of: the run ends when the proposed
        // quasi-Newton step falls below the step threshold.
        {"wood", crossarch::wood, {-3.0, -1.0, -3.0, -1.0}, settings(1e-300, 1e-12, 1.0, 2000),
         false},
        // Tolerances that cannot be met: the run goes on until no trial of a
        // search decreases the value in the rounding noise at the minimizer.
        {"wood-noise-floor", crossarch::wood, {-3.0, -1.0, -3.0, -1.0},
         settings(1e-300, 1e-300, 1.0, 2000), false},
        // Singular Hessian at the minimizer: the updates drive D to entries
        // near 1e15 and the step finally stops being a descent direction.
        {"powell-singular", crossarch::powell_singular, {3.0, -1.0, 0.0, 1.0},
         settings(1e-300, 1e-9, 1.0, 2000), false},
        {"beale", crossarch::beale, {1.0, 1.0}, settings(1e-9, 1e-12, 0.5, 500), true},
        // Ends in the local minimum near (11.41, -0.897); the last search
        // interpolates, and the step it takes is already below the threshold.
        {"freudenstein-roth", crossarch::freudenstein_roth, {0.5, -2.0},
         settings(1e-300, 1e-9, 4.0, 500), false},
        // One variable: from 0 the trial at 1 overshoots to 1 and the vertex
        // of the interpolating parabola is the minimizer 1/4.
        {"quarter-parabola", crossarch::quarter_parabola, {0.0}, defaults, false},
        // A linear function: the slope never flattens, so every search
        // extrapolates, the gradient never changes (every update is skipped)
        // and only the evaluation limit stops the run.
        {"tilted-plane", crossarch::tilted_plane, {0.0, 0.0, 0.0}, settings(1e-6, 1e-12, 0.5, 15),
         false},
        // Defined for positive x only: the first trial, 8 long, lands in the
        // NaN region and the search bisects back out of it.
        {"barrier-nan-region", crossarch::barrier, {3.0, 2.0}, settings(1e-10, 1e-12, 8.0, 500),
         false},
        // Badly scaled quadratic started from its Jacobi preconditioner.
        {"spread-quadratic-jacobi", crossarch::spread_quadratic, std::vector<double>(7, 0.0),
         settings(1e-6, 1e-12, 10.0, 500, crossarch::spread_quadratic_jacobi(7)), false},
        // Gradient (1e-320, -1e-320) and D = 1e300 I: the step -D g has length
        // about 1.4e-20, well above the step threshold 1e-24 at x = 0, but its
        // slope g.h = -2e-340 underflows to zero, so h is not a descent
        // direction in floating point.
        {"faint-plane", crossarch::faint_plane, {0.0, 0.0},
         settings(1e-321, 1e-12, 1.0, 500, {1e300, 0.0, 1e300}), false},
    };
}

void print_double(double v) {
    // NaN sign and payload are not specified by IEEE 754 and differ between
    // targets; every NaN prints the same.
    if (std::isnan(v))
        std::printf("nan");
    else
        std::printf("%a", v);
}

void print_vector(const char* field, const std::vector<double>& v) {
    std::printf("%s", field);
    for (double x : v) {
        std::printf(" ");
        print_double(x);
    }
    std::printf("\n");
}

void print_result(int number, const char* name, const trelmo::Result& r) {
    std::printf("run %02d %s\n", number, name);
    print_vector("par", r.par);
    std::printf("value ");
    print_double(r.value);
    std::printf("\nneval %d\nmaxgradient ", static_cast<int>(r.neval));
    print_double(r.maxgradient);
    std::printf("\nlaststep ");
    print_double(r.laststep);
    std::printf("\nconvergence %d\n", static_cast<int>(r.convergence));
    print_vector("inv_hessian_lt", r.inv_hessian_lt);
    if (!r.pairs_s.empty()) {
        print_vector("pairs_s", r.pairs_s);
        print_vector("pairs_y", r.pairs_y);
    }
}

// Runs with restarts from the identity: every restart is another call of
// the same worker, so the whole chain must give the same bytes too. One
// overshoots into a region where the value is not a number and restarts
// with ever shorter radii; the other stops at an uphill direction.
struct RestartedRun {
    const char* name;
    ObjectiveFn fn;
    std::vector<double> x0;
    trelmo::Control control;
    // Limited form only: when > 0, a second call continues from the first
    // one's point and pairs with this memory and gradient tolerance.
    std::int32_t continue_memory = 0;
    double continue_grtol = 0.0;
    // Trials are valued first (Control::value).
    bool values_alone = false;
    // The gradient is off by this much, with a sign that flips at every
    // evaluation, until the run asks for a sharper one.
    double gradient_noise = 0.0;
};

// The probe keeps references to the first run's buffers, which a chain of
// runs outlives; these runs are digested by a plain wrapper instead: every
// evaluated point and value, FNV-1a over their bits.
struct DigestingObjective {
    ObjectiveFn fn;
    std::uint64_t* digest;
    int* calls;
    void mix(double v) const {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        for (int k = 0; k < 8; ++k) {
            *digest ^= (b >> (8 * k)) & 0xffu;
            *digest *= 0x100000001b3ull;
        }
    }
    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) const {
        fn(x.data(), g.data(), f, x.size());
        if (noise != nullptr && *noise != 0.0)
            for (std::size_t i = 0; i < g.size(); ++i)
                g[i] = g[i] + ((*calls + static_cast<int>(i)) % 2 == 0 ? *noise : -*noise);
        for (double xi : x) mix(xi);
        mix(std::isnan(f) ? 0.0 : f);
        ++*calls;
    }
    const double* noise = nullptr;
};

trelmo::Control bounded(trelmo::Control c, std::vector<double> lower, std::vector<double> upper) {
    c.lower = std::move(lower);
    c.upper = std::move(upper);
    return c;
}

trelmo::Control limited(trelmo::Control c, std::int32_t memory) {
    c.memory = memory;
    return c;
}

trelmo::Control targeted(trelmo::Control c, double level, bool absolute) {
    c.value_target = level;
    c.value_target_absolute = absolute;
    return c;
}

trelmo::Control relative(trelmo::Control c, double grtol_rel, double ftol_rel) {
    c.grtol_rel = grtol_rel;
    c.ftol_rel = ftol_rel;
    return c;
}

std::vector<RestartedRun> restarted_runs() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> ext_rosenbrock_start;
    for (int i = 0; i < 5; ++i) {
        ext_rosenbrock_start.push_back(-1.2);
        ext_rosenbrock_start.push_back(1.0);
    }
    return {
        // Limits: the projected iteration, its held coordinates and its path
        // through the box; one limit per side, a fixed coordinate, and a box
        // the first step of length 8 leaves at once.
        {"rosenbrock-upper-limit", crossarch::rosenbrock, {-1.2, 1.0},
         bounded(settings(1e-9, 1e-12, 1.0, 500), {-inf, -inf}, {0.5, inf})},
        {"wood-box-fixed", crossarch::wood, {-3.0, -1.0, -3.0, -1.0},
         bounded(settings(1e-9, 1e-12, 1.0, 2000), {-2.0, 0.5, -inf, -2.0}, {0.9, 0.5, 0.8, inf})},
        {"spread-quadratic-box", crossarch::spread_quadratic, std::vector<double>(7, 0.0),
         bounded(settings(1e-9, 1e-12, 8.0, 500), std::vector<double>(7, -0.25),
                 std::vector<double>(7, 0.1))},
        {"barrier-overshoot-restarts", crossarch::barrier, {3.0, 2.0},
         settings(1e-10, 1e-12, 1000.0, 500)},
        {"powell-singular-restarts", crossarch::powell_singular, {3.0, -1.0, 0.0, 1.0},
         settings(1e-300, 1e-9, 1.0, 2000)},
        // The limited form: the two-loop recursion, its four-sum dot products
        // (n = 10 leaves a tail of two, n = 7 one of three and an odd
        // element in the two-lane updates), a ring of pairs that wraps round,
        // the limits, restarts without pairs, and a run continued from the
        // pairs of another with fewer slots than pairs.
        {"extended-rosenbrock-10-limited-3", crossarch::rosenbrock, ext_rosenbrock_start,
         limited(settings(1e-9, 1e-12, 1.0, 500), 3)},
        {"spread-quadratic-limited-4", crossarch::spread_quadratic, std::vector<double>(7, 1.0),
         limited(settings(1e-9, 1e-12, 1.0, 500), 4)},
        {"wood-box-fixed-limited-2", crossarch::wood, {-3.0, -1.0, -3.0, -1.0},
         limited(bounded(settings(1e-9, 1e-12, 1.0, 2000), {-2.0, 0.5, -inf, -2.0},
                         {0.9, 0.5, 0.8, inf}),
                 2)},
        {"spread-quadratic-box-limited-5", crossarch::spread_quadratic, std::vector<double>(7, 0.0),
         limited(bounded(settings(1e-9, 1e-12, 8.0, 500), std::vector<double>(7, -0.25),
                         std::vector<double>(7, 0.1)),
                 5)},
        {"barrier-overshoot-restarts-limited-5", crossarch::barrier, {3.0, 2.0},
         limited(settings(1e-10, 1e-12, 1000.0, 500), 5)},
        {"wood-limited-5-continued-3", crossarch::wood, {-3.0, -1.0, -3.0, -1.0},
         limited(settings(1e-3, 1e-12, 1.0, 2000), 5), 3, 1e-10},
        // The stop tests that scale with the problem: the relative gradient's
        // sum, and the model's predicted decrease after a step it foresaw.
        {"wood-relative-gradient", crossarch::wood, {-3.0, -1.0, -3.0, -1.0},
         relative(settings(1e-300, 1e-12, 1.0, 2000), 1e-5, 0.0)},
        {"spread-quadratic-relative-function-limited-4", crossarch::spread_quadratic,
         std::vector<double>(7, 1.0),
         limited(relative(settings(1e-300, 1e-12, 1.0, 500), 0.0, 1e-10), 4)},
        // Values first: the line searches and the poll of a start at the
        // minimum; a gradient off by an error that flips sign, sharpened
        // where a search fails.
        {"wood-values-first", crossarch::wood, {-3.0, -1.0, -3.0, -1.0},
         settings(1e-9, 1e-12, 1.0, 2000), 0, 0.0, true},
        {"wood-at-minimum-poll-values", crossarch::wood, {1.0, 1.0, 1.0, 1.0},
         settings(1e-9, 1e-12, 1.0, 500), 0, 0.0, true},
        {"spread-quadratic-noisy-gradient-sharpened", crossarch::spread_quadratic,
         std::vector<double>(7, 1.0), settings(1e-12, 1e-12, 1.0, 500), 0, 0.0, false, 1e-4},
        // A value target: reached at a trial valued alone, and, by |value|,
        // at a trial evaluated in full in a box in the limited form.
        {"wood-value-target-values-first", crossarch::wood, {-3.0, -1.0, -3.0, -1.0},
         targeted(settings(1e-9, 1e-12, 1.0, 2000), 1.0, false), 0, 0.0, true},
        {"wood-box-value-target-absolute-limited-3", crossarch::wood, {-3.0, -1.0, -3.0, -1.0},
         limited(targeted(bounded(settings(1e-9, 1e-12, 1.0, 2000), {-2.0, -2.0, -2.0, -2.0},
                                  {2.0, 2.0, 2.0, 2.0}),
                          5.0, true),
                 3)},
    };
}

}  // namespace

int main() {
    std::map<std::string, int> coverage;
    const char* required[] = {
        "stop: small gradient at the start",
        "stop: small gradient after an iteration",
        "stop: small step proposed",
        "stop: small step taken",
        "stop: evaluation limit",
        "stop: not a descent direction",
        "stop: line search failed",
        "search: extrapolation",
        "search: quadratic interpolation",
        "search: bisection",
        "update: applied",
        "update: skipped",
        "given inverse Hessian: iterations",
        "nan value: run went on",
        "restarts: made",
        "limited memory: pairs kept",
        "limited memory: restarts made",
        "limited memory: continued from pairs",
        "relative tests: gradient",
        "relative tests: function",
        "values first",
        "gradient: sharpened",
        "stop: value target",
    };
    for (const char* r : required) coverage[r] = 0;
    bool explained = true;

    int number = 0;
    for (const Run& run : runs()) {
        ++number;
        crossarch::Trace trace;
        const crossarch::Probe probe{run.fn, &trace};
        trelmo::Result r;
        if (run.via_library)
            r = trelmo::minimize(run.x0, trelmo::Objective(probe), run.control);
        else
            r = trelmo::minimize(run.x0, probe, run.control);

        print_result(number, run.name, r);
        std::printf("trace %zu %016llx\n", trace.calls.size(),
                    static_cast<unsigned long long>(crossarch::trace_digest(trace)));

        try {
            const crossarch::RunFacts f = crossarch::analyse(
                trace, {run.control.grtol, run.control.xtol, run.control.maxeval}, r.par, r.neval,
                r.laststep, r.convergence);
            std::printf(
                "branches iterations=%d at_one=%d extrapolated=%d kept=%d quadratic=%d "
                "safeguarded=%d bisected=%d unmeasured=%d five_trials=%d applied=%d skipped=%d "
                "nan_values=%d stop=\"%s\"\n",
                f.iterations, f.accepted_at_one, f.extrapolations, f.extrapolation_kept,
                f.quadratic, f.safeguarded, f.bisections, f.unclassified, f.five_trial_searches,
                f.updates_applied, f.updates_skipped, f.nan_values, f.stop.c_str());
            coverage["stop: " + f.stop] += 1;
            coverage["search: extrapolation"] += f.extrapolations;
            coverage["search: quadratic interpolation"] += f.quadratic;
            coverage["search: bisection"] += f.bisections;
            coverage["update: applied"] += f.updates_applied;
            coverage["update: skipped"] += f.updates_skipped;
            if (!run.control.inv_hessian_lt.empty() && f.iterations > 0)
                coverage["given inverse Hessian: iterations"] += f.iterations;
            if (f.progress_after_nan) coverage["nan value: run went on"] += 1;
        } catch (const std::exception& e) {
            std::printf("branches error: %s\n", e.what());
            explained = false;
        }
    }

    for (const RestartedRun& run : restarted_runs()) {
        ++number;
        std::uint64_t digest = 0xcbf29ce484222325ull;
        int calls = 0;
        double noise = run.gradient_noise;
        int values = 0;
        const DigestingObjective objective{run.fn, &digest, &calls, &noise};
        trelmo::RestartControl rc;
        trelmo::Control control = run.control;
        if (run.values_alone) {
            control.value = [&run, &objective, &values](const std::vector<double>& x) {
                std::vector<double> g(x.size());
                double f = 0.0;
                run.fn(x.data(), g.data(), f, x.size());
                for (double xi : x) objective.mix(xi);
                objective.mix(std::isnan(f) ? 0.0 : f);
                ++values;
                return f;
            };
        }
        if (run.gradient_noise != 0.0) {
            rc.sharpen_gradient = [&noise](const std::vector<double>&) {
                noise = 0.0;
                return true;
            };
        }
        const trelmo::RestartedResult rr =
            trelmo::minimize_with_restarts(run.x0, objective, control, rc);
        print_result(number, run.name, rr.result);
        std::printf("trace %d %016llx\n", calls, static_cast<unsigned long long>(digest));
        std::printf("restarts %d converged %d finite %d evaluation_limit %d polled %d values %d "
                    "sharpened %d\n",
                    static_cast<int>(rr.restarts), rr.converged ? 1 : 0, rr.finite ? 1 : 0,
                    rr.evaluation_limit ? 1 : 0, static_cast<int>(rr.polled), values,
                    rr.sharpened ? 1 : 0);
        coverage["restarts: made"] += rr.restarts;
        coverage["values first"] += values;
        if (rr.sharpened) coverage["gradient: sharpened"] += 1;
        if (rr.result.convergence == trelmo::stop_value_target)
            coverage["stop: value target"] += 1;
        if (rr.result.convergence == trelmo::stop_relative_gradient)
            coverage["relative tests: gradient"] += 1;
        if (rr.result.convergence == trelmo::stop_relative_function)
            coverage["relative tests: function"] += 1;
        if (run.control.memory > 0) {
            coverage["limited memory: pairs kept"] +=
                static_cast<int>(rr.result.pairs_s.size() / run.x0.size());
            if (rr.restarts > 0) coverage["limited memory: restarts made"] += rr.restarts;
        }
        if (run.continue_memory > 0) {
            trelmo::Control next = run.control;
            next.memory = run.continue_memory;
            next.grtol = run.continue_grtol;
            next.pairs_s = rr.result.pairs_s;
            next.pairs_y = rr.result.pairs_y;
            const trelmo::Result c = trelmo::minimize(
                rr.result.par, DigestingObjective{run.fn, &digest, &calls}, next);
            print_result(++number, (std::string(run.name) + " (continued)").c_str(), c);
            std::printf("trace %d %016llx\n", calls, static_cast<unsigned long long>(digest));
            if (c.neval > 1) coverage["limited memory: continued from pairs"] += 1;
        }
    }

    bool complete = true;
    for (const auto& [what, count] : coverage) {
        std::printf("coverage %s: %d\n", what.c_str(), count);
        if (count == 0) complete = false;
    }
    if (!complete) std::printf("coverage incomplete: a run no longer reaches a branch above\n");
    if (!explained) std::printf("a trace could not be explained\n");
    return complete && explained ? 0 : 1;
}
