#' A drop-in replacement for `nlminb()`
#'
#' `trelmo_nlminb()` takes the arguments of [stats::nlminb()] and returns its
#' result, so that code written for `nlminb()` (as model-fitting code built
#' on automatic differentiation usually is: `nlminb(obj$par, obj$fn, obj$gr,
#' lower =, upper =)`) can minimize with [trelmo()], limits included.
#'
#' The run is [trelmo()]'s: with `scale = 1` and no `control`,
#' `trelmo_nlminb(start, objective, gradient, lower = lo, upper = up)` ends
#' at the same point, to the last bit, as
#' `trelmo(start, objective, gradient, lower = lo, upper = up)`.
#'
#' Arguments in `...` are matched as `nlminb()` matches them: an extra
#' argument whose name is the start of `start`, `objective`, `gradient` or
#' `hessian` (such as `s` or `obj`) is taken for that argument by R, so give
#' extras other names.
#'
#' @param start starting point, a numeric vector (names are kept in `par`
#'   and passed to `objective` and `gradient`).
#' @param objective the function to minimize, of the parameters (and `...`),
#'   returning one number; or an external pointer to a compiled objective
#'   made with `trelmor::make_objective()` (then `gradient` and `...` must
#'   not be given, and `scale` must be 1).
#' @param gradient its gradient, a function returning a numeric vector as
#'   long as `start`, or `NULL` for finite differences (trelmo's: forward
#'   unless `control$grad = "central"`; they step into the box at a limit).
#' @param hessian accepted for code written for `nlminb()` (a function or
#'   `NULL`) and not used: the method builds its own quasi-Newton
#'   approximation from gradients.
#' @param ... further arguments passed to `objective` and `gradient`, as
#'   `objective(x, ...)` (the rule of all of trelmor's functions).
#' @param scale `nlminb()`'s scaling: positive numbers, one or one per
#'   parameter. The minimization works on `z = par * scale` (with the limits
#'   scaled alike), which changes the path, not the problem. `1` leaves the
#'   run exactly as [trelmo()]'s.
#' @param control a list of settings, nlminb's names:
#'   \describe{
#'     \item{`eval.max`}{evaluation limit (the `maxeval` of [trelmo()]). Its
#'       default is trelmo's, `max(1000, 50 * length(start))`, not nlminb's
#'       200: an evaluation here is one value and one gradient, and nlminb's
#'       small budget would stop many fits that trelmo finishes. `0` (or
#'       `iter.max = 0`) returns the start, moved into the box, and its
#'       objective with convergence `1`, as nlminb does.}
#'     \item{`iter.max`}{an iteration limit, kept as a further evaluation
#'       limit: trelmo limits a run by its evaluations only, and every
#'       iteration takes at least one evaluation, so a run stopped at
#'       `iter.max` evaluations has made at most `iter.max` iterations. The
#'       run stops at the smaller of `eval.max` (or `maxeval`) and
#'       `iter.max` (checked after each iteration, so the line search of the
#'       last one may go a few evaluations past it).}
#'     \item{`trace`}{a whole number `k`: with `k > 0`, a progress line every
#'       `k` iterations (trelmo's lines, see `control$trace` in [trelmo()]).}
#'     \item{`abs.tol`}{nlminb's absolute function test: stop, converged, at
#'       the first evaluated point where `|objective| < abs.tol` (default
#'       `0`, no test). Never at a value that is not finite.}
#'     \item{`rel.tol`}{the relative function test on the decrease the
#'       quasi-Newton model predicts (`ftol_rel` of [trelmo()], unless that
#'       is given; off by default) and the relative tolerance of trelmo's
#'       restart test (`reltol`, default `sqrt(.Machine$double.eps)`).}
#'     \item{`x.tol`}{the step tolerance (`xtol` of [trelmo()], default
#'       `1e-12`).}
#'   }
#'   and trelmo's own names but `trace` and `REPORT` (`grtol`, `grtol_rel`, `ftol_rel`, `xtol`,
#'   `stepmax`, `maxeval`, `restarts`, `reltol`, `grad`, `gradstep`, `parallel`,
#'   `invhessian_lt`, `memory`, `pairs`, `scale_initial`, `check_minimum`,
#'   `second_start`), as in [trelmo()]; a setting given under both names
#'   (`rel.tol` and `reltol`, `x.tol` and `xtol`, `eval.max` and `maxeval`)
#'   is an error. nlminb's other
#'   names (`xf.tol`, `step.min`, `step.max`, `sing.tol`, `scale.init`,
#'   `diff.g`) and unknown names are ignored with a warning; a name given
#'   twice counts with its last value.
#' @param lower,upper limits on the parameters, recycled from length 1 as
#'   in `nlminb()`; the objective is never evaluated outside them.
#' @return A list as `nlminb()` returns: `par` (named as `start`),
#'   `objective` (the value at `par`), `convergence` (`0` converged, `1`
#'   not), `iterations` (the iterations completed; when the `abs.tol` test
#'   ends the run inside an iteration, those before it), `evaluations` (`c("function" =,
#'   gradient =)`, each evaluation counting once for both) and `message`,
#'   trelmo's sentence on how the run ended (see [trelmo()]).
#' @seealso [trelmo_optim()] for code written for `optim()`.
#' @examples
#' # a bounded fit in the way of code built on automatic differentiation:
#' # a function factory gives value, gradient and start
#' make_obj <- function(y) {
#'   list(par = c(mu = 0, sigma = 1),
#'        fn = function(p) -sum(dnorm(y, p[1], p[2], log = TRUE)),
#'        gr = function(p) {
#'          r <- y - p[1]
#'          c(-sum(r) / p[2]^2, length(y) / p[2] - sum(r^2) / p[2]^3)
#'        })
#' }
#' obj <- make_obj(c(1.2, 0.7, 2.1, 1.6, 0.9))
#' trelmo_nlminb(obj$par, obj$fn, obj$gr, lower = c(-Inf, 1e-3))
#' # mu held at or below 1
#' trelmo_nlminb(obj$par, obj$fn, obj$gr, lower = c(-Inf, 1e-3), upper = c(1, Inf))$par
#' @export
trelmo_nlminb <- function(start, objective, gradient = NULL, hessian = NULL, ..., scale = 1,
                          control = list(), lower = -Inf, upper = Inf) {
  if (missing(start) || is.null(start)) abort("argument \"start\" is missing, with no default")
  if (!is.null(hessian) && !is.function(hessian)) {
    abort("'hessian' must be a function or NULL (it is not used), not ", class(hessian)[1L])
  }
  compiled <- check_objective(objective, gradient, ...length(), c("objective", "gradient"))
  nms <- names(start)
  # as_start's messages name par; this function's argument is start.
  x0 <- as_start(start, "start")
  n <- length(x0)
  s <- nlminb_scale(scale, n)
  bounds <- check_bounds(lower, upper, n)
  nc <- nlminb_settings(control, n)
  if (compiled && any(s != 1)) {
    abort("'scale' must be 1 with a compiled objective, which runs as it is")
  }
  if (nc$no_minimization) {
    # nlminb's answer to eval.max = 0 or iter.max = 0: the start (moved into
    # the box), its objective, and no convergence. Code evaluating a model at
    # given values relies on it.
    x <- into_box(x0, bounds)
    names(x) <- nms
    f1 <- if (compiled) compiled_value(objective) else with_extras(objective, ...)
    value <- checked_value(f1(own_copy(x)), "objective")
    return(nlminb_result(x, start, value, 1L, 0L, 1L, sprintf(
      "no minimization: the %s limit %s = 0 was reached at the start",
      if (nc$limit_name == "iter.max") "iteration" else "evaluation", nc$limit_name)))
  }
  settings <- settings_for(nc$own, n, bounds)
  # nlminb's trace prints lines but records nothing; its abs.tol is a stop on
  # |value|, which the routine checks at every evaluation.
  settings$trace <- 0L
  settings$value_target <- if (nc$abs_tol == 0) -Inf else nc$abs_tol
  settings$value_target_absolute <- TRUE
  # The run works on z = start * scale; objective and gradient are called at
  # z / scale, and par comes back on the scale of start.
  settings$par_scale <- s
  settings$par_scale_divides <- TRUE
  target <- if (compiled) {
    routine_objective("compiled", objective)
  } else {
    routine_objective("fn", with_extras(objective, ...), with_extras(gradient, ...), nms,
                      c("objective", "gradient"))
  }
  res <- run_native(x0, target, settings, "objective")
  v <- verdict(res, nc$limit_name, target = "|objective| is below abs.tol")
  nlminb_result(res$par, start, res$value, v$convergence, res$iterations, res$neval, v$message,
                gradient_evaluations(res))
}

# The objective's value at the start when nothing is minimized, read as the
# native routine reads a value: a double, integer or logical number,
# whatever its other attributes (a Date's numbers are numbers); a factor's
# codes are not.
checked_value <- function(v, fun) {
  if (!(typeof(v) %in% c("double", "integer", "logical")) || is.factor(v) || length(v) != 1L) {
    bad_result(fun, v, "value", 0L)
  }
  as.double(unclass(v))
}

# nlminb's result: the same elements, in the same order and of the same
# types. nlminb's convergence is 0 or 1: trelmo's 52 (no progress without
# convergence) is 1 here too.
nlminb_result <- function(par, start, value, convergence, iterations, evaluations, message,
                          gradients = evaluations) {
  par <- as.double(par)
  names(par) <- names(start)
  list(par = par, objective = as.double(value), convergence = if (convergence == 0L) 0L else 1L,
       iterations = as.integer(iterations),
       evaluations = c("function" = as.integer(evaluations), gradient = as.integer(gradients)),
       message = message)
}

nlminb_scale <- function(scale, n) {
  if (!is.numeric(scale) || !(length(scale) %in% c(1L, n)) || anyNA(scale) ||
      any(!is.finite(scale)) || any(scale <= 0)) {
    abort(sprintf(paste0("'scale' must be positive finite numbers, one or %d (one per element ",
                        "of start), not %s"), n, format_value(scale)))
  }
  rep_len(as.double(scale), n)
}

# nlminb's names, and trelmo's own beside them. rel.tol is the relative
# function test of nlminb's routines: trelmo's ftol_rel (unless given) and
# the tolerance of its restart test. trace is nlminb's (iterations between
# two lines), and REPORT has no place beside it. nlminb's settings of its own
# routine's steps are ignored with a warning.
#
# trelmo has no iteration limit, only an evaluation limit. Every iteration
# takes at least one evaluation, so an evaluation limit of iter.max also
# holds the iterations to iter.max (or fewer): an honest iteration limit, if
# a conservative one, rather than a setting that would do nothing. The
# smallest limit given binds (nlminb_settings()); nlminb takes eval.max = 0
# and iter.max = 0: no minimization at all.
nlminb_vocabulary <- vocabulary(
  unknown = "unknown names in control ignored: ",
  ignored = "control settings of nlminb ignored by trelmo_nlminb: ",
  words = c(list(
    rel.tol = word(tolerance_check(zero_ok = TRUE), to = c("reltol", "ftol_rel"),
                   excludes = "reltol"),
    x.tol = word(tolerance_check(), to = "xtol", excludes = "xtol"),
    eval.max = word(count_check(0), excludes = "maxeval"),
    iter.max = word(count_check(0)),
    maxeval = word(count_check(1)),
    trace = word(function(v, name, n, earlier) {
      if (!(is.numeric(v) || is.logical(v)) || length(v) != 1L || is.na(v) || v < 0 ||
          v != round(v)) {
        abort("control$trace must be a whole number >= 0 (iterations between two lines), not ",
              format_value(v))
      }
      if (v > 0) list(trace = TRUE, REPORT = as.integer(v))
    }, to = c("trace", "REPORT")),
    abs.tol = word(tolerance_check(zero_ok = TRUE), default = 0)),
    unused_words(c("xf.tol", "step.min", "step.max", "sing.tol", "scale.init", "diff.g"),
                 warn = TRUE),
    own_words(setdiff(names(control_settings), c("trace", "REPORT", "maxeval")))))

# nlminb's control list, checked, as trelmo's own settings (`own`, for
# build_control), the absolute tolerance (0: no test) and the name of the
# evaluation limit that binds, for the message.
nlminb_settings <- function(control, n) {
  read <- read_vocabulary(nlminb_vocabulary, control_names(control, nlminb_vocabulary), n)
  own <- read$settings
  limits <- unlist(read$values[c("eval.max", "iter.max", "maxeval")])
  limit_name <- "maxeval"
  no_minimization <- FALSE
  if (length(limits) > 0L) {
    limit_name <- names(limits)[which.min(limits)]
    no_minimization <- min(limits) == 0
    if (!no_minimization) own$maxeval <- min(limits)
  }
  list(own = own, abs_tol = read$values$abs.tol, limit_name = limit_name,
       no_minimization = no_minimization)
}
