# Runs trelmo() and R's optimizers on the problem set of problems.R: counts of
# calls, the final value against the known minimum, success, and time, then
# performance profiles. Sourced by run_r.R, which has loaded trelmor.

# Success: the final value is within a small margin of the known minimum,
#   f - fstar <= 1e-5 * max(|fstar|, min(1, f(x0) - fstar)),
# relative to the minimum when it is large, absolute (1e-5) when it is near
# zero, and never looser than a 1e5-fold reduction of the starting excess
# (some problems start below 1e-5 above their minimum).
success_margin <- function(fstar, f0) 1e-5 * max(abs(fstar), min(1, f0 - fstar))

# Forward and central differences call fn n + 1 and 2n + 1 times per
# evaluation; at n = 1000 the default 500 evaluations would take some 15 and
# 30 seconds a run on this kind of machine, so those runs stop at 50.
fd_cap_n <- 1000L
fd_cap_maxeval <- 50L

fd_control <- function(p, grad) {
  ctrl <- list(grad = grad)
  if (p$n >= fd_cap_n) ctrl$maxeval <- fd_cap_maxeval
  ctrl
}

# Each method gets the problem and the functions to use (plain ones for timing,
# counting ones for the counts) and returns the final point; `status` is its
# own account of how it stopped. All use their default settings.
bench_methods <- function() {
  list(
    trelmo = list(label = "trelmo(), gradient", run = function(p, fn, gr, fdf, xptr) {
      r <- trelmo(p$x0, fn, gr)
      list(par = r$par, status = r$convergence)
    }),
    forward = list(label = "trelmo(), forward differences", run = function(p, fn, gr, fdf, xptr) {
      r <- trelmo(p$x0, fn, control = fd_control(p, "forward"))
      list(par = r$par, status = r$convergence)
    }),
    central = list(label = "trelmo(), central differences", run = function(p, fn, gr, fdf, xptr) {
      r <- trelmo(p$x0, fn, control = fd_control(p, "central"))
      list(par = r$par, status = r$convergence)
    }),
    fdf = list(label = "trelmo_fdf()", run = function(p, fn, gr, fdf, xptr) {
      r <- trelmo_fdf(p$x0, fdf)
      list(par = r$par, status = r$convergence)
    }),
    compiled = list(label = "trelmo(), compiled objective", compiled = TRUE,
                    run = function(p, fn, gr, fdf, xptr) {
      r <- trelmo(p$x0, xptr)
      list(par = r$par, status = r$convergence, neval = r$info$neval)
    }),
    BFGS = list(label = "optim() BFGS", run = function(p, fn, gr, fdf, xptr) {
      r <- optim(p$x0, fn, gr, method = "BFGS")
      list(par = r$par, status = r$convergence)
    }),
    `L-BFGS-B` = list(label = "optim() L-BFGS-B", run = function(p, fn, gr, fdf, xptr) {
      r <- optim(p$x0, fn, gr, method = "L-BFGS-B")
      list(par = r$par, status = r$convergence)
    }),
    CG = list(label = "optim() CG", run = function(p, fn, gr, fdf, xptr) {
      r <- optim(p$x0, fn, gr, method = "CG")
      list(par = r$par, status = r$convergence)
    }),
    nlminb = list(label = "nlminb()", run = function(p, fn, gr, fdf, xptr) {
      r <- nlminb(p$x0, fn, gr)
      list(par = r$par, status = r$convergence)
    }),
    nlm = list(label = "nlm()", run = function(p, fn, gr, fdf, xptr) {
      fg <- function(x) {
        v <- fn(x)
        attr(v, "gradient") <- gr(x)
        v
      }
      r <- nlm(fg, p$x0)
      list(par = r$estimate, status = r$code)
    }),
    nloptr = list(label = "nloptr LBFGS", run = function(p, fn, gr, fdf, xptr) {
      # xtol_rel = 1e-4 is nloptr's default, given only to silence its note.
      r <- nloptr::nloptr(p$x0, fn, gr,
                          opts = list(algorithm = "NLOPT_LD_LBFGS", xtol_rel = 1e-4))
      list(par = r$solution, status = r$status)
    })
  )
}

# One run with counting wrappers: calls of fn and gr (a call of fdf counts
# as one of each; the compiled objective's evaluations as one of each), the
# final value and success.
counted_run <- function(p, m, xptr) {
  calls <- new.env()
  calls$f <- 0L
  calls$g <- 0L
  fn <- function(x) { calls$f <- calls$f + 1L; p$fn(x) }
  gr <- function(x) { calls$g <- calls$g + 1L; p$gr(x) }
  fdf <- function(x) { calls$f <- calls$f + 1L; calls$g <- calls$g + 1L; p$fdf(x) }
  out <- tryCatch(suppressWarnings(m$run(p, fn, gr, fdf, xptr)),
                  error = function(e) list(error = conditionMessage(e)))
  if (!is.null(out$neval)) {
    calls$f <- out$neval
    calls$g <- out$neval
  }
  value <- if (is.null(out$error)) p$fn(out$par) else NA_real_
  f0 <- p$fn(p$x0)
  list(f_calls = calls$f, g_calls = calls$g, value = value,
       excess = value - p$fstar,
       success = is.finite(value) && value - p$fstar <= success_margin(p$fstar, f0),
       status = if (is.null(out$error)) as.character(out$status) else paste("error:", out$error))
}

# Median time of runs without counting wrappers: repeated until about 0.1 s
# has been spent (at least 3 and at most 100 runs), once for runs over 1 s.
timed_run <- function(p, m, xptr) {
  once <- function() {
    t0 <- bench::hires_time()
    try(suppressWarnings(m$run(p, p$fn, p$gr, p$fdf, xptr)), silent = TRUE)
    as.double(bench::hires_time() - t0)
  }
  t1 <- once()
  if (t1 > 1) return(t1)
  reps <- min(100L, max(3L, as.integer(ceiling(0.1 / max(t1, 1e-6)))))
  median(c(t1, vapply(seq_len(reps - 1L), function(i) once(), numeric(1))))
}

run_problem_set <- function(problems, compiled_objectives, log = TRUE) {
  methods <- bench_methods()
  rows <- list()
  for (p in problems) {
    worst <- check_gradient(p)
    if (worst > 1e-4) stop(sprintf("gradient of %s disagrees with central differences (%.1e)", p$name, worst))
    for (key in names(methods)) {
      m <- methods[[key]]
      if (isTRUE(m$compiled) && is.na(p$compiled)) next
      xptr <- if (isTRUE(m$compiled)) compiled_objectives[[p$compiled]]() else NULL
      cr <- counted_run(p, m, xptr)
      secs <- timed_run(p, m, xptr)
      rows[[length(rows) + 1L]] <- data.frame(
        problem = p$name, n = p$n, method = key, f_calls = cr$f_calls, g_calls = cr$g_calls,
        evaluations = cr$f_calls + cr$g_calls, value = cr$value, fstar = p$fstar,
        excess = cr$excess, success = cr$success, seconds = secs, status = cr$status,
        stringsAsFactors = FALSE)
    }
    if (log) cat(sprintf("  %-40s done\n", p$name))
  }
  res <- do.call(rbind, rows)
  res$method <- factor(res$method, levels = names(methods))
  res$problem <- factor(res$problem, levels = unique(res$problem))
  res
}

# Performance profile: for each method, the fraction of problems it
# solved with a cost within a factor tau of the least cost of any method on
# that problem. Only methods that ran on every problem take part.
profile_ratios <- function(res, cost, methods) {
  sub <- res[res$method %in% methods, ]
  sub$cost <- ifelse(sub$success, pmax(sub[[cost]], if (cost == "seconds") 1e-7 else 1), NA)
  best <- tapply(sub$cost, sub$problem, function(v) if (all(is.na(v))) NA else min(v, na.rm = TRUE))
  sub$ratio <- sub$cost / best[as.character(sub$problem)]
  split(sub$ratio, droplevels(sub$method))
}

draw_profile <- function(res, cost, methods, file, title, xlab) {
  ratios <- profile_ratios(res, cost, methods)
  nprob <- nlevels(droplevels(res$problem))
  finite <- unlist(ratios)
  xmax <- max(1, log2(max(finite[is.finite(finite)], na.rm = TRUE))) * 1.05
  cols <- c("#000000", "#E69F00", "#56B4E9", "#009E73", "#0072B2", "#D55E00",
            "#CC79A7", "#999999", "#8C510A", "#7B3294")
  png(file, width = 1100, height = 700, res = 110)
  on.exit(dev.off())
  par(mar = c(4.5, 4.5, 3, 10))
  plot(NA, xlim = c(0, xmax), ylim = c(0, 1), xlab = xlab,
       ylab = sprintf("fraction of the %d problems solved", nprob), main = title, las = 1)
  abline(h = seq(0, 1, 0.2), col = "grey90")
  for (k in seq_along(methods)) {
    r <- sort(log2(ratios[[methods[k]]][is.finite(ratios[[methods[k]]])]))
    y <- seq_along(r) / nprob
    lines(c(0, r, xmax), c(0, y, max(c(0, y))), type = "s", col = cols[k],
          lwd = if (k == 1) 3 else 2, lty = if (k <= 4) 1 else 2)
  }
  legend("topleft", inset = c(1.02, 0), xpd = TRUE, legend = methods,
         col = cols[seq_along(methods)], lwd = c(3, rep(2, length(methods) - 1)),
         lty = ifelse(seq_along(methods) <= 4, 1, 2), bty = "n", cex = 0.85)
  invisible(file)
}

# Markdown tables: a summary per method and, per problem, evaluations
# (failures struck out), the excess over the minimum, and time.
summary_table <- function(res, profile_methods) {
  methods <- levels(res$method)
  calls <- profile_ratios(res, "evaluations", profile_methods)
  secs <- profile_ratios(res, "seconds", profile_methods)
  within <- function(r, tau) if (is.null(r)) "-" else format(sum(r <= tau, na.rm = TRUE))
  lines <- c(paste("| method | problems run | solved | fewest calls | calls within 2× of the fewest |",
                   "shortest time | time within 2× of the shortest | total time (s) |"),
             "|---|---:|---:|---:|---:|---:|---:|---:|")
  for (m in methods) {
    s <- res[res$method == m, ]
    lines <- c(lines, sprintf("| %s | %d | **%d** | %s | %s | %s | %s | %.2f |", m, nrow(s),
                              sum(s$success), within(calls[[m]], 1), within(calls[[m]], 2),
                              within(secs[[m]], 1), within(secs[[m]], 2), sum(s$seconds)))
  }
  lines
}

wide_table <- function(res, cell) {
  methods <- levels(res$method)
  out <- c(paste0("| problem | n | ", paste(methods, collapse = " | "), " |"),
           paste0("|---|---:|", paste(rep("---:", length(methods)), collapse = "|"), "|"))
  for (pr in levels(res$problem)) {
    s <- res[res$problem == pr, ]
    cells <- vapply(methods, function(m) {
      r <- s[s$method == m, ]
      if (nrow(r) == 0L) "" else cell(r)
    }, character(1))
    out <- c(out, sprintf("| %s | %d | %s |", pr, s$n[1], paste(cells, collapse = " | ")))
  }
  out
}

format_evaluations <- function(r) {
  if (r$success) format(r$evaluations) else sprintf("~~%d~~", r$evaluations)
}
format_excess <- function(r) {
  if (!is.finite(r$value)) return("error")
  s <- if (r$excess <= 0) "0" else sprintf("%.0e", r$excess)
  if (r$success) s else sprintf("~~%s~~", s)
}
format_ms <- function(r) {
  ms <- 1e3 * r$seconds
  s <- if (ms >= 100) sprintf("%.0f", ms) else if (ms >= 1) sprintf("%.1f", ms) else sprintf("%.2f", ms)
  if (r$success) s else sprintf("~~%s~~", s)
}
