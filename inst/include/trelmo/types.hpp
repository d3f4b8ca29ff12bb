// The records and the callback type that a caller of the optimizer sees.
#ifndef TRELMO_TYPES_HPP
#define TRELMO_TYPES_HPP

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace trelmo {

// The objective's value alone at x (Control::value).
using ValueFunction = std::function<double(const std::vector<double>& x)>;

// The scalar settings of a run and its limits: what every run of a chain
// of restarts shares. The core reads them and never changes them; a check
// of each (settings_check.hpp) runs before anything is allocated.
struct Settings {
    double grtol = 1e-6;   // stop when max |g_i| <= grtol
    double xtol = 1e-12;   // stop when a step <= xtol * (xtol + |x|)
    double stepmax = 1.0;  // initial trust radius
    std::int32_t maxeval = 500;
    // Limits on the variables: each empty (no limit on that side) or of
    // length n, -inf/+inf where a coordinate is open, lower == upper to fix
    // a coordinate. With a finite limit the start is projected onto the box,
    // the objective is called only at points inside it, and the gradient
    // tests read the projected gradient (bounded_step.hpp); with none, a run
    // is exactly the run without limits.
    std::vector<double> lower;
    std::vector<double> upper;
    // The inverse Hessian's form. 0: the dense packed matrix (n at most
    // 46340). m > 0: the m latest step and gradient-change pairs, applied
    // by the two-loop recursion from gamma*I (limited_memory.hpp); O(m*n)
    // memory and work per iteration, n limited only by memory.
    std::int32_t memory = 0;
    // Dense form only: before the first update, scale the identity by
    // s'y / y'y of the first pair (the limited form always scales).
    bool scale_initial = false;
    // Stop tests that scale with the problem (relative_tests.hpp); 0, the
    // default, leaves a test off. grtol_rel: stop (code 5), after an
    // iteration, when
    // sum_i |g_i| max(|x_i|, 1) / max(|f|, 1) <= grtol_rel. ftol_rel: stop
    // (code 6) when the decrease the quasi-Newton model predicts, g'Dg/2,
    // is at most ftol_rel |f|; read at the start of an iteration after the
    // first, in runs without limits.
    double grtol_rel = 0.0;
    double ftol_rel = 0.0;
    // A value good enough to stop at: the run stops (code 7) at the first
    // point it evaluates whose finite value is below value_target (whose
    // |value| is, when value_target_absolute), wherever that evaluation
    // is (the start, a trial of a line search, a poll), with that point
    // and value. -inf, the default, never stops. Where the value is asked
    // for alone (value below) the test reads it before any gradient is
    // formed there.
    double value_target = -std::numeric_limits<double>::infinity();
    bool value_target_absolute = false;
    // The objective's value alone at x, for an objective whose value costs
    // less than its value with the gradient (a gradient by finite
    // differences, or one computed apart). When set, a line search values
    // each trial first and asks the objective for the gradient only where
    // the value passes the decrease test (the objective is then called at
    // the point whose value it has just given, and may reuse it), and the
    // poll of a converged point (restart.hpp) compares values alone. Every
    // point, value and gradient of the run stays the same bits; a point
    // counts as one evaluation either way. Empty, the default: the
    // objective is always asked for both.
    ValueFunction value;
};

// What one run starts from instead of the identity: a dense inverse Hessian
// or the limited form's pairs. Restarts start afresh, without it.
struct StartState {
    // Initial inverse Hessian, packed lower triangle column by column
    // (n(n+1)/2 values), for memory = 0; empty means the identity.
    std::vector<double> inv_hessian_lt;
    // Limited form only: pairs to start from, oldest first, k*n doubles
    // each (pair j is elements j*n .. j*n+n-1), as a Result hands them out;
    // the latest `memory` of them are kept. Empty: start from the identity.
    std::vector<double> pairs_s;
    std::vector<double> pairs_y;
};

// Settings of one run and what it starts from.
struct Control : Settings, StartState {};

// Stop codes held in Result::convergence.
enum StopCode : std::int32_t {
    stop_small_gradient = 1,
    stop_small_step = 2,
    stop_evaluation_limit = 3,
    stop_no_progress = 4,
    stop_relative_gradient = 5,
    stop_relative_function = 6,
    stop_value_target = 7,
};

// Outcome of one run; it owns its vectors.
struct Result {
    std::vector<double> par;
    double value = 0.0;
    std::int32_t neval = 0;
    // The gradient's size at par; NaN after a stop at the value target at a
    // point whose value alone was asked for.
    double maxgradient = 0.0;
    double laststep = 0.0;
    std::int32_t convergence = 0;
    // The dense form's final matrix; empty in the limited form.
    std::vector<double> inv_hessian_lt;
    // The limited form's final pairs, oldest first, in Control's layout, so
    // that a later run can start from them; empty in the dense form.
    std::vector<double> pairs_s;
    std::vector<double> pairs_y;
};

// The objective: reads x (n values), writes the gradient into all n elements
// of g (never resizing it) and the value into f.
using Objective = std::function<void(const std::vector<double>& x,
                                     std::vector<double>& g, double& f)>;

// Restarts from the identity after a run that ends with code 4 (restart.hpp).
struct RestartControl {
    // At most this many restarts; 0 gives the single run of minimize().
    std::int32_t restarts = 50;
    // A restart that lowers the value by at most reltol * (|f| + reltol) is
    // no progress: the point counts as converged. sqrt(DBL_EPSILON).
    double reltol = 1.4901161193847656e-08;
    // Before a point counts as converged, poll it along the coordinate
    // directions (coordinate_poll.hpp) and go on from a lower point if one
    // is found; each poll that finds one counts as a restart.
    bool check_minimum = true;
    // When the runs end at a point shown not to be a minimum (rough, or on
    // the edge of the objective's domain) and budget is left, start once
    // more from the first point with the limited form keeping this many
    // pairs, and keep the lower end; 0, the default, never does. Meant for
    // a dense run whose early path went astray on a badly scaled start: the
    // limited form rescales its matrix at every iteration.
    std::int32_t second_start_memory = 0;
    // Asked with the best point when a run ends there at a failed line
    // search or an uphill direction, before a restart, until it answers
    // true: whether the objective now gives a more accurate gradient there
    // (one that differences forward switches to central differences where
    // the forward ones are found wanting). After a true the run goes on
    // from that point with its matrix and the new gradient. Empty, the
    // default: never asked.
    std::function<bool(const std::vector<double>& par)> sharpen_gradient;
};

struct RestartedResult {
    // The best point of all runs, with that run's fields; neval counts the
    // evaluations of every run.
    Result result;
    std::int32_t restarts = 0;
    // Code 1, 2, 5, 6 or 7, or a code-4 point that a restart from the identity could
    // not improve by more than reltol; never with a value or a gradient
    // component that is not finite.
    bool converged = false;
    // The value and every gradient component at the final point are finite.
    bool finite = true;
    // Not converged because the evaluation budget ran out: a run ended with
    // code 3, or a restart was still due when the budget was spent.
    bool evaluation_limit = false;
    // Not converged because the objective is not finite beyond the final
    // point: the restart that could not lower the value found no finite
    // value at its shortest trial, so nothing measured the gradient there
    // against the values (the point is on the edge of the objective's
    // domain, not a minimum).
    bool domain_edge = false;
    // Not converged because the objective is not smooth at the final point:
    // the restart that could not lower the value found, at its shortest
    // trial, a value higher by more than the restart test's tolerance, a
    // jump no slope and no rounding explain.
    bool rough = false;
    // Directions polled at the final point before it was called converged
    // (0 when it was not polled), and whether the budget let the poll reach
    // every direction it meant to.
    std::int32_t polled = 0;
    bool poll_complete = true;
    // The value at the starting point, from the first evaluation.
    double start_value = 0.0;
    // 0: no second start ran; 1: one ran and the first end stands; 2: one
    // ran and its end is the result (par, value and pairs of the limited
    // form; the verdict fields are the second start's).
    std::int32_t second_start = 0;
    // RestartControl::sharpen_gradient was asked and answered true.
    bool sharpened = false;
};

}  // namespace trelmo

#endif
