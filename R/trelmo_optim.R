#' A drop-in replacement for `optim()`
#'
#' `trelmo_optim()` takes the arguments of [stats::optim()] and returns its
#' result, so that R code written for `optim()` can minimize with
#' [trelmo()]: pass it where a package accepts an optimizer of optim's shape
#' (`fitdistrplus::fitdist(custom.optim = trelmo_optim)`,
#' `bbmle::mle2(optimizer = "user", optimfun = trelmo_optim)`), or call it
#' in place of `optim()`.
#'
#' Arguments in `...` reach `fn` and `gr` unchanged whatever their names:
#' `par`, `fn` and `gr` are matched by position or by their full names only,
#' never by abbreviations, so an extra argument called `p`, `x`, `y` or even
#' `par` (after `par` and `fn` given by position) goes to `fn` and `gr`.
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
#'     \item{`trace`, `REPORT`}{with `trace > 0`, print the initial value,
#'       the best value every `REPORT` evaluations (default 10) and the
#'       final value.}
#'     \item{`factr`, `pgtol`, `lmm`}{L-BFGS-B's: `factr * .Machine$double.eps`
#'       is the relative reduction below which a restart counts as no
#'       progress (`reltol`, unless that is given); `pgtol > 0` is the
#'       tolerance of the largest projected gradient component (`grtol`; `0`,
#'       L-BFGS-B's default, switches its test off and leaves trelmo's); `lmm`
#'       is the number of pairs of the limited-memory form, trelmo's
#'       `memory` (unless that is given).}
#'   }
#'   and trelmo's own: `grtol`, `xtol`, `stepmax`, `maxeval`, `restarts`,
#'   `invhessian_lt`, `pairs`, `memory`, `scale_initial`, `grad` and `gradstep`. Other names,
#'   such as those of optim's other methods, are ignored with a warning; a
#'   name given twice counts with its last value. With a compiled
#'   objective, `fnscale`, `parscale`, `abstol` and `trace` are accepted
#'   only at values that change nothing (`1`, `1`, `-Inf`, `0`), and `ndeps`
#'   not at all.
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
#'   fitdistrplus::fitdist(c(2.1, 3.3, 1.7, 2.8, 4.0, 2.2), "gamma", custom.optim = trelmo_optim)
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
  a <- match_objective_call(sys.call(), parent.frame(), optim_trailing)
  run_optim(a$par, a$fn, a$gr, a$extras, a$method, a$lower, a$upper, a$control, a$hessian)
}

optim_methods <- c("trelmo", "Nelder-Mead", "BFGS", "CG", "L-BFGS-B", "SANN", "Brent")
# optim()'s own default for `method`, which it reads as its first element.
optim_default_method <- optim_methods[-1L]
optim_honoured <- c("trace", "fnscale", "parscale", "ndeps", "maxit", "abstol", "reltol", "REPORT",
                    "factr", "pgtol", "lmm")
# trelmo's settings that optim has no name for.
trelmo_own_names <- setdiff(names(control_settings), optim_honoured)

run_optim <- function(par, fn, gr, extras, method, lower, upper, control, hessian) {
  if (is.null(par)) stop("argument \"par\" is missing, with no default", call. = FALSE)
  check_hessian_flag(hessian)
  # One method name, or optim()'s whole default vector as optim() takes it.
  if (identical(method, optim_default_method)) method <- method[1L]
  if (length(method) != 1L) {
    stop("'method' must be one method name, not ", length(method), ": ",
         paste(deparse(method), collapse = " "), call. = FALSE)
  }
  if (!is.character(method) || !(method %in% optim_methods)) {
    stop(sprintf("'method' must be one of %s, not %s",
                 paste0("\"", optim_methods, "\"", collapse = ", "), format_value(method)),
         call. = FALSE)
  }
  if (is.null(control)) control <- list()
  if (!is.list(control) || (length(control) > 0L && is.null(names(control)))) {
    stop("'control' must be a named list", call. = FALSE)
  }
  # A name given twice counts with its last value, as in optim().
  control <- control[!duplicated(names(control), fromLast = TRUE)]
  unknown <- setdiff(names(control), c(optim_honoured, trelmo_own_names))
  if (length(unknown) > 0L) {
    warning("unknown names in control: ", paste(unknown, collapse = ", "), call. = FALSE)
  }
  nms <- names(par)
  x0 <- as_start(par)
  n <- length(x0)
  # NA is no bound: optim() fails on it, and it must not pass here as -Inf.
  bounds <- check_bounds(lower, upper, n)
  o <- optim_settings(control, n)

  if (typeof(fn) == "externalptr") {
    return(optim_compiled(par, fn, gr, extras, control, o, hessian, bounds))
  }
  if (!is.function(fn)) stop("'fn' must be a function or an external pointer", call. = FALSE)
  if (!is.null(gr) && !is.function(gr)) stop("'gr' must be a function or NULL", call. = FALSE)
  fn1 <- bind_extras(fn, extras)
  gr1 <- if (!is.null(gr)) bind_extras(gr, extras)

  if (identical(o$maxit, 0L)) {
    # fn sees the point as in a minimizing run: doubles, with par's names.
    x <- x0
    names(x) <- nms
    value <- fn1(x)
    out <- list(par = shaped_like(x0, par), value = value,
                counts = c("function" = 1L, gradient = NA_integer_),
                convergence = 0L, message = "no minimization: maxit = 0")
    return(with_optim_hessian(out, hessian, fn1, gr1, o, bounds))
  }

  scale <- o$parscale
  # The limits on the scale of z; a negative parscale turns them around.
  zbounds <- scaled_bounds(bounds, scale)
  fs <- o$fnscale
  # On the scale the minimization works on: z = par / parscale, value / fnscale.
  value_at <- function(z) {
    x <- z * scale
    names(x) <- nms
    fn1(x) / fs
  }
  # Without gr: optim's central differences when ndeps is given; otherwise
  # trelmo's own (central unless control$grad says otherwise), whose steps
  # follow the size of each parameter rather than a fixed 1e-3.
  own_differences <- is.null(gr) && is.null(control$ndeps)
  gradient_at <- if (!is.null(gr)) {
    function(z) {
      x <- z * scale
      names(x) <- nms
      g <- gr1(x)
      # The scaling below would recycle a gradient of the wrong length into
      # one that looks right; the module's own check comes too late.
      if (length(g) != n) {
        stop(sprintf(paste0("gr must return a numeric vector of length %d, one number per ",
                            "element of par, not of length %d"), n, length(g)), call. = FALSE)
      }
      as.double(g) * scale / fs
    }
  } else if (!own_differences) {
    central_differences(value_at, o$ndeps, zbounds)
  }

  ctrl <- build_control(trelmo_settings(control, o), n)
  period <- if (own_differences) finite_difference_calls(n, ctrl$module$grad_type) else 1L
  watch <- new_evaluation_watch(o, fs, period)
  fn_module <- watch$wrap(value_at)
  gr_module <- if (is.null(gradient_at)) fn_module else gradient_at
  z0 <- x0 / scale
  res <- tryCatch(
    with_user_messages(
      .Call(`_trelmor_trelmo_cpp`, z0, fn_module, gr_module, !own_differences,
            with_bounds(ctrl$module, zbounds))),
    trelmo_abstol = function(cond) cond)
  if (inherits(res, "trelmo_abstol")) {
    out <- list(par = shaped_like(res$z * scale, par), value = res$value * fs,
                counts = c("function" = res$evaluations, gradient = res$evaluations),
                convergence = 0L, message = "converged: the value is below abstol")
  } else {
    check_start_value(res, "fn")
    v <- verdict(res, limit_name(control))
    out <- list(par = shaped_like(res$par * scale, par), value = res$value * fs,
                counts = c("function" = res$neval, gradient = res$neval),
                convergence = v$convergence, message = v$message)
  }
  watch$finish(out)
  with_optim_hessian(out, hessian, fn1, gr1, o, bounds)
}

scaled_bounds <- function(bounds, scale) {
  if (is.null(bounds)) return(NULL)
  lo <- bounds$lower / scale
  up <- bounds$upper / scale
  flip <- scale < 0
  list(lower = ifelse(flip, up, lo), upper = ifelse(flip, lo, up))
}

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

# optim's settings, checked, with its defaults.
optim_settings <- function(control, n) {
  get <- function(name, default) if (is.null(control[[name]])) default else control[[name]]
  o <- list(
    fnscale = get("fnscale", 1),
    parscale = get("parscale", rep(1, n)),
    ndeps = get("ndeps", rep(1e-3, n)),
    maxit = control$maxit,
    abstol = get("abstol", -Inf),
    trace = get("trace", 0),
    REPORT = get("REPORT", 10L)
  )
  if (!is.numeric(o$fnscale) || length(o$fnscale) != 1L || !is.finite(o$fnscale) ||
      o$fnscale == 0) {
    stop("control$fnscale must be one finite non-zero number, not ", format_value(o$fnscale),
         call. = FALSE)
  }
  for (name in c("parscale", "ndeps")) {
    v <- o[[name]]
    if (!is.numeric(v) || length(v) != n || any(!is.finite(v)) || any(v == 0)) {
      stop(sprintf("control$%s must be %d finite non-zero numbers (one per parameter), not %s",
                   name, n, format_value(v)), call. = FALSE)
    }
    o[[name]] <- as.double(v)
  }
  if (!is.null(o$maxit)) o$maxit <- check_count(o$maxit, "maxit", lower = 0)
  if (!is.numeric(o$abstol) || length(o$abstol) != 1L || is.na(o$abstol)) {
    stop("control$abstol must be one number, not ", format_value(o$abstol), call. = FALSE)
  }
  if (!(is.numeric(o$trace) || is.logical(o$trace)) || length(o$trace) != 1L || is.na(o$trace)) {
    stop("control$trace must be one number, not ", format_value(o$trace), call. = FALSE)
  }
  o$trace <- as.numeric(o$trace)
  o$REPORT <- check_count(o$REPORT, "REPORT", lower = 1)
  o
}

# trelmo's control list from the user's: trelmo's own names as given, maxit
# as the evaluation limit, reltol for the verdict. L-BFGS-B's names: factr
# is its relative reduction factr * epsilon, which here is the restart test's
# reltol (unless reltol is given); pgtol > 0, its projected gradient
# tolerance, is grtol (0, its default, switches its test off, and leaves
# trelmo's own); lmm, its number of kept pairs, is the limited form's
# memory (unless memory is given).
trelmo_settings <- function(control, o) {
  own <- control[intersect(names(control), trelmo_own_names)]
  if (is.null(own$grad)) own$grad <- "central"
  if (!is.null(o$maxit)) own$maxeval <- o$maxit
  if (!is.null(control$factr)) {
    own$reltol <- check_tolerance(control$factr, "factr", zero_ok = TRUE) * .Machine$double.eps
  }
  if (!is.null(control$reltol)) own$reltol <- control$reltol
  if (!is.null(control$pgtol) && is.null(own$grtol)) {
    pgtol <- check_tolerance(control$pgtol, "pgtol", zero_ok = TRUE)
    if (pgtol > 0) own$grtol <- pgtol
  }
  if (!is.null(control$lmm)) {
    lmm <- check_count(control$lmm, "lmm", lower = 1)
    if (is.null(own$memory)) own$memory <- lmm
  }
  own
}

# optim's numerical gradient: central differences with step ndeps[i] on the
# scale of z.
# With limits, a coordinate near one is differenced one-sided into the box.
central_differences <- function(value_at, ndeps, zbounds = NULL) {
  if (!is.null(zbounds)) {
    return(function(z) {
      f0 <- NULL
      z <- c(z)
      g <- numeric(length(z))
      for (i in seq_along(z)) {
        zi <- z[i]
        steps <- inward_steps(zi, ndeps[i], zbounds$lower[i], zbounds$upper[i])
        if (length(steps) == 0L) next
        z[i] <- zi + steps[1L]
        f1 <- value_at(z)
        if (length(steps) == 2L) {
          z[i] <- zi + steps[2L]
          g[i] <- (f1 - value_at(z)) / (2 * steps[1L])
        } else {
          if (is.null(f0)) {
            z[i] <- zi
            f0 <- value_at(z)
          }
          g[i] <- (f1 - f0) / steps
        }
        z[i] <- zi
      }
      g
    })
  }
  function(z) {
    z <- c(z)
    g <- numeric(length(z))
    for (i in seq_along(z)) {
      zi <- z[i]
      e <- ndeps[i]
      z[i] <- zi + e
      f1 <- value_at(z)
      z[i] <- zi - e
      f2 <- value_at(z)
      g[i] <- (f1 - f2) / (2 * e)
      z[i] <- zi
    }
    g
  }
}

# Counts the evaluations (every `period`-th call of the value function),
# prints optim's trace, and stops the run once the value is below abstol.
new_evaluation_watch <- function(o, fs, period) {
  calls <- 0L
  evaluations <- 0L
  best <- Inf
  tracing <- o$trace > 0
  abstol <- o$abstol
  list(
    wrap = function(value_at) {
      if (!tracing && abstol == -Inf) return(value_at)
      function(z) {
        v <- value_at(z)
        calls <<- calls + 1L
        if ((calls - 1L) %% period != 0L) return(v)
        evaluations <<- evaluations + 1L
        if (tracing) {
          if (evaluations == 1L) cat(sprintf("initial  value %f \n", v * fs))
          if (is.finite(v) && v < best) best <<- v
          if (evaluations %% o$REPORT == 0L) {
            cat(sprintf("eval %4d value %f\n", evaluations, best * fs))
          }
        }
        # -Inf is below any abstol, but a run never counts as converged at a
        # value that is not finite: that one is left to the run's verdict.
        if (length(v) == 1L && is.finite(v) && v < abstol) {
          cond <- structure(class = c("trelmo_abstol", "condition"),
                            list(message = "value below abstol", call = NULL, z = c(z),
                                 value = v, evaluations = evaluations))
          stop(cond)
        }
        v
      }
    },
    finish = function(out) {
      if (!tracing) return(invisible(NULL))
      cat(sprintf("final  value %f \n", out$value))
      cat(if (out$convergence == 0L) "converged\n" else paste0(out$message, "\n"))
    }
  )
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

# A compiled objective: no R code runs in the minimization, so optim's
# scalings and the R-level trace and abstol do not apply.
optim_compiled <- function(par, xptr, gr, extras, control, o, hessian, bounds = NULL) {
  check_compiled_objective(xptr)
  if (!is.null(gr) || length(extras) > 0L) {
    stop("when 'fn' is an external pointer to a compiled objective, ",
         "'gr' and '...' must not be given", call. = FALSE)
  }
  # Settings that would need R code in the run are refused, unless their
  # value leaves the run as it is (as code written for optim() may pass).
  no_op <- c(fnscale = o$fnscale == 1, parscale = all(o$parscale == 1),
             abstol = o$abstol == -Inf, trace = o$trace == 0)
  scaled <- intersect(names(control), c("fnscale", "parscale", "ndeps", "abstol", "trace"))
  scaled <- scaled[!(scaled %in% names(no_op)[no_op])]
  if (length(scaled) > 0L) {
    stop("control$", scaled[1L], " needs an R objective; a compiled objective runs as it is",
         call. = FALSE)
  }
  if (identical(o$maxit, 0L)) {
    ctrl <- build_control(list(), length(par))
    x0 <- as_start(par)
    value <- compiled_value(xptr, ctrl$module)(x0)
    out <- list(par = shaped_like(x0, par), value = value, counts = c("function" = 1L, gradient = NA_integer_),
                convergence = 0L, message = "no minimization: maxit = 0")
  } else {
    r <- trelmo_compiled(par, xptr, trelmo_settings(control, o), FALSE, limit_name(control),
                         if (is.null(bounds)) -Inf else bounds$lower,
                         if (is.null(bounds)) Inf else bounds$upper)
    out <- list(par = shaped_like(r$par, par), value = r$value, counts = r$counts, convergence = r$convergence,
                message = r$message)
  }
  if (isTRUE(hessian)) {
    value <- compiled_value(xptr, build_control(list(), length(par))$module)
    out$hessian <- if (is.null(bounds)) {
      stats::optimHess(out$par, value)
    } else {
      bounded_hessian_from_values(c(out$par), value, bounds)
    }
  }
  out
}
