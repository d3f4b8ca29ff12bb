// The templated worker: argument checks, working storage, the initial inverse
// Hessian, and the trust-region quasi-Newton iteration. Callers instantiate
// it with their own callable type so that each evaluation is a direct call.
#ifndef TRELMO_MINIMIZE_IMPL_HPP
#define TRELMO_MINIMIZE_IMPL_HPP

#include <climits>
#include <limits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bfgs_update.hpp"
#include "box.hpp"
#include "bounded_step.hpp"
#include "cancel.hpp"
#include "fp_contract.hpp"
#include "limited_memory.hpp"
#include "line_search.hpp"
#include "packed_layout.hpp"
#include "packed_product.hpp"
#include "positive_definite.hpp"
#include "progress.hpp"
#include "relative_tests.hpp"
#include "types.hpp"
#include "vector_ops.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

// Rejects bad settings before anything is allocated or evaluated, first
// failing check wins. Floating-point settings are tested as "<= 0", so a NaN
// setting passes.
inline void check_arguments(std::size_t size, const Control& control) {
    const char* prefix = "trelmo::minimize: ";
    auto fail = [prefix](const char* what) {
        throw std::invalid_argument(std::string(prefix) + what);
    };
    if (size == 0) fail("x must be non-empty");
    if (control.memory < 0) fail("memory must be >= 0");
    const bool limited = control.memory > 0;
    // n(n+1)/2 must fit a 32-bit signed integer.
    if (!limited && size > static_cast<std::size_t>(max_packed_dimension))
        fail("x must have at most 46340 elements");
    if (control.stepmax <= 0) fail("stepmax must be > 0");
    if (control.grtol <= 0 || control.xtol <= 0) fail("grtol and xtol must be > 0");
    if (control.maxeval <= 0) fail("maxeval must be > 0");
    // NaN fails both comparisons, an infinite tolerance the second.
    const double inf = std::numeric_limits<double>::infinity();
    if (!(control.grtol_rel >= 0 && control.grtol_rel < inf) ||
        !(control.ftol_rel >= 0 && control.ftol_rel < inf))
        fail("grtol_rel and ftol_rel must be finite and >= 0");
    if (limited) {
        if (!control.inv_hessian_lt.empty()) fail("inv_hessian_lt is for memory = 0; give pairs");
        if (control.pairs_s.size() != control.pairs_y.size() || control.pairs_s.size() % size != 0)
            fail("pairs_s and pairs_y must have the same length, a multiple of n");
        // Every given pair, also those older than the memory keeps.
        if (!all_finite(control.pairs_s) || !all_finite(control.pairs_y))
            fail("pairs_s and pairs_y must be finite");
    } else {
        const std::int32_t n = static_cast<std::int32_t>(size);
        if (!control.inv_hessian_lt.empty() &&
            control.inv_hessian_lt.size() != static_cast<std::size_t>(packed_size(n)))
            fail("inv_hessian_lt must have length n*(n+1)/2");
        if (!control.pairs_s.empty() || !control.pairs_y.empty())
            fail("pairs_s and pairs_y are for memory > 0");
    }
    check_bounds(size, control, prefix);
}

// Where and how a run stopped, beyond what Result says. The restart layer
// reads it to decide whether, and with which trust radius, to start again;
// filling it changes nothing in the run.
enum class StopSite {
    value_not_a_number,  // the value at the start is NaN
    gradient_at_start,   // small gradient before the first iteration
    small_proposed_step, // the quasi-Newton step itself was tiny
    uphill,              // -D*g was not a descent direction
    line_search_failed,  // no trial gave enough decrease
    after_iteration,     // a stop rule after a completed iteration
    small_predicted_decrease,  // the model's predicted decrease met ftol_rel
};

struct StopDetail {
    StopSite site = StopSite::gradient_at_start;
    std::int32_t iterations = 0;   // completed iterations
    double last_step_taken = 0.0;  // length of the last step taken, 0 if none
    double shortest_trial = 0.0;   // failed line search: its shortest trial step's length
    double promised_decrease = 0.0;  // failed line search: -slope * shortest trial factor
    bool shortest_trial_finite = true;  // failed line search: the value there was finite
    double shortest_trial_value = 0.0;  // failed line search: the value there
    // Failed line search: the shortest trial's factor, and the factor and
    // value of the shortest trial before it (factor 0 when there was none).
    double shortest_trial_factor = 0.0;
    double previous_trial_factor = 0.0;
    double previous_trial_value = 0.0;
    bool finite = true;            // value and every gradient component at par are finite
    double start_value = 0.0;      // the value at the starting point
    std::vector<double> gradient;  // the gradient at par
    // The last step s and gradient change y the run made (the limited form,
    // after a stop at the start of an iteration, whose storage for them is
    // reused by then: the newest pair it keeps); empty before any step.
    std::vector<double> last_s, last_y;
};

// Trust radius after an iteration: cut when the line search took less than
// the full step, grown when a full step of the radius' length left the
// slope still steep.
constexpr double radius_cut_after_short_step = 0.35;  // factor after alpha < 1
constexpr double radius_growth = 3.0;                 // factor after a steep full step
// A slope at the new point below this fraction of the slope at the old one
// (both negative along a descent) counts as still steep.
constexpr double steep_slope_ratio = 0.7;

// Multiplies the identity D by s'y / y'y, the scaling of
//   D. F. Shanno and K. H. Phua, "Matrix conditioning and nonlinear
//   optimization", Mathematical Programming 14:149-160, 1978,
// when the pair passes the update's curvature condition (which the update
// then checks again on the same numbers); returns whether it did.
inline bool scale_identity(double* D, const double* s, const double* y, double ns,
                           std::size_t n) {
    TRELMO_NO_CONTRACT
    const double ys = dot(y, s, n);
    const double yy = dot(y, y, n);
    if (!(ys > (curvature_condition_ratio * ns) * std::sqrt(yy))) return false;
    const double gamma = ys / yy;
    std::size_t diag = 0;
    for (std::size_t j = 0; j < n; ++j) {
        D[diag] = gamma;
        diag += n - j;
    }
    return true;
}

// Result::convergence while no stop rule holds.
constexpr std::int32_t no_stop = 0;

inline std::int32_t add_evaluations(std::int32_t neval, int k) {
    return neval > INT32_MAX - k ? INT32_MAX : neval + k;
}

// The run itself. F is the callable's type, or a reference to it when the
// caller's object is to be called in place. When owned_inv_hessian is
// control's own given matrix, handed over by the caller, it is moved into D
// instead of copied: a warm start at large n then holds only D and the
// positive-definiteness check's scratch copy. progress, if set, is told
// where the run stands after every completed iteration; it only reads.
template <class F>
Result minimize_run(std::vector<double> x, F fun, const Control& control,
                    std::vector<double>* owned_inv_hessian, StopDetail* detail,
                    const CancelCheck* cancel, const ProgressCallback* progress) {
    TRELMO_NO_CONTRACT
    check_arguments(x.size(), control);
    const Poll poll{cancel};
    const std::size_t n = x.size();
    const double grtol = control.grtol;
    const double xtol = control.xtol;
    // With a finite limit somewhere the run takes the bounded iteration
    // (bounded_step.hpp); without one, nothing below differs from a run
    // that was never given limits.
    const bool bounded = has_finite_bound(control);
    const Box box = bounded ? make_box(n, control) : Box();
    if (bounded)
        for (std::size_t i = 0; i < n; ++i) x[i] = box.clip(x[i], i);

    // g: the gradient at x; h: the step; x_old, g_old: x and g at the start
    // of the iteration; s = x - x_old, the step taken, and y = g - g_old, the
    // gradient change; Dg = D*g, from which the step is formed; work: the
    // update's scratch; x_trial, g_trial: the line search's trial point and
    // its gradient.
    //
    // The limited form keeps none of s, y, Dg and work: the product is
    // formed in h, and the pair in x_old and g_old, which are free once the
    // step is taken; its memory is the pairs and seven vectors (eight with
    // limits).
    const bool limited = control.memory > 0;
    const std::size_t dense_n = limited ? 0 : n;
    std::vector<double> g(n, 0.0), h(n, 0.0), x_old(n, 0.0), g_old(n, 0.0);
    std::vector<double> s(dense_n, 0.0), y(dense_n, 0.0), Dg(dense_n, 0.0), work(dense_n, 0.0);
    std::vector<double> x_trial(n, 0.0), g_trial(n, 0.0);
    // The bounded iteration's: the reduced gradient v, which coordinates are
    // held at a bound, and which move along the line search's path.
    std::vector<double> v(bounded ? n : 0);
    std::vector<unsigned char> held(bounded ? n : 0), moving(bounded ? n : 0);
    const bool given = limited ? !control.pairs_s.empty() : !control.inv_hessian_lt.empty();
    std::vector<double> D;
    PairHistory pairs;
    bool scaled;  // the step was cut (or stretched) to the trust radius
    if (limited) {
        const std::size_t memory = static_cast<std::size_t>(control.memory);
        const std::size_t k = control.pairs_s.size() / n;
        const std::size_t keep = k < memory ? k : memory;
        // A run adds at most one pair per iteration and makes at most
        // maxeval iterations, so a ring of the kept pairs plus maxeval slots
        // never fills: slots beyond that would never be used. The ring
        // allocates its slots as pairs arrive, and this bounds its last
        // growth. The run is the same as with all the slots.
        const std::size_t reachable = keep + static_cast<std::size_t>(control.maxeval);
        pairs = PairHistory(n, memory < reachable ? memory : reachable);
        for (std::size_t j = k - keep; j < k; ++j) {
            const double* sj = control.pairs_s.data() + j * n;
            const double* yj = control.pairs_y.data() + j * n;
            const double yy = dot_lm(yj, yj, n);
            const double ys = dot_lm(yj, sj, n);
            const double ss = dot_lm(sj, sj, n);
            // Finite elements whose products overflow: the curvature test
            // cannot tell anything from an infinite or NaN dot product.
            if (!std::isfinite(ys) || !std::isfinite(yy) || !std::isfinite(ss))
                throw std::invalid_argument("trelmo::minimize: given pair " + std::to_string(j + 1) +
                                            " overflows (s'y, s's or y'y is not finite)");
            if (!pairs.offer(sj, yj, ys, yy, std::sqrt(ss), std::sqrt(yy)))
                throw std::invalid_argument("trelmo::minimize: given pair " + std::to_string(j + 1) +
                                            " has no positive curvature (s'y <= 0)");
        }
        scaled = !given;
    } else {
        const std::size_t m = static_cast<std::size_t>(packed_size(static_cast<std::int32_t>(n)));
        if (given && owned_inv_hessian != nullptr) {
            D = std::move(*owned_inv_hessian);
        } else {
            D.assign(m, 0.0);
            for (std::size_t k = 0; given && k < m; ++k) D[k] = control.inv_hessian_lt[k];
        }
        if (!given) {
            set_identity(D.data(), n);
            scaled = true;  // from the identity the first step always has length stepmax
        } else {
            if (!is_positive_definite(D, n, poll))
                throw std::invalid_argument(
                    "trelmo::minimize: given inv_hessian_lt is not positive definite");
            scaled = false;
        }
    }
    // Scale the identity by the first pair before the first update.
    bool scale_pending = !limited && !given && control.scale_initial;

    double f = 0.0;
    fun(static_cast<const std::vector<double>&>(x), g, f);
    std::int32_t neval = 1;
    if (detail) detail->start_value = f;
    double xnorm = norm2(x.data(), n);
    // With limits, the gradient's components that point out of the box at a
    // bound count as zero in every test.
    auto gradient_size = [&] {
        return bounded ? projected_max_abs(x.data(), g.data(), box, n) : max_abs(g.data(), n);
    };
    double maxgrad = gradient_size();
    double laststep = 0.0;
    std::int32_t iterations = 0;

    auto finish = [&](std::int32_t code, double step, StopSite site) {
        if (detail) {
            detail->site = site;
            detail->iterations = iterations;
            detail->last_step_taken = laststep;
            detail->finite = std::isfinite(f) && all_finite(g);
            detail->gradient = g;
            if (iterations > 0 && !limited) {
                detail->last_s = s;
                detail->last_y = y;
            } else if (iterations > 0 && site == StopSite::after_iteration) {
                // The limited form forms the pair in x_old and g_old.
                detail->last_s = x_old;
                detail->last_y = g_old;
            } else if (iterations > 0) {
                pairs.newest(detail->last_s, detail->last_y);
            }
        }
        Result r;
        r.par = std::move(x);
        r.value = f;
        r.neval = neval;
        r.maxgradient = maxgrad;
        r.laststep = step;
        r.convergence = code;
        r.inv_hessian_lt = std::move(D);
        if (limited) pairs.release(r.pairs_s, r.pairs_y);
        return r;
    };

    // A start whose value is not a number offers nothing to compare with.
    if (std::isnan(f)) return finish(stop_no_progress, 0.0, StopSite::value_not_a_number);
    if (grtol >= maxgrad) return finish(stop_small_gradient, 0.0, StopSite::gradient_at_start);
    const double grtol_rel = control.grtol_rel;
    const double ftol_rel = control.ftol_rel;
    // Read after each iteration, not at the start: there |f| is often
    // orders of magnitude above its size near the minimum (Brown's badly
    // scaled function: 1e12 against 0), and the ratio says nothing yet; the
    // absolute test above stands.
    auto relative_gradient_small = [&] {
        return grtol_rel > 0 &&
               grtol_rel >= relative_gradient(x.data(), g.data(), f, bounded ? &box : nullptr, n);
    };
    // Whether the model's prediction can be believed: the last step was the
    // whole quasi-Newton step, neither cut by the trust radius nor by the
    // line search, and the value fell by between half and twice the
    // decrease the model promised for it (-s0/2). Far from a minimum a
    // matrix learned from steep steps can predict almost nothing where the
    // objective falls by orders of magnitude.
    bool model_agreed = false;
    double delta = control.stepmax;
    // Set when the last update also formed Dg for the next step.
    bool product_ready = false;

    for (;;) {
        poll();
        x_old = x;
        g_old = g;

        double hn;
        double s0;
        if (!bounded) {
            // h = -(D g): the sum is negated, not each term, which keeps the
            // sign of zero components as the product gives them.
            if (limited) {
                pairs.product(g.data(), h.data(), poll);
                for (std::size_t i = 0; i < n; ++i) h[i] = -h[i];
            } else {
                if (!product_ready) packed_product(D.data(), g.data(), Dg.data(), n, poll);
                for (std::size_t i = 0; i < n; ++i) h[i] = -Dg[i];
            }
            // h = -Dg here, so g'Dg = -g'h; the identity of the first
            // iteration is no model yet.
            if (ftol_rel > 0 && model_agreed &&
                predicted_decrease_small(-dot(g.data(), h.data(), n), f, ftol_rel))
                return finish(stop_relative_function, 0.0, StopSite::small_predicted_decrease);
            hn = norm2(h.data(), n);
            if ((xnorm + xtol) * xtol >= hn)
                return finish(stop_small_step, hn, StopSite::small_proposed_step);

            if (hn > delta || scaled) {
                const double ratio = delta / hn;
                for (std::size_t i = 0; i < n; ++i) h[i] = h[i] * ratio;
                scaled = true;
            }
            s0 = dot(g.data(), h.data(), n);
        } else {
            const double eps_w = projected_gradient_step(x.data(), g.data(), box, n);
            const double eps_d = held_distance_ratio * delta;
            mark_held(x.data(), g.data(), box, eps_w < eps_d ? eps_w : eps_d, held.data(), n);
            auto product = [&](const double* in, double* out) {
                if (limited) {
                    pairs.product(in, out, poll);
                } else {
                    packed_product(D.data(), in, out, n, poll);
                }
            };
            // The limited form forms the product in h itself: bounded_step
            // reads each element of it before writing the step there.
            double* const Hv = limited ? h.data() : Dg.data();
            // The quasi-Newton step first; where D makes it too short or not
            // a descent while the projected gradient is not small, the
            // projected steepest descent instead, so that a small step or an
            // uphill direction says something about the point, not about D.
            bool identity = false;
            for (;;) {
                bounded_step(x.data(), g.data(), box, held.data(), identity, product, v.data(), Hv,
                             h.data(), n);
                hn = norm2(h.data(), n);
                const bool tiny = (xnorm + xtol) * xtol >= hn;
                // The trust radius bounds the free part; the held
                // coordinates go to their bound, at most eps away.
                const double free_length = free_norm(h.data(), held.data(), n);
                bool cut = false;
                if (!tiny && free_length > 0 && (free_length > delta || scaled)) {
                    const double ratio = delta / free_length;
                    for (std::size_t i = 0; i < n; ++i)
                        if (held[i] == coordinate_free) h[i] = h[i] * ratio;
                    cut = true;
                }
                s0 = dot(g.data(), h.data(), n);
                if ((tiny || !(s0 < 0)) && !identity && !(grtol >= maxgrad)) {
                    identity = true;
                    continue;
                }
                if (tiny) return finish(stop_small_step, hn, StopSite::small_proposed_step);
                if (cut) scaled = true;
                break;
            }
        }

        // Only a negative slope is a descent: a NaN slope (from a NaN in g
        // or h) stops here, so no trial point is ever formed from a NaN.
        if (!(s0 < 0)) return finish(stop_no_progress, 0.0, StopSite::uphill);

        const LineSearchBuffers buffers{x_trial, g_trial,
                                        control.value ? &control.value : nullptr};
        LineSearchOutcome ls;
        if (!bounded) {
            ls = soft_line_search(fun, x, f, g, h, s0, buffers);
        } else {
            ProjectedPath path{x, h, g_old, box, moving};
            ls = soft_line_search_along(fun, path, f, g, s0, buffers);
        }
        neval = add_evaluations(neval, ls.evaluations);
        const double f_before = f;
        if (ls.alpha == 0) {
            if (detail) {
                detail->shortest_trial = ls.shortest_trial * norm2(h.data(), n);
                detail->promised_decrease = -(s0 * ls.shortest_trial);
                detail->shortest_trial_finite = ls.shortest_trial_finite;
                detail->shortest_trial_value = ls.shortest_trial_value;
                detail->shortest_trial_factor = ls.shortest_trial;
                detail->previous_trial_factor = ls.previous_trial;
                detail->previous_trial_value = ls.previous_trial_value;
            }
            return finish(stop_no_progress, 0.0, StopSite::line_search_failed);
        }

        f = ls.f;
        if (!bounded) {
            for (std::size_t i = 0; i < n; ++i) x[i] = h[i] * ls.alpha + x[i];
        } else {
            for (std::size_t i = 0; i < n; ++i) x[i] = box.clip(h[i] * ls.alpha + x[i], i);
        }
        maxgrad = gradient_size();
        xnorm = norm2(x.data(), n);

        // The step actually taken and the gradient change.
        if (limited) {
            form_pair(x.data(), g.data(), x_old.data(), g_old.data(), bounded, n);
            laststep = norm2(x_old.data(), n);
        } else {
            for (std::size_t i = 0; i < n; ++i) s[i] = x[i] - x_old[i];
            laststep = norm2(s.data(), n);
        }

        if (ftol_rel > 0) {
            const double fell = f_before - f;
            model_agreed = !scaled && ls.alpha == 1 && fell * 4 >= -s0 && -s0 >= fell;
        }
        if (ls.alpha < 1) {
            delta = delta * radius_cut_after_short_step;
        } else if (scaled && s0 * steep_slope_ratio > ls.slope) {
            delta = delta * radius_growth;
        }

        if (!limited) {
            for (std::size_t i = 0; i < n; ++i) y[i] = g[i] - g_old[i];
            // The update learns the curvature of the free coordinates only: a
            // coordinate that could not move tells nothing about it.
            if (bounded) reduce_pair(s.data(), y.data(), n);
        }
        const double thr = (xtol + xnorm) * xtol;

        // The stop rules, first that holds wins. They read nothing that the
        // update changes, so whether the run goes on is known before it: if
        // so, the update's sweep over D also forms the next iteration's Dg
        // instead of a separate pass.
        const std::int32_t stop = neval >= control.maxeval ? std::int32_t{stop_evaluation_limit}
                                  : thr >= laststep        ? std::int32_t{stop_small_step}
                                  : grtol >= maxgrad       ? std::int32_t{stop_small_gradient}
                                  : relative_gradient_small() ? std::int32_t{stop_relative_gradient}
                                                           : no_stop;
        // The bounded step multiplies D by the reduced gradient, not by g, so
        // the next product cannot be formed in the update's sweep.
        if (limited) {
            const double yy = dot_lm(g_old.data(), g_old.data(), n);
            pairs.offer(x_old.data(), g_old.data(), dot_lm(g_old.data(), x_old.data(), n), yy,
                        laststep, std::sqrt(yy));
        } else {
            if (scale_pending) scale_pending = !scale_identity(D.data(), s.data(), y.data(), laststep, n);
            if (stop == no_stop && !bounded) {
                product_ready = bfgs_update_with_product(D.data(), s.data(), y.data(), laststep,
                                                         work.data(), g.data(), Dg.data(), n, poll);
            } else {
                bfgs_update(D.data(), s.data(), y.data(), laststep, work.data(), n, poll);
            }
        }

        if (thr > delta) delta = thr;
        ++iterations;
        // After the update, so that an iteration that ends the run is
        // reported too; the callback gets copies and cannot touch the run.
        if (progress != nullptr && *progress) {
            Progress state;
            state.iteration = iterations;
            state.value = f;
            state.maxgradient = maxgrad;
            state.evaluations = neval;
            (*progress)(state);
        }
        if (stop != no_stop) return finish(stop, laststep, StopSite::after_iteration);
        scaled = false;
    }
}

template <class F>
Result minimize_impl(std::vector<double> x, F fun, const Control& control,
                     StopDetail* detail = nullptr, const CancelCheck* cancel = nullptr,
                     const ProgressCallback* progress = nullptr) {
    return minimize_run<F>(std::move(x), std::forward<F>(fun), control, nullptr, detail, cancel,
                           progress);
}

// The same for a Control the caller gives up: its inverse Hessian becomes
// the run's D without a copy.
template <class F>
Result minimize_impl(std::vector<double> x, F fun, Control&& control, StopDetail* detail = nullptr,
                     const CancelCheck* cancel = nullptr,
                     const ProgressCallback* progress = nullptr) {
    return minimize_run<F>(std::move(x), std::forward<F>(fun), control, &control.inv_hessian_lt,
                           detail, cancel, progress);
}

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
