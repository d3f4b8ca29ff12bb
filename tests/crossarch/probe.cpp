// Compiled with -ffp-contract=off in every variant (see probe.hpp).
#include "probe.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace crossarch {

namespace {

bool same(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The same sums the core forms: from 0.0, in increasing index, each product
// rounded. Used only to tell which branch a run took.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}
double norm(const std::vector<double>& a) { return std::sqrt(dot(a, a)); }

std::vector<double> minus(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
    return d;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("trace cannot be explained: " + what);
}

double quiet_nan() { return std::numeric_limits<double>::quiet_NaN(); }

// Entry i of spread_quadratic's Hessian: s_i s_j / (1 + |i - j|)^2 with
// s_i = 1 + i^2. Up to n = 7 the unscaled matrix is strictly diagonally
// dominant (off-diagonal row sums at most 2 (1/4 + 1/9 + 1/16) < 1), so A is
// positive definite, while the scaling makes its condition number large.
double spread_entry(std::size_t i, std::size_t j) {
    const double si = 1.0 + static_cast<double>(i * i);
    const double sj = 1.0 + static_cast<double>(j * j);
    const double k = 1.0 + static_cast<double>(i > j ? i - j : j - i);
    return (si * sj) / (k * k);
}

}  // namespace

void Probe::operator()(const std::vector<double>& x, std::vector<double>& g, double& f) const {
    Call c;
    c.f_in = f;
    if (trace->calls.empty()) {
        // The first evaluation is handed the run's working point and gradient
        // buffer; later trials get scratch buffers, and these two references
        // show where the run stands.
        trace->run_x = &x;
        trace->run_g = &g;
    } else {
        c.base = *trace->run_x;
        c.g_main = *trace->run_g;
    }
    c.x = x;
    fn(x.data(), g.data(), f, x.size());
    c.g_out = g;
    c.f_out = f;
    trace->calls.push_back(std::move(c));
}

void rosenbrock(const double* x, double* g, double& f, std::size_t n) {
    f = 0.0;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        const double a = x[i + 1] - x[i] * x[i], b = 1.0 - x[i];
        f += 100.0 * a * a + b * b;
        g[i] = -400.0 * x[i] * a - 2.0 * b;
        g[i + 1] = 200.0 * a;
    }
}

void wood(const double* x, double* g, double& f, std::size_t) {
    const double a = x[1] - x[0] * x[0], b = 1.0 - x[0];
    const double c = x[3] - x[2] * x[2], d = 1.0 - x[2];
    const double e = x[1] + x[3] - 2.0, h = x[1] - x[3];
    f = 100.0 * a * a + b * b + 90.0 * c * c + d * d + 10.0 * e * e + 0.1 * h * h;
    g[0] = -400.0 * x[0] * a - 2.0 * b;
    g[1] = 200.0 * a + 20.0 * e + 0.2 * h;
    g[2] = -360.0 * x[2] * c - 2.0 * d;
    g[3] = 180.0 * c + 20.0 * e - 0.2 * h;
}

void powell_singular(const double* x, double* g, double& f, std::size_t) {
    const double a = x[0] + 10.0 * x[1], b = x[2] - x[3];
    const double c = x[1] - 2.0 * x[2], d = x[0] - x[3];
    const double c3 = c * c * c, d3 = d * d * d;
    f = a * a + 5.0 * b * b + c3 * c + 10.0 * d3 * d;
    g[0] = 2.0 * a + 40.0 * d3;
    g[1] = 20.0 * a + 4.0 * c3;
    g[2] = 10.0 * b - 8.0 * c3;
    g[3] = -10.0 * b - 40.0 * d3;
}

void beale(const double* x, double* g, double& f, std::size_t) {
    const double y = x[1], y2 = y * y, y3 = y2 * y;
    const double r1 = 1.5 - x[0] * (1.0 - y);
    const double r2 = 2.25 - x[0] * (1.0 - y2);
    const double r3 = 2.625 - x[0] * (1.0 - y3);
    f = r1 * r1 + r2 * r2 + r3 * r3;
    g[0] = 2.0 * (r1 * (y - 1.0) + r2 * (y2 - 1.0) + r3 * (y3 - 1.0));
    g[1] = 2.0 * (r1 * x[0] + r2 * (2.0 * x[0] * y) + r3 * (3.0 * x[0] * y2));
}

void freudenstein_roth(const double* x, double* g, double& f, std::size_t) {
    const double y = x[1];
    const double r1 = -13.0 + x[0] + ((5.0 - y) * y - 2.0) * y;
    const double r2 = -29.0 + x[0] + ((y + 1.0) * y - 14.0) * y;
    const double d1 = (10.0 - 3.0 * y) * y - 2.0;
    const double d2 = (3.0 * y + 2.0) * y - 14.0;
    f = r1 * r1 + r2 * r2;
    g[0] = 2.0 * (r1 + r2);
    g[1] = 2.0 * (r1 * d1 + r2 * d2);
}

void quarter_parabola(const double* x, double* g, double& f, std::size_t) {
    const double d = x[0] - 0.25;
    f = d * d;
    g[0] = 2.0 * d;
}

void tilted_plane(const double* x, double* g, double& f, std::size_t n) {
    f = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double c = (i % 2 == 0 ? 0.75 : -1.5) + 0.125 * static_cast<double>(i);
        f += c * x[i];
        g[i] = c;
    }
}

// 1e-320 (x_0 - x_1): a plane whose gradient is subnormal.
void faint_plane(const double* x, double* g, double& f, std::size_t) {
    const double c = 1e-320;
    f = c * x[0] - c * x[1];
    g[0] = c;
    g[1] = -c;
}

// sum of x_i + 1/x_i: defined for positive x only, NaN (value and gradient)
// anywhere else.
void barrier(const double* x, double* g, double& f, std::size_t n) {
    f = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(x[i] > 0.0)) {
            f = quiet_nan();
            for (std::size_t j = 0; j < n; ++j) g[j] = quiet_nan();
            return;
        }
        f += x[i] + 1.0 / x[i];
        g[i] = 1.0 - 1.0 / (x[i] * x[i]);
    }
}

// 0.5 x'Ax - b'x with b_i = 1.
void spread_quadratic(const double* x, double* g, double& f, std::size_t n) {
    f = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double ax = 0.0;
        for (std::size_t j = 0; j < n; ++j) ax += spread_entry(i, j) * x[j];
        g[i] = ax - 1.0;
        f += x[i] * (0.5 * ax - 1.0);
    }
}

std::vector<double> spread_quadratic_jacobi(std::size_t n) {
    std::vector<double> D(n * (n + 1) / 2, 0.0);
    std::size_t diag = 0;
    for (std::size_t j = 0; j < n; ++j) {
        D[diag] = 1.0 / spread_entry(j, j);
        diag += n - j;
    }
    return D;
}

// How the trace is read. Iterations: a trial starts a new iteration exactly
// when the run's point has moved since the previous trial (an iteration that
// does not move the point ends the run with a small step). Within an
// iteration every trial lies at x + t*h, where the first trial has t = 1;
// t is measured on the coordinate where the first trial moved most. The core
// sets f to 0 before every evaluation except the trial at 2, which finds the
// value of the trial at 1 there. The search copies a trial's gradient into
// the run's gradient buffer exactly when the trial passes (the trial at 1:
// both of its tests; an interpolated trial: the decrease test), so the
// buffer seen at the next trial tells whether the previous one passed.
RunFacts analyse(const Trace& trace, const Settings& settings, const std::vector<double>& par,
                 std::int32_t neval, double laststep, std::int32_t convergence) {
    RunFacts r;
    const std::vector<Call>& calls = trace.calls;
    if (calls.empty()) fail("no evaluation");
    if (static_cast<std::size_t>(neval) != calls.size())
        fail("neval " + std::to_string(neval) + " but " + std::to_string(calls.size()) +
             " evaluations");
    for (const Call& c : calls)
        if (std::isnan(c.f_out)) ++r.nan_values;

    struct Iteration {
        std::size_t first, last;
    };
    std::vector<Iteration> its;
    for (std::size_t k = 1; k < calls.size(); ++k) {
        if (k == 1 || !same(calls[k].base, calls[k - 1].base))
            its.push_back({k, k});
        else
            its.back().last = k;
    }
    if (!its.empty() && !same(calls[1].base, calls[0].x)) fail("first trial not from the start");
    r.iterations = static_cast<int>(its.size());

    std::size_t producer = 0;  // the evaluation whose point is the current base
    bool completed_last = false;
    double last_step_length = 0.0;
    const double tol = 1e-7;
    for (std::size_t i = 0; i < its.size(); ++i) {
        const Iteration& it = its[i];
        const std::vector<double>& base = calls[it.first].base;
        const std::vector<double>& g_old = calls[it.first].g_main;
        if (!same(base, calls[producer].x) || !same(g_old, calls[producer].g_out))
            fail("iteration " + std::to_string(i + 1) + " starts elsewhere than the last accepted trial");
        const bool last = i + 1 == its.size();
        const std::vector<double>* next = nullptr;
        if (!last)
            next = &calls[its[i + 1].first].base;
        else if (!(convergence == 4 && same(par, base)))
            next = &par;

        const std::size_t m = it.last - it.first + 1;
        if (m > 5) fail("more than five trials in one search");
        if (m == 1) ++r.accepted_at_one;
        if (m == 5) ++r.five_trial_searches;
        for (std::size_t k = it.first; k <= it.last; ++k) {
            const bool extrapolation_slot = k == it.first + 1 && !same(calls[k].f_in, 0.0);
            if (extrapolation_slot ? !same(calls[k].f_in, calls[it.first].f_out)
                                   : !same(calls[k].f_in, 0.0))
                fail("unexpected value of f on entry");
            if (k > it.first && !same(calls[k].g_main, calls[k - 1].g_main) &&
                !same(calls[k].g_main, calls[k - 1].g_out))
                fail("gradient buffer holds neither the old nor the trial gradient");
        }

        // Trial factors.
        const std::vector<double> h = minus(calls[it.first].x, base);
        std::size_t at = 0;
        for (std::size_t j = 1; j < h.size(); ++j)
            if (std::fabs(h[j]) > std::fabs(h[at])) at = j;
        const bool measurable = h[at] != 0.0 && std::fabs(h[at]) >= 1e-6 * std::fabs(base[at]);
        auto factor = [&](std::size_t k) { return (calls[k].x[at] - base[at]) / h[at]; };
        // 1 passed its decrease test, 0 failed it, -1 cannot be told.
        auto passed = [&](std::size_t k) {
            if (k == it.last || same(calls[k].g_out, calls[k].g_main)) return -1;
            return same(calls[k + 1].g_main, calls[k].g_out) ? 1 : 0;
        };

        if (m >= 2) {
            const std::size_t k = it.first + 1;
            const bool extrapolated = !same(calls[k].f_in, 0.0) ||
                                      (measurable && std::fabs(factor(k) - 2.0) <= tol);
            if (extrapolated) {
                if (measurable && std::fabs(factor(k) - 2.0) > tol) fail("extrapolation not at 2");
                if (m != 2) fail("trials after the extrapolation");
                ++r.extrapolations;
                if (next && same(*next, calls[k].x)) ++r.extrapolation_kept;
            } else {
                double a = 0.0, b = 1.0;
                for (std::size_t j = k; j <= it.last; ++j) {
                    if (!measurable) {
                        r.unclassified += static_cast<int>(it.last - j + 1);
                        break;
                    }
                    const double t = factor(j), d = b - a;
                    const double mid = (a + b) * 0.5, lo = a + 0.1 * d, hi = b - 0.1 * d;
                    if (std::fabs(t - mid) <= tol) {
                        ++r.bisections;
                    } else if (t >= lo - tol && t <= hi + tol) {
                        ++r.quadratic;
                        if (std::fabs(t - lo) <= tol || std::fabs(t - hi) <= tol) ++r.safeguarded;
                    } else {
                        fail("interpolated trial outside its bracket");
                    }
                    const int p = passed(j);
                    if (p == 1) {
                        a = t;
                    } else if (p == 0) {
                        b = t;
                    } else if (j != it.last) {
                        r.unclassified += static_cast<int>(it.last - j);
                        break;
                    }
                }
            }
        }

        if (!next) break;  // the last search found no acceptable point
        std::size_t accepted = it.last + 1;
        for (std::size_t k = it.first; k <= it.last; ++k)
            if (same(calls[k].x, *next)) accepted = k;
        if (accepted > it.last) fail("the run moved to a point it never evaluated");
        if (calls[accepted].f_out != calls[accepted].f_out) fail("accepted a NaN value");
        for (std::size_t k = it.first; k <= it.last; ++k)
            if (std::isnan(calls[k].f_out)) r.progress_after_nan = true;

        // The curvature condition of the update, with the step and gradient
        // change the run itself forms.
        const std::vector<double> s = minus(*next, base);
        const std::vector<double> y = minus(calls[accepted].g_out, g_old);
        const double ns = norm(s);
        if (dot(y, s) > (1e-8 * ns) * norm(y))
            ++r.updates_applied;
        else
            ++r.updates_skipped;
        producer = accepted;
        completed_last = last;
        last_step_length = ns;
    }

    switch (convergence) {
    case 1:
        r.stop = its.empty() ? "small gradient at the start" : "small gradient after an iteration";
        break;
    case 2: {
        const double thr = (settings.xtol + norm(par)) * settings.xtol;
        const bool taken = completed_last && same(laststep, last_step_length) && thr >= laststep;
        r.stop = taken ? "small step taken" : "small step proposed";
        break;
    }
    case 3:
        if (neval < settings.maxeval) fail("evaluation limit stop below maxeval");
        r.stop = "evaluation limit";
        break;
    case 4:
        r.stop = (!its.empty() && !completed_last) ? "line search failed" : "not a descent direction";
        break;
    default:
        fail("unknown stop code");
    }
    return r;
}

std::uint64_t trace_digest(const Trace& trace) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const Call& c : trace.calls)
        for (double v : c.x) {
            std::uint64_t b;
            if (std::isnan(v)) v = quiet_nan();
            std::memcpy(&b, &v, sizeof b);
            for (int byte = 0; byte < 8; ++byte) {
                h ^= (b >> (8 * byte)) & 0xffU;
                h *= 0x100000001b3ULL;
            }
        }
    return h;
}

}  // namespace crossarch
