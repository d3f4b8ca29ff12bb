#' Minimize a smooth function with a trust-region quasi-Newton method
#'
#' `trelmo()` minimizes `fn` starting from `par`, in the manner of
#' [stats::optim()]. The method keeps a BFGS approximation of the inverse
#' Hessian, takes the quasi-Newton step cut to a trust radius, and accepts a
#' multiple of it through a soft line search of at most five evaluations. Its
#' arithmetic follows a fixed order of operations, so a run gives the same
#' result to the last bit on every platform.
#'
#' @param par starting point: a numeric vector. Its names are passed to `fn`
#'   and `gr` and kept in the result.
#' @param fn the objective: an R function of the parameter vector (and `...`)
#'   returning one number, or an external pointer to a compiled objective made
#'   with `trelmor::make_objective()` in C++ (see the package help,
#'   [trelmor-package]); then `gr` and `...` must not be given.
#' @param gr the gradient: an R function returning a numeric vector as long as
#'   `par`, or `NULL` to use finite differences of `fn` (see `control$grad`).
#' @param ... further arguments passed to `fn` and `gr`, which are called as
#'   `fn(x, ...)`, as `optim()` calls them. R matches an extra argument whose
#'   name abbreviates `par`, `fn` or `gr` (such as `p`) to that argument: give
#'   it another name or pass a closure. Arguments after `...` must be named in
#'   full. All of trelmor's functions follow this rule.
#' @param lower,upper limits on the parameters: numeric vectors as long as
#'   `par`, or of length 1 for all (default `-Inf` and `Inf`, no limit;
#'   `lower == upper` fixes a parameter). The start is moved into the box
#'   and the objective is never called outside it: trial points, restarts,
#'   finite differences (which step inward at a limit) and the Hessian
#'   included. With a finite limit the method is a projected quasi-Newton
#'   method (see the package help); with none, the run is exactly the
#'   unbounded one.
#' @param control a list of settings; unknown names are an error.
#'   \describe{
#'     \item{`grtol`}{stop when the largest absolute gradient component is at
#'       most this (default `1e-6`). Giving it asks for this absolute test:
#'       the relative one below is then off unless `grtol_rel` is given too.}
#'     \item{`grtol_rel`}{stop (code 5) when the relative gradient
#'       `sum(|g_i| * max(|x_i|, 1)) / max(|value|, 1)` is at most this
#'       (default `1e-5`; `0` turns it off). It scales with the problem: a
#'       gradient summed over many rows grows with the value it is the
#'       gradient of. See the package README.}
#'     \item{`ftol_rel`}{stop (code 6) when the decrease the quasi-Newton
#'       model predicts, `g'Dg/2`, is at most `ftol_rel * |value|`, read
#'       only after a whole quasi-Newton step whose decrease the model
#'       foresaw within a factor of 2, and without limits (default `0`, off).}
#'     \item{`xtol`}{stop when a step is at most `xtol * (xtol + |x|)`
#'       (default `1e-12`).}
#'     \item{`stepmax`}{initial trust radius, the largest length of the first
#'       step (default `1`).}
#'     \item{`maxeval`}{evaluation limit for all runs together, checked after
#'       each iteration, so it may be exceeded by up to 5 (default
#'       `max(1000, 50 * length(par))`).}
#'     \item{`restarts`}{when a run ends with no progress possible (stop code
#'       4), it is continued from the best point with a fresh identity inverse
#'       Hessian and a trust radius suited to the case, at most this many
#'       times (default `50`); `0` gives a single run.}
#'     \item{`reltol`}{a restart that lowers the value by at most
#'       `reltol * (|value| + reltol)` ends the restarts, and the point counts
#'       as converged (default `sqrt(.Machine$double.eps)`, as in
#'       [stats::optim()]).}
#'     \item{`check_minimum`}{`TRUE` (default): before a point counts as
#'       converged, the coordinates on which the evidence is thin (at a limit
#'       with a gradient near zero there, or free with a curvature the last
#'       step found too small to matter, or all after a stop at the first
#'       iteration) are polled, one trial each along the downhill or inward
#'       side, widened while the value falls; a decrease by more than
#'       `reltol * (|value| + reltol)` shows the point is no minimum, and the
#'       run goes on from there (counted as a restart). At a minimum it costs
#'       one evaluation per polled coordinate, of `fn` alone (no gradient). The message says how many
#'       were polled. `FALSE` trusts the first-order tests alone.}
#'     \item{`grad`}{`"forward"` (default) or `"central"` finite differences
#'       when `gr` is `NULL`, or `"auto"`: forward ones until a line search
#'       fails at the best point so far, where the `n` backward values beside
#'       the forward ones give the central gradient; if the forward one is
#'       off from it by more than half its length, the run goes on from there
#'       with central differences and its matrix (Gill, Murray and Wright,
#'       \emph{Practical Optimization}, 1981, section 8.6). Near a minimum a
#'       forward quotient is off by about `h f''/2`, which can hold a run
#'       short of the minimum; central ones cost `2n` calls per gradient
#'       instead of `n`.}
#'     \item{`gradstep`}{`c(relative, absolute)`: the difference step of
#'       coordinate `x` is `|x| * relative + absolute` (default
#'       `c(1e-6, 1e-8)`); both finite, `relative >= 0`, `absolute > 0`.}
#'     \item{`parallel`}{`TRUE` evaluates the calls of `fn` of each gradient
#'       trelmo differences (forward or central, inward steps at limits
#'       included) side by side on the current [future::plan()], in as many
#'       chunks as the plan has workers; the line search stays sequential.
#'       Default `FALSE`; no effect with `gr` or on the sequential plan.
#'       Every plan gives the result, counts, trace and errors of a
#'       sequential run, to the bit (an `fn` that draws random numbers, or
#'       carries state from one call to the next, gives values that depend on
#'       where it runs). `fn` and the globals and packages future finds for
#'       it travel to each worker once per run. It pays when a gradient's
#'       calls take well over the plan's round trip, about 60 ms per gradient
#'       with two multisession workers where it was measured: from about
#'       10 ms per call at 20 parameters, 100 ms at 5 (1.69x with forward,
#'       1.82x with central differences at 50 ms and 20 parameters; see the
#'       README). Inside [trelmo_multistart()]'s fits the plan is its next
#'       level, sequential unless the plan nests. Needs the future package.}
#'     \item{`invhessian_lt`}{initial inverse Hessian: `NULL` (identity, the
#'       default), a packed lower triangle as in the result, or a full
#'       symmetric positive definite matrix. Pass the `invhessian_lt` of an
#'       earlier result to warm-start a run (dense form only).}
#'     \item{`memory`}{the form of the inverse Hessian: `0`, the dense
#'       `n x n` matrix (at most 46340 parameters), or `m > 0`, the limited
#'       form that keeps the `m` latest step and gradient-change pairs and
#'       applies them by the two-loop recursion from a scaled identity:
#'       `O(m * n)` memory and work per iteration, for any `n` memory allows.
#'       Default: `0` below 10 parameters, `20` from 10 on (chosen from
#'       measurements, see the package README).}
#'     \item{`pairs`}{the limited form's warm start: the `pairs` of an earlier
#'       result, `list(s, y)` of two `n x k` matrices, oldest pair first; the
#'       latest `memory` of them are kept.}
#'     \item{`scale_initial`}{dense form only: `TRUE` scales the identity by
#'       `s'y / y'y` of the first step before the first update (default
#'       `FALSE`).}
#'     \item{`second_start`}{`TRUE` (default): when the dense form's runs end
#'       at a point shown not to be a minimum (the objective is not smooth
#'       there, or its domain ends there), the run starts once more from
#'       `par` in the limited form with 20 pairs, which rescales its matrix
#'       at every iteration, with what is left of `maxeval` and `restarts`,
#'       and keeps the lower end. It costs nothing on runs that converge; the
#'       message says when one was made. `FALSE` never does.}
#'     \item{`trace`}{`FALSE` (default) prints and records nothing. `TRUE`
#'       prints a line every `REPORT` iterations while the run goes on, as
#'       `iter   10 value 1.234568e+00 max|g| 3.2e-04 evals 14`: the
#'       iterations so far, the value at the current point, its largest
#'       absolute gradient component and the evaluations so far, all counted
#'       on across restarts, with `restarts k` appended once a restart has
#'       begun. It also records the value at every evaluation (result
#'       element `trace`, see [plot.trelmo()]); `"par"` records the point
#'       too. A compiled objective is recorded in compiled code, with no call
#'       into R.}
#'     \item{`REPORT`}{iterations between two lines printed with `trace`, a
#'       whole number `>= 1` (default `10`).}
#'   }
#' @param hessian if `TRUE`, also return a finite-difference Hessian at the
#'   solution, computed by [stats::optimHess()]; with limits, from differences
#'   that step into the box only (rows and columns of fixed parameters are `NA`).
#' @return A list of class `"trelmo"`:
#'   \item{par}{the point where the minimization ended: the final point of
#'     the last run (of the last restart, if any). It is not always the
#'     lowest point evaluated: a point evaluated on the way, such as a trial
#'     point of the line search or a point of the finite differences, can
#'     have a value a hair lower.}
#'   \item{value}{`fn` at `par`.}
#'   \item{convergence}{as in [stats::optim()]: `0` converged, `1` the
#'     evaluation limit stopped the run, `52` no progress was possible without
#'     convergence, or the value or a gradient component at `par` is not
#'     finite. Converged means stop code 1, 2, 5 or 6, or a point from which a
#'     restart from the identity could not lower the value by more than
#'     `reltol * (|value| + reltol)`; never with a value or gradient that is
#'     not finite.}
#'   \item{code}{the optimizer's stop code of the run that gave `par`: 1
#'     small gradient, 2 small step, 3 evaluation limit, 4 no progress
#'     possible (no descent direction, or no acceptable point on the line
#'     search), 5 small relative gradient, 6 small predicted decrease.}
#'   \item{restarts}{the number of restarts made.}
#'   \item{message}{a sentence describing how the run ended.}
#'   \item{counts}{evaluations of the objective, named like [stats::optim()]'s:
#'     `function`, all of them, and `gradient`, those that formed the
#'     gradient too (with R functions, a line search trial or a poll trial
#'     gets its gradient only where its value passes; otherwise each
#'     evaluation counts once for both).}
#'   \item{invhessian_lt}{the final inverse Hessian approximation, packed
#'     (dense form; empty in the limited form); [invhessian()] expands it.}
#'   \item{memory}{the form that ran: `0` dense, `m` the limited form's
#'     number of pairs.}
#'   \item{pairs}{limited form: the final pairs, `list(s, y)` of two
#'     `n x k` matrices, oldest first, for `control$pairs`.}
#'   \item{info}{`maxgradient` (largest absolute gradient component at
#'     `par`), `laststep` (length of the last step), `stepmax` (as given),
#'     `neval`, and with finite differences `fn_calls`, the number of calls of
#'     `fn` they made in all, `differences` (`"forward"` or `"central"`, those
#'     in use at the end) and `forward_error`: where central differences were
#'     formed at `par`, the largest difference there between a forward
#'     quotient and the central one, `|f(x+h) - 2f(x) + f(x-h)| / (2h)`, an
#'     estimate of the forward gradient's error and a bound on the central
#'     one's; `NA` otherwise.}
#'   \item{at_bound}{with a finite limit: where each parameter ends, `"lower"`,
#'     `"upper"`, `"fixed"` (`lower == upper`) or `""` (free).}
#'   \item{hessian}{with `hessian = TRUE`.}
#'   \item{trace}{with `control$trace`: `value` at every
#'     evaluation (and `par`, one row per evaluation, with `trace = "par"`).}
#' @seealso [trelmo_optim()] for code written for `optim()`, [trelmo_fdf()]
#'   for one function returning value and gradient,
#'   [invhessian()], [plot.trelmo()].
#' @examples
#' fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
#' grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]),
#'                      200 * (x[2] - x[1]^2))
#' r <- trelmo(c(-1.2, 1), fr, grr)
#' r
#' # finite differences, and extra arguments passed through `...`
#' fa <- function(x, a) sum((x - a)^2)
#' trelmo(c(x = 0, y = 0), fa, a = c(1, 2), control = list(grad = "central"))$par
#' # warm start from an earlier inverse Hessian
#' trelmo(c(-1, 1.2), fr, grr, control = list(invhessian_lt = r$invhessian_lt))$counts
#' @export
trelmo <- function(par, fn, gr = NULL, ..., lower = -Inf, upper = Inf, control = list(),
                   hessian = FALSE) {
  check_hessian_flag(hessian)
  if (check_objective(fn, gr, ...length())) {
    return(trelmo_compiled(par, fn, control, hessian, lower, upper))
  }
  minimize_functions(par, with_extras(fn, ...), with_extras(gr, ...), lower, upper, control,
                     hessian)
}

# trelmo() for fn and gr with their extra arguments bound; trelmo_lme4()
# and trelmo_multistart() run their fits through it too. `limit_name` is the
# evaluation limit's name in the caller's vocabulary, for the message.
minimize_functions <- function(par, fn, gr, lower, upper, control, hessian,
                               limit_name = "maxeval", call_limit = 0L) {
  nms <- names(par)
  x0 <- as_start(par)
  bounds <- check_bounds(lower, upper, length(x0))
  settings <- settings_for(control, length(x0), bounds)
  settings$call_limit <- call_limit
  res <- run_native(x0, routine_objective("fn", fn, gr, nms), settings)
  out <- new_result(res, nms, settings, limit_name, bounds)
  if (is.null(gr)) {
    out$info$fn_calls <- res$fn_calls
    out$info$differences <- res$differences
    out$info$forward_error <- res$forward_error
  }
  out <- with_trace(out, res)
  if (isTRUE(hessian)) out$hessian <- result_hessian(out$par, fn, gr, bounds)
  out
}

# A compiled objective: no R code runs during the minimization; the
# routine records the trace in compiled code.
trelmo_compiled <- function(par, xptr, control, hessian, lower = -Inf, upper = Inf,
                            limit_name = "maxeval") {
  nms <- names(par)
  x0 <- as_start(par)
  bounds <- check_bounds(lower, upper, length(x0))
  settings <- settings_for(control, length(x0), bounds)
  res <- run_native(x0, routine_objective("compiled", xptr), settings)
  out <- with_trace(new_result(res, nms, settings, limit_name, bounds), res)
  if (isTRUE(hessian)) out$hessian <- result_hessian(out$par, compiled_value(xptr), NULL, bounds)
  out
}

# The recorded values (and points) of a run with control$trace.
with_trace <- function(out, res) {
  if (is.null(res$trace_value)) return(out)
  out$trace <- list(value = res$trace_value)
  if (!is.null(res$trace_par)) out$trace$par <- res$trace_par
  out
}

# The Hessian at the solution as stats::optimHess() forms it; with limits,
# from differences that step into the box only.
result_hessian <- function(par, fn, gr, bounds) {
  if (is.null(bounds)) return(stats::optimHess(par, fn, gr))
  if (is.null(gr)) return(bounded_hessian_from_values(par, fn, bounds))
  bounded_hessian(par, gr, bounds)
}
