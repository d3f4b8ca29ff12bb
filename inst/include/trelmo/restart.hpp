// Restarts from the identity. A run of the core can end with "no progress
// possible" (code 4) long before a minimum: after huge early gradients the
// BFGS updates can leave D as rounding noise that points uphill, and from
// the identity a first step stretched to the trust radius can overshoot a
// minimum that lies much closer, so that every trial fails. Starting again
// from the best point with a fresh identity and a trust radius suited to the
// case recovers both. Each restart is an ordinary call of the exact core, so
// the result is still the same bits everywhere.
#ifndef TRELMO_RESTART_HPP
#define TRELMO_RESTART_HPP

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "coordinate_poll.hpp"
#include "fp_contract.hpp"
#include "minimize_impl.hpp"
#include "positive_definite.hpp"
#include "progress.hpp"
#include "types.hpp"

TRELMO_STRICT_FP_BEGIN

namespace trelmo {
namespace detail {

// After a failed line search the next radius stays well below its shortest
// trial, which already gave no decrease.
constexpr double restart_radius_below_shortest_trial = 0.1;

inline void check_restart_control(const RestartControl& rc) {
    auto refuse_restart = [](const char* setting, const char* rule) {
        throw SettingError(setting, SettingFault::range,
                           std::string("trelmo::minimize_with_restarts: ") + rule);
    };
    if (rc.restarts < 0) refuse_restart("restarts", "restarts must be >= 0");
    if (!(rc.reltol >= 0)) refuse_restart("reltol", "reltol must be >= 0");
    if (rc.second_start_memory < 0)
        refuse_restart("second_start_memory", "second_start_memory must be >= 0");
}

// The trust radius of a restart after a run that ended with code 4, or 0
// when a restart cannot help: none after a failed search that tried nothing
// measurable, and none that would repeat the run just made.
inline double restart_radius(const StopDetail& d, double last_stepmax, bool last_from_identity) {
    TRELMO_NO_CONTRACT
    double radius = 0.0;
    if (d.site == StopSite::line_search_failed) {
        radius = d.shortest_trial * restart_radius_below_shortest_trial;
    } else if (d.site == StopSite::uphill) {
        // About the length of the last step taken; a run that took none
        // gets the radius it started with, from the identity this time.
        radius = d.last_step_taken > 0 ? d.last_step_taken : last_stepmax;
        if (d.last_step_taken == 0 && last_from_identity) radius = 0.0;
    }
    return std::isfinite(radius) && radius > 0 ? radius : 0.0;
}

// A restart without progress that ended at a failed line search whose slope
// promised more than reltol over its shortest trial, or at an uphill
// direction, says nothing about the point: the search overshot (a minimum
// closer still, a region where the value is not a number) or the updates
// broke down again. Only a restart that ran out of progress for a reason
// of its own lets the point count as converged.
inline bool inconclusive(const StopDetail& d, std::int32_t code, double f, double reltol) {
    TRELMO_NO_CONTRACT
    if (code != stop_no_progress) return false;
    if (d.site == StopSite::uphill) return true;
    return d.site == StopSite::line_search_failed &&
           d.promised_decrease > reltol * (std::fabs(f) + reltol);
}

// Whether a failed search's trials rose above f0, the value it started from,
// as a jump does: the shortest trial by more than reltol * (|f0| + reltol),
// and by more than the trial before it times the square root of their step
// ratio (a smooth rise shrinks at least in proportion to the step).
inline bool is_jump(const StopDetail& d, double f0, double reltol) {
    TRELMO_NO_CONTRACT
    if (!(d.previous_trial_factor > 0)) return false;
    const double rise = d.shortest_trial_value - f0;
    const double previous_rise = d.previous_trial_value - f0;
    const double shrink = std::sqrt(d.shortest_trial_factor / d.previous_trial_factor);
    return rise > reltol * (std::fabs(f0) + reltol) && rise > previous_rise * shrink;
}

// Where the runs before the current one left off, so that a caller watching
// the progress sees one sequence of iterations and evaluations over all runs.
struct ProgressOffset {
    std::int32_t iterations = 0;
    std::int32_t evaluations = 0;
    std::int32_t restarts = 0;
};

// The poll's share of the evaluations: a tenth of those the runs made, at
// least 20, and one fewer than the budget leaves. On a large coupled
// problem the last step's diagonal secants say little, and a poll of every
// coordinate they leave thin cost 30 times the run (5741 evaluations after
// 188 on a 20000-parameter smoothing fit); a check should cost a fraction.
constexpr std::int32_t poll_budget_floor = 20;
constexpr std::int32_t poll_budget_share = 10;

inline std::int32_t poll_budget(std::int32_t used, std::int32_t maxeval) {
    const std::int32_t share = used / poll_budget_share;
    const std::int32_t cap = share > poll_budget_floor ? share : poll_budget_floor;
    const std::int32_t left = maxeval - used - 1;
    return left < cap ? left : cap;
}

// A run's settings without what it starts from (a given inverse Hessian or
// pairs): the settings of a run from the identity.
inline Control settings_without_start(const Control& control) {
    Control run;
    static_cast<Settings&>(run) = control;
    return run;
}

// control is taken by value: a given inverse Hessian moves into the first
// run (callers that hand theirs over with std::move make no copy of it), and
// the restarts start from the identity (in the limited form: with no pairs).
// The runs from x and their restarts and polls; `iterations`, when not
// null, receives the iterations they completed. Every run after the first
// starts at a point evaluated before; so does the first, when `start` says.
//
// A run that stops at the value target ends the chain with its point,
// whatever the values before it: with an absolute target (|value| below it)
// that point need not be the lowest.
template <class F>
RestartedResult restart_chain(std::vector<double> x, F& fun, Control control,
                              const RestartControl& rc, const CancelCheck* cancel,
                              const ProgressCallback* progress, std::int32_t* iterations,
                              StartPoint start = StartPoint::new_point) {
    TRELMO_NO_CONTRACT
    // Each run counts from zero; the runs' callback adds what came before.
    ProgressOffset offset;
    ProgressCallback continued;
    if (progress != nullptr && *progress) {
        continued = [&offset, progress](const Progress& p) {
            Progress q = p;
            q.iteration = add_evaluations(offset.iterations, p.iteration);
            q.evaluations = add_evaluations(offset.evaluations, p.evaluations);
            q.restarts = offset.restarts;
            (*progress)(q);
        };
    }
    Control run = settings_without_start(control);
    const std::int32_t maxeval = control.maxeval;
    bool from_identity = control.inv_hessian_lt.empty() && control.pairs_s.empty();
    RestartedResult out;
    StopDetail detail;
    out.result = minimize_impl(std::move(x), std::ref(fun), std::move(control), &detail, cancel,
                               &continued, start);
    std::int32_t total = out.result.neval;
    offset.iterations = detail.iterations;
    out.start_value = detail.start_value;
    bool no_progress_left = false;
    bool domain_edge = false;
    bool rough = false;
    bool converged = false;
    bool restart_due = false;

    // Restarts until the run cannot go on, then the poll of a converged
    // point; a poll that finds a lower point starts the next round.
    for (;;) {
        // A point whose value or gradient is not finite gives the same at every
        // restart from it: nothing to gain there.
        while (out.result.convergence == stop_no_progress && out.restarts < rc.restarts &&
               total < maxeval && detail.finite) {
            // Near a minimum a search with a differenced gradient fails on
            // the differences' own error: the objective is asked whether it
            // can do better there before a restart measures the point.
            if (!out.sharpened && rc.sharpen_gradient &&
                (detail.site == StopSite::line_search_failed ||
                 detail.site == StopSite::uphill)) {
                out.sharpened = rc.sharpen_gradient(out.result.par);
                if (out.sharpened) {
                    // The matrix learned the curvature well enough; the
                    // gradient was what failed. The run goes on from the
                    // best point with it, from a step as long as the last.
                    Control warm = run;
                    warm.maxeval = maxeval - total;
                    if (detail.last_step_taken > 0) warm.stepmax = detail.last_step_taken;
                    if (run.memory > 0) {
                        warm.pairs_s = out.result.pairs_s;
                        warm.pairs_y = out.result.pairs_y;
                    } else if (is_positive_definite(out.result.inv_hessian_lt,
                                                    out.result.par.size(), Poll{cancel})) {
                        warm.inv_hessian_lt = out.result.inv_hessian_lt;
                    }
                    StopDetail next_detail;
                    offset.evaluations = total;
                    Result next = minimize_impl(out.result.par, std::ref(fun), std::move(warm),
                                                &next_detail, cancel, &continued,
                                                StartPoint::known_point);
                    total = add_evaluations(total, next.neval);
                    offset.iterations = add_evaluations(offset.iterations, next_detail.iterations);
                    // It starts at the best point and only goes down from it.
                    out.result = std::move(next);
                    detail = std::move(next_detail);
                    continue;
                }
            }
            const double radius = restart_radius(detail, run.stepmax, from_identity);
            if (radius == 0.0) break;
            run.stepmax = radius;
            run.maxeval = maxeval - total;
            from_identity = true;

            StopDetail next_detail;
            offset.evaluations = total;
            offset.restarts = out.restarts + 1;
            Result next = minimize_impl(out.result.par, std::ref(fun), run, &next_detail, cancel,
                                        &continued, StartPoint::known_point);
            const std::int32_t next_code = next.convergence;
        const double next_value = next.value;
            total = add_evaluations(total, next.neval);
            offset.iterations = add_evaluations(offset.iterations, next_detail.iterations);
            ++out.restarts;

            const double f = out.result.value;
            const bool gained = f - next.value > rc.reltol * (std::fabs(f) + rc.reltol);
            // Keep the lower value; on a tie the earlier run keeps its point and
            // its inverse Hessian, which knows more than a fresh identity.
            if (next.value < f || next_code == stop_value_target) {
                out.result = std::move(next);
                detail = next_detail;
            }
            if (!gained) {
                // A restart that kept the point stopped at it, so its detail
                // describes the point too, and places the next restart.
                if (inconclusive(next_detail, next_code, f, rc.reltol)) {
                    detail = next_detail;
                    continue;
                }
                // Otherwise the best point stands: a fresh start from it found
                // nothing worth having. A restart cut short by the budget proves
                // nothing, and neither does one whose shortest trial had no
                // finite value: there the short step says where the objective
                // ends, not that the gradient is at the level of the values'
                // noise.
                domain_edge = next_code == stop_no_progress &&
                              next_detail.site == StopSite::line_search_failed &&
                              !next_detail.shortest_trial_finite;
                // Nor does one whose shortest trial jumped above the value
                // the search started from by more than the tolerance, by
                // nearly as much as the trial before it: on a smooth
                // objective a rise shrinks with the step (at least as fast
                // as the step, along a wrong slope), and rounding is below
                // the tolerance. A jump does not shrink.
                rough = next_code == stop_no_progress && !domain_edge &&
                        next_detail.site == StopSite::line_search_failed &&
                        is_jump(next_detail, next_value, rc.reltol);
                no_progress_left = next_code != stop_evaluation_limit && !domain_edge && !rough;
                break;
            }
        }
        restart_due = out.result.convergence == stop_no_progress && !no_progress_left &&
                      !domain_edge && !rough && out.restarts < rc.restarts;
        const std::int32_t code = out.result.convergence;
        // A value at the target is what the caller asked for: nothing to
        // poll or restart for.
        if (code == stop_value_target) {
            converged = true;
            break;
        }
        converged = detail.finite && (code == stop_small_gradient || code == stop_small_step ||
                                      code == stop_relative_gradient ||
                                      code == stop_relative_function ||
                                      (code == stop_no_progress && no_progress_left));
        // A converged point is polled before it is believed; a poll that finds
        // a lower point starts the next run there (a restart from the
        // identity, with the poll's step as its radius), and that run's end is
        // judged, and polled, in turn. One evaluation is kept back for it.
        if (!converged || !rc.check_minimum || out.restarts >= rc.restarts ||
            detail.gradient.size() != out.result.par.size() || maxeval - total < 2)
            break;
        const double f = out.result.value;
        const CoordinatePoll found = poll_coordinates(
            fun, out.result.par, f, detail.gradient, detail.last_s, detail.last_y, run.lower,
            run.upper, run.grtol,
            rc.reltol * (std::fabs(f) + rc.reltol), poll_budget(total, maxeval), Poll{cancel},
            run.value, ValueTarget(run));
        total = add_evaluations(total, found.evaluations);
        if (found.reached_target) {
            // The poll's trial is the result, as evaluated.
            const std::size_t n = found.x.size();
            out.result.par = found.x;
            out.result.value = found.f;
            out.result.convergence = stop_value_target;
            out.result.laststep = 0.0;
            out.result.maxgradient =
                found.gradient.empty() ? std::numeric_limits<double>::quiet_NaN()
                : has_finite_bound(run)
                    ? projected_max_abs(found.x.data(), found.gradient.data(), make_box(n, run), n)
                    : max_abs(found.gradient.data(), n);
            detail.finite = found.gradient.empty() || all_finite(found.gradient);
            out.polled = 0;
            converged = true;
            break;
        }
        out.polled = found.directions;
        out.poll_complete = found.complete;
        if (!found.lower) break;
        run.stepmax = found.step;
        run.maxeval = maxeval - total;
        from_identity = true;
        StopDetail next_detail;
        offset.evaluations = total;
        offset.restarts = out.restarts + 1;
        Result next = minimize_impl(found.x, std::ref(fun), run, &next_detail, cancel, &continued,
                                    StartPoint::known_point);
        total = add_evaluations(total, next.neval);
        offset.iterations = add_evaluations(offset.iterations, next_detail.iterations);
        ++out.restarts;
        // The run only goes down from the poll's point, already lower; one
        // that ends where the value or gradient is not finite leaves the
        // point polled as it stood.
        if (!next_detail.finite && next.convergence != stop_value_target) break;
        out.result = std::move(next);
        detail = std::move(next_detail);
        out.polled = 0;
        out.poll_complete = true;
        no_progress_left = false;
        domain_edge = false;
        rough = false;
    }
    out.result.neval = total;
    out.finite = detail.finite;
    const std::int32_t code = out.result.convergence;
    out.converged = converged;
    out.evaluation_limit = !out.converged && (code == stop_evaluation_limit ||
                                              (restart_due && total >= maxeval));
    out.domain_edge = domain_edge;
    out.rough = rough;
    if (iterations != nullptr) *iterations = offset.iterations;
    return out;
}

// The chain of runs from x; then, when RestartControl::second_start_memory
// asks for it and the chain ended at a point shown not to be a minimum, a
// second chain from x in the limited form.
template <class F>
RestartedResult minimize_with_restarts_impl(std::vector<double> x, F fun, Control control,
                                            const RestartControl& rc,
                                            const CancelCheck* cancel = nullptr,
                                            const ProgressCallback* progress = nullptr) {
    TRELMO_NO_CONTRACT
    check_restart_control(rc);
    std::int32_t iterations = 0;
    // The limited form starts from no pairs, so only a dense first chain is
    // followed by a second start.
    if (rc.second_start_memory <= 0 || control.memory != 0)
        return restart_chain(std::move(x), fun, std::move(control), rc, cancel, progress,
                             &iterations);

    Control second = settings_without_start(control);
    second.memory = rc.second_start_memory;
    second.scale_initial = false;
    const std::int32_t maxeval = control.maxeval;
    std::vector<double> first_point = x;
    RestartedResult out = restart_chain(std::move(x), fun, std::move(control), rc, cancel,
                                        progress, &iterations);
    const std::int32_t total = out.result.neval;
    if (!(out.rough || out.domain_edge) || out.restarts >= rc.restarts || maxeval - total < 2)
        return out;

    // Its evaluations, iterations and restarts continue the first chain's
    // count, the second start itself counting as a restart.
    second.maxeval = maxeval - total;
    const std::int32_t done_restarts = out.restarts + 1;
    RestartControl second_rc = rc;
    second_rc.second_start_memory = 0;
    second_rc.restarts = rc.restarts - done_restarts;
    ProgressCallback after;
    if (progress != nullptr && *progress) {
        after = [total, iterations, done_restarts, progress](const Progress& p) {
            Progress q = p;
            q.iteration = add_evaluations(iterations, p.iteration);
            q.evaluations = add_evaluations(total, p.evaluations);
            q.restarts = add_evaluations(done_restarts, p.restarts);
            (*progress)(q);
        };
    }
    RestartedResult next = restart_chain(std::move(first_point), fun, std::move(second),
                                         second_rc, cancel, &after, nullptr,
                                         StartPoint::known_point);
    const std::int32_t all = add_evaluations(total, next.result.neval);
    const std::int32_t restarts = add_evaluations(done_restarts, next.restarts);
    // The lower end wins (or one at the value target); on a tie the first,
    // whose verdict already stood.
    if (next.result.value < out.result.value ||
        next.result.convergence == stop_value_target) {
        next.result.neval = all;
        next.restarts = restarts;
        next.start_value = out.start_value;
        next.second_start = 2;
        next.sharpened = next.sharpened || out.sharpened;
        return next;
    }
    out.result.neval = all;
    out.restarts = restarts;
    out.second_start = 1;
    out.sharpened = out.sharpened || next.sharpened;
    return out;
}

}  // namespace detail
}  // namespace trelmo

TRELMO_STRICT_FP_END

#endif
