# The problem set from x0, 10 x0 and 100 x0: trelmo() with its defaults
# beside optim() BFGS, nlminb(), nlm() and nloptr's LBFGS with generous
# budgets, and trelmo() as it was before restarts (one run, 500
# evaluations). Also the sweeps behind the defaults: the number of restarts
# and the evaluation budget. Sourced by run_scales.R after problems.R and
# problem_set.R (success rule, counted runs, profiles).

scale_factors <- c(1, 10, 100)
generous <- 10000L

scale_methods <- function() {
  trelmo_with <- function(control) function(p, fn, gr, fdf, xptr) {
    r <- trelmo(p$x0, fn, gr, control = control)
    list(par = r$par, status = r$convergence)
  }
  list(
    trelmo = list(run = trelmo_with(list())),
    `trelmo, one run` = list(run = trelmo_with(list(restarts = 0, maxeval = 500))),
    BFGS = list(run = function(p, fn, gr, fdf, xptr) {
      r <- optim(p$x0, fn, gr, method = "BFGS", control = list(maxit = generous))
      list(par = r$par, status = r$convergence)
    }),
    nlminb = list(run = function(p, fn, gr, fdf, xptr) {
      r <- nlminb(p$x0, fn, gr, control = list(eval.max = generous, iter.max = generous))
      list(par = r$par, status = r$convergence)
    }),
    nlm = list(run = function(p, fn, gr, fdf, xptr) {
      fg <- function(x) {
        v <- fn(x)
        attr(v, "gradient") <- gr(x)
        v
      }
      r <- nlm(fg, p$x0, iterlim = generous)
      list(par = r$estimate, status = r$code)
    }),
    nloptr = list(run = function(p, fn, gr, fdf, xptr) {
      r <- nloptr::nloptr(p$x0, fn, gr, opts = list(algorithm = "NLOPT_LD_LBFGS",
                                                    xtol_rel = 1e-4, maxeval = generous))
      list(par = r$solution, status = r$status)
    })
  )
}

# The problems of the set that run in seconds at every scale: the classical
# collection with the n = 100 members and the discrete boundary value
# problem at n = 100; the n = 1000 runs of problem_set.R stay there.
scale_problems <- function() {
  ps <- Filter(function(p) p$n < 1000L, bench_problems())
  c(ps, list(boundary_value(100L)))
}

scaled_start <- function(p, s) {
  p$x0 <- s * p$x0
  p
}

run_start_scales <- function(problems, methods, log = TRUE) {
  rows <- list()
  for (s in scale_factors) {
    for (p0 in problems) {
      p <- scaled_start(p0, s)
      f0 <- suppressWarnings(p$fn(p$x0))
      if (!is.finite(f0)) next  # no method can start where fn is not finite
      for (key in names(methods)) {
        t0 <- proc.time()[["elapsed"]]
        cr <- counted_run(p, methods[[key]], NULL)
        rows[[length(rows) + 1L]] <- data.frame(
          scale = s, problem = p$name, n = p$n, method = key, calls = cr$f_calls + cr$g_calls,
          value = cr$value, success = cr$success, status = cr$status,
          seconds = proc.time()[["elapsed"]] - t0, stringsAsFactors = FALSE)
      }
      if (log) cat(".")
    }
    if (log) cat(sprintf(" x0 * %g\n", s))
  }
  res <- do.call(rbind, rows)
  res$method <- factor(res$method, levels = names(methods))
  res
}

solved_table <- function(res) {
  methods <- levels(res$method)
  lines <- c(paste0("| start | starts | ", paste(methods, collapse = " | "), " |"),
             paste0("|---|---:|", strrep("---:|", length(methods))))
  for (s in c(scale_factors, NA)) {
    sub <- if (is.na(s)) res else res[res$scale == s, ]
    counts <- tapply(sub$success, sub$method, sum)
    starts <- nrow(sub) / length(methods)
    lines <- c(lines, sprintf("| %s | %d | %s |", if (is.na(s)) "all" else paste0("x0 * ", s),
                              starts, paste(counts[methods], collapse = " | ")))
  }
  lines
}

# Starts where trelmo() fails and at least two peers succeed.
missed_table <- function(res, peers = c("BFGS", "nlminb", "nlm", "nloptr")) {
  key <- paste(res$scale, res$problem)
  out <- character(0)
  for (k in unique(key)) {
    sub <- res[key == k, ]
    mine <- sub[sub$method == "trelmo", ]
    won <- sub$method[sub$method %in% peers & sub$success]
    if (!mine$success && length(won) >= 2L) {
      out <- c(out, sprintf("| %s | x0 * %g | %s | %s | %s |", mine$problem, mine$scale,
                            format(mine$value, digits = 6), mine$status,
                            paste(won, collapse = ", ")))
    }
  }
  c("| problem | start | trelmo() value | convergence | solved by |", "|---|---|---:|---|---|", out)
}

# Median calls of fn and gr on the starts that every listed method solves.
median_calls <- function(res, methods) {
  key <- paste(res$scale, res$problem)
  ok <- tapply(res$success[res$method %in% methods], key[res$method %in% methods], all)
  common <- names(ok)[ok]
  sapply(methods, function(m) median(res$calls[res$method == m & key %in% common]))
}

# The sweeps behind the defaults: solved starts and calls by the number of
# restarts, and by the evaluation budget.
sweep_restarts <- function(problems, counts = c(0L, 1L, 3L, 10L, 30L, 50L, 100L)) {
  methods <- lapply(counts, function(k) list(run = function(p, fn, gr, fdf, xptr) {
    r <- trelmo(p$x0, fn, gr, control = list(restarts = k))
    list(par = r$par, status = r$convergence)
  }))
  names(methods) <- paste0("restarts = ", counts)
  run_start_scales(problems, methods, log = FALSE)
}

sweep_budget <- function(problems) {
  budgets <- list(`500` = function(n) 500, `max(500, 50 n)` = function(n) max(500, 50 * n),
                  `max(1000, 50 n)` = function(n) max(1000, 50 * n),
                  `max(1000, 100 n)` = function(n) max(1000, 100 * n))
  methods <- lapply(budgets, function(budget) list(run = function(p, fn, gr, fdf, xptr) {
    r <- trelmo(p$x0, fn, gr, control = list(maxeval = budget(p$n)))
    list(par = r$par, status = r$convergence)
  }))
  run_start_scales(problems, methods, log = FALSE)
}

# The gradient test: the default against tighter ones. A tighter test
# finishes the problems whose whole value is tiny, at the price of a few
# more calls on every other problem.
sweep_grtol <- function(problems, values = c(1e-6, 1e-7, 1e-8)) {
  methods <- lapply(values, function(g) list(run = function(p, fn, gr, fdf, xptr) {
    r <- trelmo(p$x0, fn, gr, control = list(grtol = g))
    list(par = r$par, status = r$convergence)
  }))
  names(methods) <- paste0("grtol = ", format(values))
  run_start_scales(problems, methods, log = FALSE)
}

sweep_table <- function(res) {
  methods <- levels(res$method)
  solved <- tapply(res$success, res$method, sum)
  by_scale <- tapply(res$success, list(res$method, res$scale), sum)
  calls <- median_calls(res, methods)
  total <- tapply(res$calls, res$method, sum)
  c("| setting | solved | x0 / 10 x0 / 100 x0 | median calls (starts all solve) | total calls |",
    "|---|---:|---|---:|---:|",
    sprintf("| %s | %d | %s | %g | %d |", methods, solved[methods],
            apply(by_scale[methods, , drop = FALSE], 1, paste, collapse = " / "),
            calls[methods], total[methods]))
}
