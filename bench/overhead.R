# The cost of calling an R objective: time per evaluation spent outside the
# objective, for trelmo(), for its .Call routine given fn and gr directly, and
# for optim(BFGS); and a whole run on Rosenbrock with a compiled objective
# against optim(BFGS) with the same function in R. Sourced by run_r.R.

# Times each function in `exprs` `rounds` times in shuffled order (so that
# drift of the machine's speed hits all alike) and returns the medians in
# seconds. Each timing covers `batch` calls.
interleaved_medians <- function(exprs, rounds, batch = 1L) {
  tm <- matrix(NA_real_, rounds, length(exprs), dimnames = list(NULL, names(exprs)))
  for (i in seq_len(rounds)) {
    for (k in sample(names(exprs))) {
      f <- exprs[[k]]
      t0 <- bench::hires_time()
      for (b in seq_len(batch)) f()
      tm[i, k] <- as.double(bench::hires_time() - t0) / batch
    }
  }
  apply(tm, 2, median)
}

# A trivial objective that keeps every method iterating: a linear function
# has no minimum, its gradient never gets small, and each iteration of
# either method is one value and one gradient at an accepted point. A
# quadratic would end the runs after a few dozen evaluations, where fixed
# costs per call would blur the per-evaluation figure.
measure_overhead <- function(evaluations = 10000L, rounds = 31L) {
  g_const <- c(1, 1)
  fn <- function(x) x[1] + x[2]
  gr <- function(x) g_const
  fdf <- function(x) list(f = x[1] + x[2], g = g_const)
  x0 <- c(0, 0)
  ctrl <- list(maxeval = evaluations)
  module <- first_routines_control(trelmor:::build_control(ctrl, length(x0)))
  fn_gr_routine <- trelmor:::`_trelmor_trelmo_cpp`
  fdf_routine <- trelmor:::`_trelmor_trelmo_fdf_cpp`

  # How many times each method calls fn and gr (and fdf) on this problem.
  count <- new.env()
  reset <- function() { count$f <- 0L; count$g <- 0L; count$fdf <- 0L }
  cfn <- function(x) { count$f <- count$f + 1L; fn(x) }
  cgr <- function(x) { count$g <- count$g + 1L; gr(x) }
  cfdf <- function(x) { count$fdf <- count$fdf + 1L; fdf(x) }
  counts <- list()
  reset(); trelmo(x0, cfn, cgr, control = ctrl); counts$trelmo <- c(count$f, count$g)
  reset(); .Call(fn_gr_routine, x0, cfn, cgr, TRUE, module); counts$call <- c(count$f, count$g)
  reset(); optim(x0, cfn, cgr, method = "BFGS", control = list(maxit = evaluations))
  counts$optim <- c(count$f, count$g)
  reset(); trelmo_fdf(x0, cfdf, control = ctrl); counts$fdf <- count$fdf
  reset(); .Call(fdf_routine, x0, cfdf, module); counts$fdf_call <- count$fdf
  stopifnot(counts$trelmo[1] == counts$trelmo[2], identical(counts$trelmo, counts$call),
            counts$optim[1] >= counts$optim[2], counts$fdf == counts$fdf_call)

  # The bare loops call the same functions as often as the methods do.
  bare <- function(nf, ng) {
    x <- c(0.5, 0.25)
    for (i in seq_len(nf)) fn(x)
    for (i in seq_len(ng)) gr(x)
    NULL
  }
  bare_fdf <- function(n) {
    x <- c(0.5, 0.25)
    for (i in seq_len(n)) fdf(x)
    NULL
  }
  exprs <- list(
    trelmo = function() trelmo(x0, fn, gr, control = ctrl),
    call = function() .Call(fn_gr_routine, x0, fn, gr, TRUE, module),
    optim = function() optim(x0, fn, gr, method = "BFGS", control = list(maxit = evaluations)),
    bare_trelmo = function() bare(counts$trelmo[1], counts$trelmo[2]),
    bare_optim = function() bare(counts$optim[1], counts$optim[2]),
    trelmo_fdf = function() trelmo_fdf(x0, fdf, control = ctrl),
    fdf_call = function() .Call(fdf_routine, x0, fdf, module),
    bare_fdf = function() bare_fdf(counts$fdf)
  )
  for (f in exprs) f()  # compile and warm up
  med <- interleaved_medians(exprs, rounds)
  per_eval <- c(
    trelmo = (med[["trelmo"]] - med[["bare_trelmo"]]) / counts$trelmo[1],
    call = (med[["call"]] - med[["bare_trelmo"]]) / counts$call[1],
    optim = (med[["optim"]] - med[["bare_optim"]]) / counts$optim[1],
    trelmo_fdf = (med[["trelmo_fdf"]] - med[["bare_fdf"]]) / counts$fdf,
    fdf_call = (med[["fdf_call"]] - med[["bare_fdf"]]) / counts$fdf
  )
  list(per_eval = per_eval, medians = med, counts = counts,
       objective_per_eval = c(fn_gr = med[["bare_trelmo"]] / counts$trelmo[1],
                              fdf = med[["bare_fdf"]] / counts$fdf))
}

# The control list of the first routines (fn and gr, fdf) for the same run
# as trelmo()'s settings: their keys, with the difference type as a number.
first_routines_control <- function(settings) {
  keys <- c("grtol", "xtol", "stepmax", "maxeval", "invhessian_lt", "gradstep", "restarts",
            "reltol", "memory", "scale_initial")
  c(settings[keys], list(grad_type = if (settings$grad == "forward") 1L else 0L))
}

# Whole runs on Rosenbrock from (-1.2, 1): the compiled objective against the
# same function written in R, for optim(BFGS) and trelmo().
measure_compiled <- function(compiled_rosenbrock, rounds = 31L, batch = 20L) {
  fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
  grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
  xptr <- compiled_rosenbrock()
  # The parts of the compiled run: the .Call routine trelmo() calls, alone,
  # and the R result object made from its list.
  settings <- trelmor:::build_control(list(), 2L)
  routine <- trelmor:::`_trelmor_minimize`
  objective <- trelmor:::routine_objective("compiled", xptr)
  raw <- .Call(routine, c(-1.2, 1), objective, settings)
  runs <- list(
    compiled = function() trelmo(c(-1.2, 1), xptr),
    trelmo_r = function() trelmo(c(-1.2, 1), fr, grr),
    optim = function() optim(c(-1.2, 1), fr, grr, method = "BFGS"),
    routine = function() .Call(routine, c(-1.2, 1), objective, settings),
    result = function() trelmor:::new_result(raw, NULL)
  )
  check <- lapply(runs[c("compiled", "trelmo_r", "optim")], function(f) f())
  stopifnot(abs(check$compiled$value) < 1e-10, abs(check$optim$value) < 1e-10)
  for (f in runs) f()
  med <- interleaved_medians(runs, rounds, batch)
  list(seconds = med,
       evaluations = c(compiled = check$compiled$info$neval, trelmo_r = check$trelmo_r$info$neval,
                       optim = unname(check$optim$counts[["function"]]),
                       routine = raw$neval, result = NA))
}

overhead_table <- function(ov) {
  us <- 1e6 * ov$per_eval
  ratio <- ov$per_eval / ov$per_eval[["optim"]]
  row <- function(label, key, target) {
    sprintf("| %s | %.2f | %.2f | %s |", label, us[[key]], ratio[[key]], target)
  }
  c("| route | overhead per evaluation (µs) | × optim(BFGS)'s | target |",
    "|---|---:|---:|---|",
    row("`optim(method = \"BFGS\")`", "optim", ""),
    row("`.Call` routine, fn and gr given directly", "call", "≤ 1.0"),
    row("`trelmo()`", "trelmo", "≤ 1.0"),
    row("`.Call` routine for value and gradient, one R function", "fdf_call", ""),
    row("`trelmo_fdf()`", "trelmo_fdf", ""))
}

compiled_table <- function(cm) {
  us <- 1e6 * cm$seconds
  row <- function(label, key) {
    ev <- cm$evaluations[[key]]
    sprintf("| %s | %s | %.1f | %.1f |", label, if (is.na(ev)) "" else format(ev), us[[key]],
            cm$seconds[["optim"]] / cm$seconds[[key]])
  }
  c("| run | evaluations | µs per run | optim(BFGS)'s time ÷ this |",
    "|---|---:|---:|---:|",
    row("`optim(method = \"BFGS\")`, R function and gradient", "optim"),
    row("`trelmo()`, R function and gradient", "trelmo_r"),
    row("`trelmo()`, compiled objective", "compiled"),
    row("of which: the `.Call` routine alone", "routine"),
    row("of which: `new_result()`, the R result object", "result"))
}
