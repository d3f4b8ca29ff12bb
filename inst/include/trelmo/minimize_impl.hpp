// The templated worker: the trust-region quasi-Newton iteration, over the
// inverse Hessian's form (inverse_hessian_forms.hpp) and the region it runs
// in (regions.hpp), both chosen once per run. Callers instantiate it with
// their own callable type so that each evaluation is a direct call.
#ifndef TRELMO_MINIMIZE_IMPL_HPP
#define TRELMO_MINIMIZE_IMPL_HPP

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "box.hpp"
#include "cancel.hpp"
#include "fp_contract.hpp"
#include "inverse_hessian_forms.hpp"
#include "line_search.hpp"
#include "progress.hpp"
#include "regions.hpp"
#include "settings_check.hpp"
#include "types.hpp"
#include "vector_ops.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

// Trust radius after an iteration: cut when the line search took less than
// the full step, grown when a full step of the radius' length left the
// slope still steep.
constexpr double radius_cut_after_short_step = 0.35;  // factor after alpha < 1
constexpr double radius_growth = 3.0;                 // factor after a steep full step
// A slope at the new point below this fraction of the slope at the old one
// (both negative along a descent) counts as still steep.
constexpr double steep_slope_ratio = 0.7;

inline std::int32_t add_evaluations(std::int32_t neval, int k) {
    return neval > INT32_MAX - k ? INT32_MAX : neval + k;
}

// Whether a run's start is a point the caller has not evaluated yet, or
// one it has (a restart from its best point, a poll's point, the first point
// again), whose value was tested against the value target then.
enum class StartPoint { new_point, known_point };

// The evaluation at the start of a run into f and g; returns whether f
// reached the value target. With a target and the value alone at hand, a
// new point's value is tested before the gradient is asked for, as at every
// trial; a known point is evaluated in full, as the objective may serve it
// from what it keeps.
template <class F>
bool evaluate_start(F& fun, const Settings& settings, const ValueTarget& target,
                    StartPoint start, const std::vector<double>& x, std::vector<double>& g,
                    double& f, bool& gradient_formed) {
    gradient_formed = true;
    if (target.active() && settings.value && start == StartPoint::new_point) {
        f = settings.value(x);
        if (target.reached(f)) {
            gradient_formed = false;
            return true;
        }
        double again = 0.0;
        fun(x, g, again);
        return false;
    }
    fun(x, g, f);
    return target.reached(f);
}

// The run itself, in the form and region given. F is the callable's type,
// or a reference to it when the caller's object is to be called in place.
// progress, if set, is told where the run stands after every completed
// iteration; it only reads.
template <class Form, class Region, class F>
Result iterate(std::vector<double> x, F& fun, const Control& control, Form& form, Region& region,
               StopDetail* detail, const Poll& poll, const ProgressCallback* progress,
               StartPoint start) {
    TRELMO_NO_CONTRACT
    const std::size_t n = x.size();
    const double grtol = control.grtol;
    const double xtol = control.xtol;
    const ValueTarget target(control);
    region.enter(x);

    // g: the gradient at x; h: the step; x_old, g_old: x and g at the start
    // of the iteration (a form may keep its pair there once the step is
    // taken); x_trial, g_trial: the line search's trial point and its
    // gradient.
    std::vector<double> g(n, 0.0), h(n, 0.0), x_old(n, 0.0), g_old(n, 0.0);
    std::vector<double> x_trial(n, 0.0), g_trial(n, 0.0);
    // The step was cut (or stretched) to the trust radius; from the identity
    // the first step always has length stepmax.
    bool scaled = form.starts_from_identity();

    double f = 0.0;
    bool gradient_formed = true;
    const bool reached_at_start =
        evaluate_start(fun, control, target, start, static_cast<const std::vector<double>&>(x), g,
                       f, gradient_formed);
    std::int32_t neval = 1;
    if (detail) detail->start_value = f;
    double xnorm = norm2(x.data(), n);
    double maxgrad = gradient_formed ? region.gradient_size(x, g)
                                     : std::numeric_limits<double>::quiet_NaN();
    double laststep = 0.0;
    std::int32_t iterations = 0;

    auto finish = [&](std::int32_t code, double step, StopSite site) {
        if (detail) {
            detail->site = site;
            detail->iterations = iterations;
            detail->last_step_taken = laststep;
            detail->finite = std::isfinite(f) && (!gradient_formed || all_finite(g));
            if (gradient_formed) {
                detail->gradient = g;
            } else {
                detail->gradient.clear();
            }
        }
        Result r;
        form.leave(r, detail, iterations, site, x_old, g_old);
        r.par = std::move(x);
        r.value = f;
        r.neval = neval;
        r.maxgradient = maxgrad;
        r.laststep = step;
        r.convergence = code;
        return r;
    };

    if (reached_at_start) return finish(stop_value_target, 0.0, StopSite::value_target);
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
        return grtol_rel > 0 && grtol_rel >= region.relative_gradient(x, g, f);
    };
    // Whether the model's prediction can be believed: the last step was the
    // whole quasi-Newton step, neither cut by the trust radius nor by the
    // line search, and the value fell by between half and twice the
    // decrease the model promised for it (-s0/2). Far from a minimum a
    // matrix learned from steep steps can predict almost nothing where the
    // objective falls by orders of magnitude.
    bool model_agreed = false;
    double delta = control.stepmax;

    for (;;) {
        poll();
        x_old = x;
        g_old = g;

        const StepContext context{f, xnorm, xtol, delta, maxgrad, grtol, ftol_rel, model_agreed};
        const Proposal step = region.propose(form, x, g, h, context, scaled);
        if (step.stop != no_stop) return finish(step.stop, step.length, step.site);
        const double s0 = step.slope;

        // Only a negative slope is a descent: a NaN slope (from a NaN in g
        // or h) stops here, so no trial point is ever formed from a NaN.
        if (!(s0 < 0)) return finish(stop_no_progress, 0.0, StopSite::uphill);

        const LineSearchBuffers buffers{x_trial, g_trial,
                                        control.value ? &control.value : nullptr, target};
        const LineSearchOutcome ls = region.search(fun, x, f, g, g_old, h, s0, buffers);
        neval = add_evaluations(neval, ls.evaluations);
        if (ls.reached_target) {
            // The trial that reached it is the result, as evaluated.
            x = x_trial;
            f = ls.f;
            gradient_formed = ls.target_gradient;
            if (gradient_formed) g = g_trial;
            maxgrad = gradient_formed ? region.gradient_size(x, g)
                                      : std::numeric_limits<double>::quiet_NaN();
            return finish(stop_value_target, 0.0, StopSite::value_target);
        }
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
        region.move(x, h, ls.alpha);
        maxgrad = region.gradient_size(x, g);
        xnorm = norm2(x.data(), n);

        // The step actually taken and the gradient change; the update learns
        // the curvature of the coordinates that moved when the region says
        // so: a coordinate that could not move tells nothing about it.
        laststep = form.take_pair(x.data(), g.data(), x_old.data(), g_old.data(),
                                  Region::reduces_pairs);

        if (ftol_rel > 0) {
            const double fell = f_before - f;
            model_agreed = !scaled && ls.alpha == 1 && fell * 4 >= -s0 && -s0 >= fell;
        }
        if (ls.alpha < 1) {
            delta = delta * radius_cut_after_short_step;
        } else if (scaled && s0 * steep_slope_ratio > ls.slope) {
            delta = delta * radius_growth;
        }
        const double thr = (xtol + xnorm) * xtol;

        // The stop rules, first that holds wins. They read nothing that the
        // update changes, so whether the run goes on is known before it: if
        // so, and the next step is -(H g), the update may form H g too.
        const std::int32_t stop = neval >= control.maxeval ? std::int32_t{stop_evaluation_limit}
                                  : thr >= laststep        ? std::int32_t{stop_small_step}
                                  : grtol >= maxgrad       ? std::int32_t{stop_small_gradient}
                                  : relative_gradient_small() ? std::int32_t{stop_relative_gradient}
                                                           : no_stop;
        form.update(laststep, g.data(), stop == no_stop && Region::steps_along_gradient);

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

// Checks the settings, then runs in the form and region they ask for. When
// owned_inv_hessian is control's own given matrix, handed over by the
// caller, the dense form takes it without a copy.
template <class F>
Result minimize_run(std::vector<double> x, F fun, const Control& control,
                    std::vector<double>* owned_inv_hessian, StopDetail* detail,
                    const CancelCheck* cancel, const ProgressCallback* progress,
                    StartPoint start) {
    check_settings(x.size(), control);
    const Poll poll{cancel};
    const std::size_t n = x.size();
    // With a finite limit somewhere the run takes the bounded iteration
    // (bounded_step.hpp); without one, nothing differs from a run that was
    // never given limits.
    auto in_form = [&](auto& form) {
        if (has_finite_bound(control)) {
            BoxRegion region(n, control);
            return iterate(std::move(x), fun, control, form, region, detail, poll, progress, start);
        }
        FreeRegion region(n);
        return iterate(std::move(x), fun, control, form, region, detail, poll, progress, start);
    };
    if (control.memory > 0) {
        LimitedForm form(n, control, owned_inv_hessian, poll);
        return in_form(form);
    }
    DenseForm form(n, control, owned_inv_hessian, poll);
    return in_form(form);
}

template <class F>
Result minimize_impl(std::vector<double> x, F fun, const Control& control,
                     StopDetail* detail = nullptr, const CancelCheck* cancel = nullptr,
                     const ProgressCallback* progress = nullptr,
                     StartPoint start = StartPoint::new_point) {
    return minimize_run<F>(std::move(x), std::forward<F>(fun), control, nullptr, detail, cancel,
                           progress, start);
}

// The same for a Control the caller gives up: its inverse Hessian becomes
// the run's D without a copy.
template <class F>
Result minimize_impl(std::vector<double> x, F fun, Control&& control, StopDetail* detail = nullptr,
                     const CancelCheck* cancel = nullptr,
                     const ProgressCallback* progress = nullptr,
                     StartPoint start = StartPoint::new_point) {
    return minimize_run<F>(std::move(x), std::forward<F>(fun), control, &control.inv_hessian_lt,
                           detail, cancel, progress, start);
}

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
