# How a run ended, from the routine's result list: R's convention for the
# code (0 converged, 1 the evaluation limit, 52 no progress possible without
# convergence, or a value or gradient that is not finite) and a sentence.
# `limit_name` is the evaluation limit's name as the caller's user gave it.
verdict <- function(res, limit_name = "maxeval", target = "the value is below its target") {
  # The drop-ins' value targets (abstol, abs.tol) are the caller's to word.
  if (res$convergence == stop_value_target) {
    return(list(convergence = 0L, message = paste("converged:", target)))
  }
  v <- first_verdict(res, limit_name)
  second <- res$second_start
  if (!is.null(second) && second > 0L) {
    v$message <- paste0(v$message, if (second == 2L) {
      " (from a second start at the first par in the limited form, after the dense form's runs ended at a point that is not a minimum)"
    } else {
      " (a second start from the first par in the limited form ended no lower)"
    })
  }
  v
}

first_verdict <- function(res, limit_name) {
  code <- res$convergence
  # Converged runs end with code 1, 2 or 4, never 3.
  if (isTRUE(res$converged)) {
    message <- converged_messages[[code]]
    polled <- res$polled
    if (!is.null(polled) && polled > 0L) {
      message <- sprintf(paste0("%s; a step along each of %d coordinate direction%s found no ",
                                "value lower by more than reltol * (|value| + reltol)%s"),
                         message, polled, if (polled > 1L) "s" else "",
                         if (isFALSE(res$poll_complete)) {
                           " before the check's budget ended it (a tenth of the evaluations, at least 20, within the evaluation limit)"
                         } else "")
    }
    return(list(convergence = 0L, message = message))
  }
  if (!isTRUE(res$finite)) {
    return(list(convergence = 52L, message = paste(
      "stopped: the value or a gradient component at the final point is not finite")))
  }
  if (isTRUE(res$evaluation_limit)) {
    return(list(convergence = 1L, message = sprintf(
      "stopped: the evaluation limit %s was reached%s", limit_name,
      if (code == 4L) " before a restart could go on" else "")))
  }
  if (isTRUE(res$domain_edge)) {
    return(list(convergence = 52L, message = paste0(
      "stopped: no progress possible: the value is not finite at the trial points beyond par, ",
      "however short the step, and the gradient there is not small (the objective's domain ",
      "ends there; par is not a minimum)")))
  }
  if (isTRUE(res$rough)) {
    return(list(convergence = 52L, message = paste0(
      "stopped: no progress possible: the objective is not smooth at par (a step too short to ",
      "climb on a smooth objective raised the value by more than reltol * (|value| + reltol)); ",
      "par is not a minimum")))
  }
  restarts <- res$restarts
  list(convergence = 52L, message = sprintf(paste0(
    "stopped: no progress possible (no descent direction, or no acceptable point on the line ",
    "search)%s"), if (restarts > 0L) {
      sprintf(", also after %d restart%s", restarts, if (restarts > 1L) "s" else "")
    } else ""))
}

# The routine's stop code for a run that reached its value target.
stop_value_target <- 7L

converged_messages <- c(
  "converged: the largest gradient component is at most grtol",
  "converged: the step is at most xtol * (xtol + |x|)",
  NA_character_,
  "converged: a restart from the identity could not lower the value by more than reltol * (|value| + reltol)",
  "converged: the relative gradient sum |g_i| max(|x_i|, 1) / max(|value|, 1) is at most grtol_rel",
  "converged: the decrease the quasi-Newton model predicts, g'Dg/2, is at most ftol_rel * |value|")

# The evaluations that formed a gradient: with R functions, the line search
# and the poll ask for a trial's value alone first, and for its gradient
# only where the value passes.
gradient_evaluations <- function(res) {
  formed <- res$gradients
  if (is.null(formed) || is.na(formed)) res$neval else formed
}

# Turns the routine's list into the user's result; `settings`, the list the
# run was given, says what R chose: the trust radius and the form of the
# inverse Hessian.
# With limits (`bounds` from check_bounds()), `at_bound` says where each
# coordinate of par ends: "lower", "upper", "fixed" or "" (free).
new_result <- function(res, nms, settings, limit_name = "maxeval", bounds = NULL) {
  par <- res$par
  if (!is.null(nms)) names(par) <- nms
  neval <- res$neval
  v <- verdict(res, limit_name)
  out <- list(
    par = par,
    value = res$value,
    convergence = v$convergence,
    code = res$convergence,
    restarts = res$restarts,
    message = v$message,
    counts = c("function" = neval, gradient = gradient_evaluations(res)),
    invhessian_lt = res$invhessian_lt,
    info = list(
      maxgradient = res$maxgradient,
      laststep = res$laststep,
      stepmax = settings$stepmax,
      neval = neval
    )
  )
  if (!is.null(bounds)) out$at_bound <- bound_status(par, bounds)
  # Which form of the inverse Hessian ran: the second start's when it gave
  # par. A limited run hands out its pairs (n x k matrices, oldest first),
  # which control$pairs takes back.
  out$memory <- if (identical(res$second_start, 2L)) settings$second_start_memory else
    settings$memory
  if (out$memory > 0L) {
    n <- length(par)
    out$pairs <- list(s = matrix(res$pairs_s, nrow = n), y = matrix(res$pairs_y, nrow = n))
  }
  # class<- rather than structure(): this runs once per call, and for small
  # compiled problems it is a visible share of the whole call.
  class(out) <- "trelmo"
  out
}

#' Print, summarize and plot a trelmo result
#'
#' `print()` shows the solution and how the run ended; `summary()` adds the
#' gradient, the last step and, when available, standard errors from the
#' inverse of the Hessian; `plot()` draws the convergence of a run made with
#' `control = list(trace = TRUE)`: the value above the best value found, on a
#' log scale, against the evaluations.
#'
#' @param x,object a result of [trelmo()] or [trelmo_fdf()].
#' @param digits significant digits to print.
#' @param ... further arguments, passed to [graphics::plot()] by `plot()`.
#' @return `print()` returns `x` invisibly; `summary()` a list of class
#'   `"summary.trelmo"`; `plot()` `NULL` invisibly.
#' @examples
#' fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
#' r <- trelmo(c(a = -1.2, b = 1), fr, control = list(trace = TRUE), hessian = TRUE)
#' print(r)
#' summary(r)
#' plot(r)
#' @name trelmo-methods
NULL

#' @rdname trelmo-methods
#' @export
print.trelmo <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("trelmo: ", x$message, " (convergence ", x$convergence, ", stop code ", x$code,
      if (x$restarts > 0L) paste0(", ", x$restarts, " restart", if (x$restarts > 1L) "s"), ")\n", sep = "")
  cat("value: ", format(x$value, digits = digits), " after ", x$info$neval,
      " evaluations\n", sep = "")
  cat("par:\n")
  print(x$par, digits = digits)
  invisible(x)
}

#' @rdname trelmo-methods
#' @export
summary.trelmo <- function(object, ...) {
  n <- length(object$par)
  est <- data.frame(estimate = unname(object$par), row.names = par_labels(object$par))
  # A coordinate that ends at a limit has no standard error the inverse
  # Hessian could give (the limit, not the curvature, holds it there): it is
  # marked instead, and the others' errors come from the Hessian of the free
  # coordinates alone.
  free <- if (is.null(object$at_bound)) rep(TRUE, n) else !nzchar(object$at_bound)
  if (!is.null(object$hessian) && any(free)) {
    cov <- tryCatch(solve(object$hessian[free, free, drop = FALSE]), error = function(e) NULL)
    if (!is.null(cov)) {
      est$std_error <- NA_real_
      est$std_error[free] <- sqrt(pmax(diag(cov), 0))
    }
  }
  if (!is.null(object$at_bound)) est$bound <- unname(object$at_bound)
  structure(list(
    convergence = object$convergence,
    code = object$code,
    restarts = object$restarts,
    message = object$message,
    value = object$value,
    estimates = est,
    neval = object$info$neval,
    fn_calls = object$info$fn_calls,
    maxgradient = object$info$maxgradient,
    laststep = object$info$laststep,
    memory = if (is.null(object$memory)) 0L else object$memory,
    pairs_held = if (is.null(object$pairs)) 0L else ncol(object$pairs$s),
    n = n
  ), class = "summary.trelmo")
}

#' @rdname trelmo-methods
#' @export
print.summary.trelmo <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("trelmo minimization of ", x$n, " parameter", if (x$n != 1L) "s", "\n", sep = "")
  cat("  stop:         ", x$message, "\n", sep = "")
  cat("  convergence:  ", x$convergence, " (stop code ", x$code, ", ", x$restarts, " restart",
      if (x$restarts != 1L) "s", ")\n", sep = "")
  cat("  value:        ", format(x$value, digits = digits), "\n", sep = "")
  cat("  evaluations:  ", x$neval, sep = "")
  if (!is.null(x$fn_calls)) cat(" (", x$fn_calls, " calls of fn with finite differences)", sep = "")
  cat("\n  max |grad|:   ", format(x$maxgradient, digits = digits), "\n", sep = "")
  cat("  last step:    ", format(x$laststep, digits = digits), "\n", sep = "")
  cat("  inv. Hessian: ", if (x$memory > 0L) {
    sprintf("limited memory, %d pairs kept at most (%d at the end)", x$memory, x$pairs_held)
  } else "dense", "\n\n", sep = "")
  print(x$estimates, digits = digits)
  invisible(x)
}

#' @rdname trelmo-methods
#' @export
plot.trelmo <- function(x, ...) {
  if (is.null(x$trace)) {
    abort("no trace recorded: run with control = list(trace = TRUE)")
  }
  v <- x$trace$value
  best <- min(v[is.finite(v)])
  gap <- v - best
  # Zero gaps (the best point itself) cannot be drawn on a log scale; show
  # them at the smallest positive gap or at machine epsilon.
  floor_gap <- if (any(gap > 0, na.rm = TRUE)) min(gap[gap > 0], na.rm = TRUE) else .Machine$double.eps
  gap[is.finite(gap) & gap <= 0] <- floor_gap
  graphics::plot(seq_along(v), gap, log = "y", type = "b", pch = 20,
                 xlab = "evaluation", ylab = "value - best value",
                 main = "trelmo convergence", ...)
  invisible(NULL)
}

par_labels <- function(par) {
  nms <- names(par)
  if (is.null(nms)) paste0("par[", seq_along(par), "]") else nms
}
