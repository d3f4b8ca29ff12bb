#' Minimize from many starts, on any future backend
#'
#' `trelmo_multistart()` runs [trelmo()] from many starting points and
#' collects the fits in one table, best first. The fits run through
#' future.apply, so whatever [future::plan()] is set applies: sequential
#' (the default), forked processes (`multicore`), background R sessions
#' (`multisession`) or a cluster. Every fit is an ordinary run of the exact
#' core, so each gives the same bits whatever the plan and the number of
#' workers; only the times differ.
#'
#' With `control$parallel = TRUE` a fit's differences run on the plan's next
#' level, as futures nest: sequential inside each fit unless the plan says
#' otherwise, e.g. `plan(list(tweak(multisession, workers = 2),
#' tweak(multisession, workers = 2)))` for two fits at a time with two
#' workers each.
#'
#' @section Starts:
#' Give the starts as a numeric matrix, one row per start, or as a function
#' of no arguments that returns one start. The function is called `nstarts`
#' times in the calling session before any fit runs, so [set.seed()] fixes
#' the starts (and with them every result) whatever the plan.
#'
#' @section Compiled objectives:
#' An external pointer made by `trelmor::make_objective()` lives in the memory
#' of the session that made it. The sequential and `multicore` plans (forked
#' processes share that memory) can use it as `fn`; in another R process it
#' arrives empty, and those fits fail with a message that says so. For such
#' plans, pass `compiled_objective(make)`: `make` is a function of no
#' arguments that returns the pointer, and it is called on the worker before
#' each fit. The pointer must then be makeable there, e.g. by a function of
#' an installed package (`compiled_objective(function() mypkg::objective())`)
#' or by compiling the code on the worker with `Rcpp::sourceCpp()` inside
#' `make`.
#'
#' @section Progress:
#' Each finished fit signals progress through progressr (if installed):
#' wrap the call in `progressr::with_progress()`, or enable
#' `progressr::handlers(global = TRUE)`, to see a progress bar. Without
#' either, nothing is shown.
#'
#' @param starts a numeric matrix with one row per start, or a function of
#'   no arguments that returns one start.
#' @param fn the objective, as in [trelmo()]: an R function, an external
#'   pointer to a compiled objective, or `compiled_objective(make)`.
#' @param gr the gradient, as in [trelmo()], or `NULL`.
#' @param ... further arguments passed to `fn` and `gr`, as `fn(x, ...)` (see [trelmo()]).
#' @param nstarts the number of starts to draw when `starts` is a function.
#' @param lower,upper limits on the parameters, as in [trelmo()], for every
#'   fit. With `starts = NULL` the starts are drawn uniformly in the box,
#'   which must then be finite.
#' @param control settings for every fit, as in [trelmo()].
#' @return An object of class `"trelmo_multistart"`, a list with
#'   \item{table}{a data frame with one row per start, best value first:
#'     `start` (the row of the starts), `value`, `convergence`, `code`,
#'     `restarts`, `evaluations`, `seconds` and the parameters. A fit that
#'     ended in an error has `value` `NA`; its message is in `errors`.}
#'   \item{best}{the best fit, an ordinary `"trelmo"` result.}
#'   \item{starts}{the matrix of starts.}
#'   \item{errors}{the error messages of failed fits, named by start.}
#'   \item{conditions}{the errors of failed fits as conditions, named by
#'     start, with their classes (such as `"trelmo_error_start"`, see
#'     [trelmo()], or those of the objective's own errors), to branch on.}
#' @seealso [plot.trelmo_multistart()]
#' @examples
#' # A function with four local minima: which one a run finds depends on
#' # where it starts.
#' f <- function(x) sum((x^2 - 1)^2) + 0.1 * x[1]
#' g <- function(x) 4 * x * (x^2 - 1) + c(0.1, 0)
#' set.seed(1)
#' ms <- trelmo_multistart(function() runif(2, -2, 2), f, g, nstarts = 16)
#' ms
#' ms$best$par
#' \donttest{
#' if (requireNamespace("future", quietly = TRUE)) {
#'   old <- future::plan("multisession", workers = 2)
#'   set.seed(1)
#'   ms2 <- trelmo_multistart(function() runif(2, -2, 2), f, g, nstarts = 16)
#'   future::plan(old)
#'   identical(ms2$table$value, ms$table$value)
#' }
#' }
#' @export
trelmo_multistart <- function(starts, fn, gr = NULL, ..., nstarts = 20L, lower = -Inf,
                              upper = Inf, control = list()) {
  start_matrix <- if (is.null(starts)) {
    starts_in_box(lower, upper, nstarts)
  } else {
    starting_points(starts, nstarts)
  }
  n <- ncol(start_matrix)
  check_multistart_objective(fn, gr, ...length())
  # The extra arguments travel to the workers as values and are bound to
  # fn there: a closure over this frame's dots would take them along as
  # dots of the workers' own calls.
  extras <- list(...)
  # Bad settings and limits are reported once, here, rather than by every fit.
  build_control(control, n)
  check_bounds(lower, upper, n)

  fit_one <- function(i) {
    objective <- NULL
    started <- proc.time()[["elapsed"]]
    # A maker that fails is that fit's error, like a failing run: the other
    # fits go on, and the finished ones are kept.
    fit <- tryCatch({
      objective <- if (inherits(fn, "trelmo_objective_maker")) fn$make() else fn
      started <- proc.time()[["elapsed"]]
      if (is_compiled(objective)) {
        check_compiled_objective(objective)
        trelmo_compiled(start_matrix[i, ], objective, control, FALSE, lower, upper)
      } else {
        minimize_functions(start_matrix[i, ], bind_extras(objective, extras),
                           bind_extras(gr, extras), lower, upper, control, FALSE)
      }
    }, error = function(e) {
      if (ends_all_fits(e)) stop(e)
      multistart_error(e, objective)
    })
    progress()
    list(fit = fit, seconds = proc.time()[["elapsed"]] - started)
  }
  progress <- multistart_progressor(nrow(start_matrix))
  runs <- run_fits(seq_len(nrow(start_matrix)), fit_one)
  multistart_result(runs, start_matrix)
}

#' @describeIn trelmo_multistart marks `make`, a function of no arguments
#'   that returns a compiled objective, to be called on the worker that runs
#'   a fit.
#' @param make a function of no arguments returning an external pointer made
#'   by `trelmor::make_objective()`.
#' @export
compiled_objective <- function(make) {
  if (!is.function(make)) abort("'make' must be a function of no arguments")
  structure(list(make = make), class = "trelmo_objective_maker")
}

# The starts as a matrix, one row each, drawn here when given as a function.
# starts = NULL: nstarts points drawn uniformly in the box, which must then
# be finite on every side and give one limit per parameter (names, if any,
# from lower or upper).
starts_in_box <- function(lower, upper, nstarts) {
  nstarts <- check_count(nstarts, "nstarts", lower = 1, label = "'nstarts'")
  n <- max(length(lower), length(upper))
  bounds <- check_bounds(lower, upper, n)
  if (is.null(bounds) || !all(is.finite(c(bounds$lower, bounds$upper)))) {
    abort("with starts = NULL the starts are drawn in the box, so 'lower' and 'upper' must ",
         "be finite (one value per parameter, recycled from length 1)")
  }
  u <- matrix(stats::runif(nstarts * n), nstarts, n, byrow = TRUE)
  width <- bounds$upper - bounds$lower
  m <- sweep(sweep(u, 2L, width, `*`), 2L, bounds$lower, `+`)
  # A box wider than the largest double (upper - lower overflows): the same
  # uniform draw as a weighted mean of the two limits, whose terms cannot.
  for (j in which(is.infinite(width))) {
    m[, j] <- bounds$lower[j] * (1 - u[, j]) + bounds$upper[j] * u[, j]
  }
  colnames(m) <- if (!is.null(names(lower))) names(lower) else names(upper)
  m
}

starting_points <- function(starts, nstarts) {
  if (is.function(starts)) {
    nstarts <- check_count(nstarts, "nstarts", lower = 1, label = "'nstarts'")
    drawn <- lapply(seq_len(nstarts), function(i) starts())
    lengths <- vapply(drawn, length, integer(1))
    if (any(lengths != lengths[1L]) || !all(vapply(drawn, is.numeric, logical(1)))) {
      abort("'starts' must return numeric vectors of one length; it returned lengths ",
           paste(unique(lengths), collapse = ", "))
    }
    if (lengths[1L] == 0L) {
      abort("'starts' returned an empty start; a start needs at least one parameter")
    }
    m <- do.call(rbind, drawn)
    colnames(m) <- names(drawn[[1L]])
    return(m)
  }
  if (is.numeric(starts) && is.null(dim(starts))) starts <- matrix(starts, nrow = 1L)
  if (!is.matrix(starts) || !is.numeric(starts) || nrow(starts) < 1L) {
    abort("'starts' must be a numeric matrix with one row per start, or a function ",
         "that returns one start")
  }
  if (ncol(starts) < 1L) {
    abort("'starts' has no columns; a start needs at least one parameter")
  }
  starts
}

check_multistart_objective <- function(fn, gr, n_extras) {
  if (inherits(fn, "trelmo_objective_maker")) {
    if (!is.null(gr) || n_extras > 0L) refuse_compiled_extras()
    return(invisible(TRUE))
  }
  check_objective(fn, gr, n_extras)
}

# Errors that must end the whole call rather than one fit: those of
# setTimeLimit() and setSessionTimeLimit(), which bound the call as a whole
# (R lifts the limit once it fires, so the fits after it would run on
# unbounded). They are plain errors, known only by R's own message, which is
# compared in the session's language. Interrupts are not errors and pass
# the fit's handler anyway.
ends_all_fits <- function(e) {
  conditionMessage(e) %in% gettext(c("reached elapsed time limit", "reached CPU time limit",
                                     "reached session elapsed time limit",
                                     "reached session CPU time limit"), domain = "R")
}

# A fit's error as the fit raised it, class and all. An external pointer that
# crossed to another R process arrives empty; its error says what to do
# instead of the bare message about an invalid pointer.
multistart_error <- function(e, objective) {
  if (typeof(objective) == "externalptr" &&
      grepl("external pointer is not valid", conditionMessage(e))) {
    e$message <- paste0("the compiled objective's external pointer is empty in this R process ",
                        "(pointers do not survive the trip to another process); pass ",
                        "fn = compiled_objective(make) so that each worker makes its own")
  }
  e
}

# progressr's progressor when progressr is installed; it shows nothing
# unless the user asked for progress (with_progress() or global handlers).
# It belongs to the caller's frame, whose exit ends it.
multistart_progressor <- function(steps) {
  if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = steps, envir = parent.frame())
  } else {
    function(...) invisible(NULL)
  }
}

# The fits through future.apply when it is installed, else one after the
# other here. Fits draw no random numbers of their own; objectives that do
# get independent, reproducible streams whatever the plan.
run_fits <- function(indices, fit_one) {
  if (requireNamespace("future.apply", quietly = TRUE)) {
    future.apply::future_lapply(indices, fit_one, future.seed = TRUE,
                                future.packages = "trelmor")
  } else {
    lapply(indices, fit_one)
  }
}

multistart_result <- function(runs, start_matrix) {
  k <- length(runs)
  fits <- lapply(runs, `[[`, "fit")
  failed <- vapply(fits, inherits, logical(1), "error")
  field <- function(name, type) {
    vapply(seq_len(k), function(i) if (failed[i]) type[NA_integer_] else fits[[i]][[name]], type)
  }
  par <- t(vapply(seq_len(k), function(i) {
    if (failed[i]) rep(NA_real_, ncol(start_matrix)) else unname(fits[[i]]$par)
  }, numeric(ncol(start_matrix))))
  if (ncol(start_matrix) == 1L) par <- t(par)
  colnames(par) <- parameter_names(start_matrix, fits[!failed])
  table <- data.frame(
    start = seq_len(k),
    value = field("value", numeric(1)),
    convergence = field("convergence", integer(1)),
    code = field("code", integer(1)),
    restarts = field("restarts", integer(1)),
    evaluations = vapply(seq_len(k), function(i) {
      if (failed[i]) NA_integer_ else as.integer(fits[[i]]$info$neval)
    }, integer(1)),
    seconds = vapply(runs, `[[`, numeric(1), "seconds"),
    par, check.names = FALSE)
  # Best first; ties keep the order of the starts, and failed fits go last.
  table <- table[order(table$value, table$start, na.last = TRUE), , drop = FALSE]
  rownames(table) <- NULL
  conditions <- fits[failed]
  names(conditions) <- which(failed)
  errors <- vapply(conditions, conditionMessage, character(1))
  best <- if (all(failed)) NULL else fits[[table$start[1L]]]
  structure(list(table = table, best = best, starts = start_matrix, errors = errors,
                 conditions = conditions), class = "trelmo_multistart")
}

parameter_names <- function(start_matrix, fits) {
  nms <- colnames(start_matrix)
  if (is.null(nms) && length(fits) > 0L) nms <- names(fits[[1L]]$par)
  if (is.null(nms)) nms <- paste0("par", seq_len(ncol(start_matrix)))
  nms
}

# Starts whose value is the best one up to a relative tolerance.
reached_best <- function(x, tol = sqrt(.Machine$double.eps)) {
  v <- x$table$value
  ok <- !is.na(v)
  if (!any(ok)) return(ok)
  best <- min(v[ok])
  # A best value of -Inf is reached only by the fits that end at it: no
  # tolerance applies (the difference would be NaN, or Inf for every fit).
  if (!is.finite(best)) return(ok & v == best)
  ok & v - best <= tol * (abs(best) + tol)
}

#' @export
print.trelmo_multistart <- function(x, digits = max(3L, getOption("digits") - 3L), rows = 10L, ...) {
  k <- nrow(x$table)
  ok <- !is.na(x$table$value)
  cat(sprintf("trelmo_multistart: %d starts, %d converged", k,
              sum(x$table$convergence == 0L, na.rm = TRUE)))
  if (any(!ok)) cat(sprintf(", %d failed", sum(!ok)))
  cat("\n")
  if (any(ok)) {
    cat(sprintf("best value %s, reached by %d of %d starts\n",
                format(x$table$value[1L], digits = digits), sum(reached_best(x)), k))
  }
  print(utils::head(x$table, rows), digits = digits)
  if (k > rows) cat(sprintf("... %d more rows in $table\n", k - rows))
  if (length(x$errors) > 0L) {
    cat(sprintf("first error (start %s): %s\n", names(x$errors)[1L], x$errors[[1L]]))
  }
  invisible(x)
}

#' Plot the fits of a multi-start run
#'
#' The final value of each start, in the order of the starts, with the starts
#' that reached the best value (up to a relative `sqrt(.Machine$double.eps)`)
#' filled and a line at the best value. A value of `-Inf` (or `Inf`) is
#' drawn at the bottom (top) of the range of the finite values, as a triangle
#' pointing down (up). Failed fits are left out.
#'
#' @param x a result of [trelmo_multistart()].
#' @param ... further arguments passed to [graphics::plot()].
#' @return `NULL`, invisibly.
#' @export
plot.trelmo_multistart <- function(x, ...) {
  by_start <- x$table[order(x$table$start), , drop = FALSE]
  v <- by_start$value
  if (all(is.na(v))) abort("every fit failed: there are no values to plot")
  best <- reached_best(list(table = by_start))
  k <- nrow(by_start)
  # An infinite value has no place on the axis: it is drawn at the edge of
  # the finite values, as a triangle pointing off it (at 0 when none is
  # finite).
  finite <- v[is.finite(v)]
  edge <- if (length(finite) > 0L) range(finite) else c(0, 0)
  y <- v
  y[v %in% -Inf] <- edge[1L]
  y[v %in% Inf] <- edge[2L]
  pch <- ifelse(best, 19, 1)
  pch[v %in% -Inf] <- 6
  pch[v %in% Inf] <- 2
  graphics::plot(by_start$start, y, pch = pch,
                 xlab = "start", ylab = "final value",
                 main = sprintf("%d of %d starts reached the best value", sum(best), k), ...)
  graphics::abline(h = min(y, na.rm = TRUE), lty = 2)
  invisible(NULL)
}
