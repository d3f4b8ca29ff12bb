#' A drop-in replacement for `optim()`
#'
#' `trelmo_optim()` takes the arguments of [stats::optim()] and returns its
#' result, so that R code written for `optim()` can minimize with
#' [trelmo()]: pass it where a package accepts an optimizer of optim's shape
#' (`fitdistrplus::fitdist(custom.optim = trelmo_optim, hessian = TRUE)`, where
#' `hessian = TRUE` keeps the standard errors that fitdist's own optim gives;
#' `bbmle::mle2(optimizer = "user", optimfun = trelmo_optim)`), or call it
#' in place of `optim()`.
#'
#' Arguments in `...` reach `fn` and `gr` as in `optim()`: they are called
#' as `fn(x, ...)`. R matches an extra argument whose name abbreviates `par`,
#' `fn` or `gr` (such as `p` or `f`) to that argument, so give such extras
#' another name or pass a closure; arguments after `...` must be named in
#' full. All of trelmor's functions follow this one rule.
#'
#' @param par starting point, a numeric vector (names are kept).
#' @param fn the objective, a function of the parameters (and `...`), or an
#'   external pointer to a compiled objective (see [trelmo()]).
#' @param gr its gradient, or `NULL` for central differences: optim's, with
#'   steps `ndeps` on `par / parscale`, when `control$ndeps` is given,
#'   otherwise trelmo's, whose step follows the size of each parameter
#'   (`control$gradstep`; `control$grad = "forward"` for forward ones).
#' @param ... further arguments passed to `fn` and `gr`.
#' @param method accepted for code written for `optim()` (any of its method
#'   names, or `"trelmo"`); the minimization is always trelmo's.
#' @param lower,upper limits on the parameters as in [trelmo()], with any
#'   `method` (code written for `optim(method = "L-BFGS-B")` runs unchanged);
#'   `NA` is refused. With `parscale` they apply to `par` itself.
#' @param control a list of settings, optim's names:
#'   \describe{
#'     \item{`fnscale`}{the value is `fn / fnscale` during the minimization;
#'       negative to maximize.}
#'     \item{`parscale`}{the minimization works on `par / parscale`.}
#'     \item{`maxit`}{evaluation limit of the minimization (default as
#'       `maxeval` of [trelmo()]); `0` returns the value at `par` (and the
#'       Hessian when asked) without minimizing.}
#'     \item{`reltol`}{relative tolerance of the restart test that tells
#'       convergence (default `sqrt(.Machine$double.eps)`).}
#'     \item{`abstol`}{stop as soon as the (scaled) value is below it
#'       (default `-Inf`); a value of `-Inf` is never taken as converged.}
#'     \item{`ndeps`}{central-difference steps on the scale of
#'       `par / parscale`, as in `optim()`; when not given, trelmo's own
#'       differences are used.}
#'     \item{`trace`, `REPORT`}{with `trace > 0`, print optim's lines: the
#'       initial value, the value every `REPORT` iterations (default 10) and
#'       the final value.}
#'     \item{`factr`, `pgtol`, `lmm`}{L-BFGS-B's: `factr * .Machine$double.eps`
#'       is the relative reduction below which a restart counts as no
#'       progress (`reltol`, unless that is given); `pgtol > 0` is the
#'       tolerance of the largest projected gradient component (`grtol`; `0`,
#'       L-BFGS-B's default, switches its test off and leaves trelmo's); `lmm`
#'       is the number of pairs of the limited-memory form, trelmo's
#'       `memory` (unless that is given).}
#'   }
#'   and trelmo's own: `grtol`, `grtol_rel`, `ftol_rel`, `xtol`, `stepmax`, `maxeval`, `restarts`,
#'   `invhessian_lt`, `pairs`, `memory`, `scale_initial`, `check_minimum`,
#'   `second_start`, `grad`, `gradstep` and `parallel` (differences on the
#'   future plan, for optim's `ndeps` too). Other names,
#'   such as those of optim's other methods, are ignored with a warning; a
#'   name given twice counts with its last value. With a compiled
#'   objective, `fnscale` and `parscale` are accepted only at values that
#'   change nothing (`1`), and `ndeps` not at all.
#' @param hessian if `TRUE`, also return the Hessian of `fn` at the solution,
#'   computed as [stats::optimHess()] computes it.
#' @return A plain list as `optim()` returns: `par` (as doubles, with the
#'   attributes of the given `par`, such as names, dim or class), `value`, `counts`
#'   (evaluations of value and gradient), `convergence` (0 converged, 1 the
#'   evaluation limit, 52 no progress possible; see [trelmo()]), `message`,
#'   and `hessian` when asked.
#' @examples
#' fr <- function(x, a) 100 * (x[2] - x[1]^2)^2 + (a - x[1])^2
#' trelmo_optim(c(-1.2, 1), fr, a = 1)$par
#' # maximize with fnscale = -1
#' trelmo_optim(1, function(p) dnorm(p, 3, log = TRUE), control = list(fnscale = -1))$par
#' \donttest{
#' # inside packages that take an optimizer of optim's shape
#' if (requireNamespace("fitdistrplus", quietly = TRUE)) {
#'   # hessian = TRUE: fitdist asks a custom optimizer for none, and without it
#'   # the standard errors (sd) are NA
#'   fitdistrplus::fitdist(c(2.1, 3.3, 1.7, 2.8, 4.0, 2.2), "gamma", custom.optim = trelmo_optim,
#'                         hessian = TRUE)
#' }
#' if (requireNamespace("bbmle", quietly = TRUE)) {
#'   y <- c(2, 4, 3, 5, 7, 3, 4)
#'   bbmle::mle2(function(lambda) -sum(dpois(y, lambda, log = TRUE)), start = list(lambda = 1),
#'               optimizer = "user", optimfun = trelmo_optim)
#' }
#' # stats::arima with optim replaced
#' arima_trelmo <- stats::arima
#' environment(arima_trelmo) <- list2env(list(optim = trelmo_optim), parent = asNamespace("stats"))
#' arima_trelmo(LakeHuron, order = c(2, 0, 0), xreg = time(LakeHuron) - 1920)
#' }
#' @export
trelmo_optim <- function(par, fn, gr = NULL, ..., method = "trelmo", lower = -Inf, upper = Inf,
                         control = list(), hessian = FALSE) {
  check_hessian_flag(hessian)
  check_optim_method(method)
  control <- control_names(control, optim_vocabulary)
  compiled <- check_objective(fn, gr, ...length())
  nms <- names(par)
  x0 <- as_start(par)
  n <- length(x0)
  bounds <- check_bounds(lower, upper, n)
  read <- read_vocabulary(optim_vocabulary, control, n)
  o <- read$values
  if (compiled) refuse_scaling_of_compiled(control, o)
  fn1 <- if (compiled) compiled_value(fn) else with_extras(fn, ...)
  gr1 <- with_extras(gr, ...)

  if (identical(o$maxit, 0L)) {
    # fn sees the point as in a minimizing run: doubles, with par's names,
    # moved into the box as a run moves its start.
    x <- into_box(x0, bounds)
    x0 <- x
    names(x) <- nms
    out <- list(par = shaped_like(x0, par), value = fn1(x),
                counts = c("function" = 1L, gradient = NA_integer_),
                convergence = 0L, message = "no minimization: maxit = 0")
    return(with_optim_hessian(out, hessian, fn1, gr1, o, bounds))
  }

  settings <- settings_for(read$settings, n, bounds)
  # optim()'s trace: its lines, every REPORT iterations, with values on the
  # scale of fn; and its abstol, a stop on the scaled value.
  settings$trace <- 0L
  settings$report <- if (o$trace > 0) o$REPORT else 0L
  settings$report_style <- "optim"
  settings$value_target <- o$abstol
  # The run works on z = par / parscale and value / fnscale; fn and gr are
  # called at par, and par and value come back on fn's scale. Without gr:
  # optim's central differences on z when ndeps is given; otherwise trelmo's
  # own (central unless control$grad says otherwise), whose steps follow the
  # size of each parameter rather than a fixed 1e-3.
  settings$par_scale <- o$parscale
  settings$value_scale <- o$fnscale
  if (!is.null(control$ndeps)) settings$difference_steps <- o$ndeps
  objective <- if (compiled) routine_objective("compiled", fn) else
    routine_objective("fn", fn1, gr1, nms)
  res <- run_native(x0, objective, settings, "fn")
  v <- verdict(res, limit_name(control), target = "the value is below abstol")
  out <- list(par = shaped_like(res$par, par), value = res$value,
              counts = c("function" = res$neval, gradient = gradient_evaluations(res)),
              convergence = v$convergence, message = v$message)
  if (o$trace > 0) {
    cat(sprintf("final  value %f \n", out$value))
    cat(if (out$convergence == 0L) "converged\n" else paste0(out$message, "\n"))
  }
  with_optim_hessian(out, hessian, fn1, gr1, o, bounds)
}

check_optim_method <- function(method) {
  # One method name, or optim()'s whole default vector as optim() takes it.
  if (identical(method, optim_default_method)) return(invisible(method[1L]))
  if (length(method) != 1L) {
    abort("'method' must be one method name, not ", length(method), ": ",
          paste(deparse(method), collapse = " "))
  }
  if (!is.character(method) || !(method %in% optim_methods)) {
    abort(sprintf("'method' must be one of %s, not %s",
                  paste0("\"", optim_methods, "\"", collapse = ", "), format_value(method)))
  }
  invisible(method)
}

# One number per parameter, none zero.
check_steps <- function(v, name, n, earlier) {
  if (!is.numeric(v) || length(v) != n || any(!is.finite(v)) || any(v == 0)) {
    abort(sprintf("control$%s must be %d finite non-zero numbers (one per parameter), not %s",
                  name, n, format_value(v)))
  }
  as.double(v)
}

# optim's names: its own, checked here (those without a default only when
# given) and read by trelmo_optim() or turned into trelmo's settings, and
# trelmo's own, which trelmo checks. maxit, the evaluation limit, counts over
# trelmo's maxeval; factr (unless reltol is given) is the restart test's
# relative tolerance; pgtol > 0 is grtol and lmm memory, unless those are
# given. Other names are ignored with a warning, as optim() ignores them.
optim_vocabulary <- vocabulary(unknown = "unknown names in control: ", words = c(list(
  fnscale = word(function(v, name, n, earlier) {
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v == 0) {
      abort("control$fnscale must be one finite non-zero number, not ", format_value(v))
    }
    as.double(v)
  }, default = 1),
  parscale = word(check_steps, default = function(n) rep(1, n)),
  ndeps = word(check_steps, default = function(n) rep(1e-3, n)),
  maxit = word(count_check(0), to = "maxeval", yields = FALSE),
  abstol = word(function(v, name, n, earlier) {
    if (!is.numeric(v) || length(v) != 1L || is.na(v)) {
      abort("control$abstol must be one number, not ", format_value(v))
    }
    v
  }, default = -Inf),
  trace = word(function(v, name, n, earlier) {
    if (!(is.numeric(v) || is.logical(v)) || length(v) != 1L || is.na(v)) {
      abort("control$trace must be one number, not ", format_value(v))
    }
    as.numeric(v)
  }, default = 0),
  REPORT = word(count_check(1), default = 10L),
  # L-BFGS-B's: factr * epsilon is its relative reduction, pgtol its
  # projected gradient tolerance (0 switches its test off), lmm its number
  # of kept pairs.
  factr = word(function(v, name, n, earlier) {
    check_tolerance(v, name, zero_ok = TRUE) * .Machine$double.eps
  }, to = "reltol"),
  pgtol = word(function(v, name, n, earlier) {
    tol <- check_tolerance(v, name, zero_ok = TRUE)
    if (tol > 0) tol
  }, to = "grtol"),
  lmm = word(count_check(1), to = "memory")),
  # trace and REPORT are optim's; trelmo's differences are central here.
  own_words(setdiff(names(control_settings), c("trace", "REPORT")), grad = "central")),
  unnamed_unknown = TRUE)

optim_methods <- c("trelmo", "Nelder-Mead", "BFGS", "CG", "L-BFGS-B", "SANN", "Brent")
# optim()'s own default for `method`, which it reads as its first element.
optim_default_method <- optim_methods[-1L]

# The final point as optim() returns it: doubles with the attributes of the
# given par (names, and also dim or class, which the run itself drops).
shaped_like <- function(x, par) {
  attributes(x) <- attributes(par)
  x
}

# The name of the evaluation limit in the user's own terms: maxit, optim's,
# unless only trelmo's maxeval was given.
limit_name <- function(control) {
  if (is.null(control$maxit) && !is.null(control$maxeval)) "maxeval" else "maxit"
}


with_optim_hessian <- function(out, hessian, fn1, gr1, o, bounds = NULL) {
  if (!isTRUE(hessian)) return(out)
  if (is.null(bounds)) {
    out$hessian <- stats::optimHess(out$par, fn1, gr1, control = list(
      fnscale = o$fnscale, parscale = o$parscale, ndeps = o$ndeps))
  } else {
    # optimHess steps ndeps * parscale either way, which can leave the box.
    steps <- o$ndeps * abs(o$parscale)
    out$hessian <- if (is.null(gr1)) {
      bounded_hessian_from_values(c(out$par), fn1, bounds, steps)
    } else {
      bounded_hessian(c(out$par), gr1, bounds, steps)
    }
  }
  out
}

# A compiled objective runs with no R code, so optim's scalings, which
# would need it, are accepted only at values that change nothing (as code
# written for optim() may pass them).
refuse_scaling_of_compiled <- function(control, o) {
  no_op <- c(fnscale = o$fnscale == 1, parscale = all(o$parscale == 1))
  scaled <- intersect(names(control), c("fnscale", "parscale", "ndeps"))
  scaled <- scaled[!(scaled %in% names(no_op)[no_op])]
  if (length(scaled) > 0L) {
    abort("control$", scaled[1L], " needs an R objective; a compiled objective runs as it is")
  }
}
