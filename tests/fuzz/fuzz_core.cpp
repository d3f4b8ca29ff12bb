// libFuzzer target for the optimizer core: random dimensions, settings with
// NaN, infinities and subnormals, starting points and inverse Hessians, and
// objectives that return NaN or infinity, or throw. Each input runs the
// core (and the restart layer) and checks what must hold for every run:
//   - bad settings throw std::invalid_argument before any evaluation;
//   - the evaluation count matches the calls and stays within maxeval + 5;
//   - the same run twice gives the same bits;
//   - the value never rises above the value at the start;
//   - code 1 only when every gradient component is at most grtol (so never
//     with a NaN), and no evaluation at a point with a NaN when the start,
//     the settings and a given inverse Hessian are finite. (Settings that
//     are not finite can make the step infinite: an infinite stepmax, a NaN
//     stepmax beside an infinite entry of the inverse Hessian, or NaN
//     tolerances that never stop a run whose matrix then overflows. An
//     infinite slope passes the descent test, and the line search's
//     interpolation then forms 0 * inf. The R functions refuse such
//     settings.)
// A violated property aborts, which libFuzzer reports with the input;
// TRELMO_FUZZ_VERBOSE=1 prints the decoded input and every evaluated point
// when an input is replayed (build-fuzz/fuzz_core crash-...).
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "trelmo.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

double pick_double(FuzzedDataProvider& in) {
    static const double special[] = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.0,
                                     1e-6,
                                     1e-12,
                                     0.5,
                                     3.0,
                                     1e300,
                                     -1e300,
                                     std::numeric_limits<double>::denorm_min(),
                                     std::numeric_limits<double>::min(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()};
    if (in.ConsumeBool()) return in.PickValueInArray(special);
    return in.ConsumeFloatingPointInRange<double>(-10.0, 10.0);
}

bool all_finite(const std::vector<double>& v) {
    for (double a : v)
        if (!std::isfinite(a)) return false;
    return true;
}

bool has_nan(const std::vector<double>& v) {
    for (double a : v)
        if (std::isnan(a)) return true;
    return false;
}

// The objectives: a quadratic with a random symmetric matrix (not always
// convex), a chained Rosenbrock, and either with a NaN or +inf region, a
// NaN gradient component, or a throw after some calls.
struct Objective {
    int kind;
    std::vector<double> A;  // n x n, symmetric
    double wall;
    int region;             // 0 none, 1 NaN beyond the wall, 2 +inf beyond it
    bool nan_gradient;
    int throw_after;        // 0: never
    bool nan_points_allowed;
    int* calls;

    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f) const {
        const std::size_t n = x.size();
        if (std::getenv("TRELMO_FUZZ_VERBOSE")) {
            std::fprintf(stderr, "eval %d:", *calls);
            for (double v : x) std::fprintf(stderr, " %a", v);
            std::fprintf(stderr, "\n");
        }
        if (!nan_points_allowed && *calls > 0 && has_nan(x)) fail("evaluation at a NaN point");
        ++*calls;
        if (throw_after > 0 && *calls >= throw_after) throw std::runtime_error("objective failed");
        f = 0.0;
        if (kind == 0) {
            for (std::size_t i = 0; i < n; ++i) {
                double Ax = 0.0;
                for (std::size_t j = 0; j < n; ++j) Ax += A[i * n + j] * x[j];
                f += 0.5 * x[i] * Ax;
                g[i] = Ax;
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) g[i] = 0.0;
            for (std::size_t i = 0; i + 1 < n; ++i) {
                const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
                f += 100 * a * a + b * b;
                g[i] += -400 * x[i] * a - 2 * b;
                g[i + 1] += 200 * a;
            }
            if (n == 1) {
                f = (x[0] - 1) * (x[0] - 1);
                g[0] = 2 * (x[0] - 1);
            }
        }
        if (region != 0)
            for (std::size_t i = 0; i < n; ++i)
                if (std::fabs(x[i]) > wall) {
                    f = region == 1 ? std::numeric_limits<double>::quiet_NaN()
                                    : std::numeric_limits<double>::infinity();
                    break;
                }
        if (nan_gradient && n > 1) g[n - 1] = std::numeric_limits<double>::quiet_NaN();
    }
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_bits(a[i], b[i])) return false;
    return true;
}

// What check_settings must refuse, by the documented table (the positive
// definiteness of a given matrix is the core's to judge).
bool settings_refused(std::size_t n, const trelmo::Control& c) {
    const std::size_t m = n * (n + 1) / 2;
    return !(c.stepmax > 0) || !(c.grtol > 0) || !(c.xtol > 0) || c.maxeval <= 0 ||
           (c.memory == 0 && !c.inv_hessian_lt.empty() && c.inv_hessian_lt.size() != m) ||
           (c.memory > 0 && !c.inv_hessian_lt.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, 12);
    trelmo::Control c;
    c.grtol = in.ConsumeBool() ? 1e-6 : pick_double(in);
    c.xtol = in.ConsumeBool() ? 1e-12 : pick_double(in);
    c.stepmax = in.ConsumeBool() ? 1.0 : pick_double(in);
    c.maxeval = in.ConsumeIntegralInRange<int>(-1, 80);
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 1: {  // diagonal, maybe with bad entries
            c.inv_hessian_lt.assign(n * (n + 1) / 2, 0.0);
            std::size_t d = 0;
            for (std::size_t j = 0; j < n; ++j) {
                c.inv_hessian_lt[d] = in.ConsumeBool() ? 1.0 : pick_double(in);
                d += n - j;
            }
            break;
        }
        case 2:  // arbitrary entries, sometimes of the wrong length
            c.inv_hessian_lt.resize(n * (n + 1) / 2 + (in.ConsumeBool() ? 0 : 1));
            for (double& v : c.inv_hessian_lt) v = pick_double(in);
            break;
        default:
            break;
    }
    std::vector<double> x0(n);
    for (double& v : x0) v = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-3, 3) : pick_double(in);

    int calls = 0;
    Objective fun{in.ConsumeIntegralInRange<int>(0, 1), std::vector<double>(n * n), 0.0, 0, false, 0,
                  has_nan(x0) || !std::isfinite(c.stepmax) || !std::isfinite(c.grtol) ||
                      !std::isfinite(c.xtol) || !all_finite(c.inv_hessian_lt),
                  &calls};
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            fun.A[i * n + j] = fun.A[j * n + i] = in.ConsumeFloatingPointInRange<double>(-2, 2) +
                                                  (i == j ? 2.0 : 0.0);
    fun.region = in.ConsumeIntegralInRange<int>(0, 2);
    fun.wall = in.ConsumeFloatingPointInRange<double>(0.1, 10.0);
    fun.nan_gradient = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    fun.throw_after = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegralInRange<int>(1, 40) : 0;
    const bool restarts = in.ConsumeBool();
    // The limited-memory form in a third of the runs (a given dense matrix
    // must then be refused).
    const int form = in.ConsumeIntegralInRange<int>(0, 5);
    c.memory = form < 4 ? 0 : form - 3;
    if (std::getenv("TRELMO_FUZZ_VERBOSE")) {
        std::fprintf(stderr, "n %zu grtol %a xtol %a stepmax %a maxeval %d restarts %d kind %d region %d wall %g nan_gradient %d throw_after %d\nD:", n,
                     c.grtol, c.xtol, c.stepmax, static_cast<int>(c.maxeval), restarts, fun.kind,
                     fun.region, fun.wall, fun.nan_gradient, fun.throw_after);
        for (double v : c.inv_hessian_lt) std::fprintf(stderr, " %a", v);
        std::fprintf(stderr, "\nx0:");
        for (double v : x0) std::fprintf(stderr, " %a", v);
        std::fprintf(stderr, "\n");
    }

    auto run = [&](int& count) -> trelmo::Result {
        count = 0;
        Objective f = fun;
        f.calls = &count;
        if (!restarts) return trelmo::minimize(x0, f, c);
        trelmo::RestartControl rc;
        rc.restarts = 5;
        const trelmo::RestartedResult r = trelmo::minimize_with_restarts(x0, f, c, rc);
        if (r.converged && !r.finite) fail("converged with a value or gradient that is not finite");
        if (r.converged && r.result.convergence == 3) fail("converged at the evaluation limit");
        return r.result;
    };

    trelmo::Result first;
    try {
        first = run(calls);
    } catch (const std::invalid_argument&) {
        if (calls != 0) fail("a refused setting after an evaluation");
        return 0;
    } catch (const std::runtime_error&) {
        if (fun.throw_after == 0) fail("an exception without a throwing objective");
        return 0;
    }
    if (settings_refused(n, c)) fail("a bad setting was accepted");
    if (first.neval != calls) fail("neval differs from the calls made");
    if (first.neval < 1 || first.neval > c.maxeval + 5) fail("neval out of bounds");

    int again_calls = 0;
    const trelmo::Result again = run(again_calls);
    if (!same_bits(first.par, again.par) || !same_bits(first.value, again.value) ||
        first.neval != again.neval || first.convergence != again.convergence ||
        !same_bits(first.maxgradient, again.maxgradient) || !same_bits(first.laststep, again.laststep) ||
        !same_bits(first.pairs_s, again.pairs_s) || !same_bits(first.pairs_y, again.pairs_y) ||
        !same_bits(first.inv_hessian_lt, again.inv_hessian_lt))
        fail("the same run gave different bits");

    // The value at the start, from a fresh evaluation.
    std::vector<double> g(n);
    double f0 = 0.0;
    int probe = 0;
    Objective f = fun;
    f.calls = &probe;
    f.nan_points_allowed = true;
    f.throw_after = 0;
    f(x0, g, f0);
    if (std::isfinite(f0) && first.value > f0) fail("the value rose above the start's");

    if (first.convergence == 1) {
        double fp = 0.0;
        f(first.par, g, fp);
        for (double gi : g)
            if (!(std::fabs(gi) <= c.grtol)) fail("code 1 with a NaN or too large gradient component");
    }
    return 0;
}
