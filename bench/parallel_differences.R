# control$parallel: the wall time of runs whose gradient trelmo differences,
# with fn costing 1, 10 and 100 ms per call, n = 5, 20 and 50, run
# sequentially (one worker, this session) and on 2 multisession workers;
# and, for an objective that waits rather than computes (a remote service,
# a database), on 4 workers on this machine's 2 cores. Each run is cut at
# a fixed number of evaluations (`maxeval`), so every cell does the same
# work; the results of the two plans are compared bit for bit. Then the
# headline fit (20 parameters, 50 ms per call, to convergence), and
# what shipping an objective with its data costs (an lme4 deviance
# function on simulated data): its serialized size and the first gradient
# of a run (which carries it) against the later ones (which do not).
#
#   Rscript bench/parallel_differences.R [OUTPUT_DIR]
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))
library(future)

# fn's cost: computing (a busy loop, which holds a core) or waiting.
busy <- function(seconds) {
  t0 <- proc.time()[["elapsed"]]
  while (proc.time()[["elapsed"]] - t0 < seconds) NULL
}
objective <- function(n, seconds, wait = FALSE) {
  target <- seq_len(n) / n
  force(seconds)
  function(x) {
    if (wait) Sys.sleep(seconds) else busy(seconds)
    sum((x - target)^2) + 0.1 * sum((x - target)^4)
  }
}

# Starts the plan's workers and loads the packages named on each of them
# (one future per worker, each held long enough for the others to find
# another worker), as a session that set its plan once has done before its
# fits.
warm_up <- function(workers, packages = "trelmor") {
  fs <- lapply(seq_len(workers), function(i) {
    future(
      {
        for (p in packages) loadNamespace(p)
        Sys.sleep(0.5)
      },
      globals = list(packages = packages))
  })
  invisible(lapply(fs, value))
}

timed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - t0)
}

# The same run sequentially and with control$parallel on `workers`
# multisession workers, started (and trelmor loaded there) before the clock
# starts: what was counted, the seconds of each, and whether the results
# are the same bits.
both_ways <- function(x0, f, control, workers) {
  plan(sequential)
  s <- timed(trelmo(x0, f, control = control))
  plan(multisession, workers = workers)
  warm_up(workers)
  p <- timed(trelmo(x0, f, control = c(control, parallel = TRUE)))
  plan(sequential)
  data.frame(evaluations = s$value$info$neval, calls = s$value$info$fn_calls,
             seq_s = s$seconds, plan_s = p$seconds, speedup = s$seconds / p$seconds,
             same_bits = identical(s$value, p$value))
}

# One cell: a run cut at `evaluations`.
cell <- function(n, ms, workers, evaluations, wait = FALSE) {
  control <- list(maxeval = evaluations, grtol = 1e-300, grtol_rel = 0, xtol = 1e-300,
                  restarts = 0L)
  cbind(data.frame(objective = if (wait) "waits" else "computes", ms = ms, n = n,
                   workers = workers),
        both_ways(rep(0, n), objective(n, ms / 1000, wait), control, workers))
}

rows <- list()
for (ms in c(1, 10, 100)) for (n in c(5, 20, 50)) {
  # About the same number of calls per cell at each cost.
  evaluations <- max(2L, as.integer(round(c(`1` = 40, `10` = 12, `100` = 3)[[as.character(ms)]])))
  rows[[length(rows) + 1L]] <- cell(n, ms, 2L, evaluations)
}
for (ms in c(10, 100)) {
  rows[[length(rows) + 1L]] <- cell(20, ms, 4L, if (ms == 10) 12L else 3L, wait = TRUE)
}
grid <- do.call(rbind, rows)
write.csv(grid, file.path(out, "parallel_differences.csv"), row.names = FALSE)

# The headline fit, to convergence, both kinds of differences.
fits <- list()
for (grad in c("forward", "central")) {
  fits[[grad]] <- cbind(data.frame(grad = grad),
                        both_ways(rep(0, 20), objective(20, 0.05), list(grad = grad), 2L))
}
fits <- do.call(rbind, fits)

# Shipping: an lme4 deviance function on 20000 simulated rows.
shipping <- NULL
if (requireNamespace("lme4", quietly = TRUE)) {
  sim <- local({
    old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
    set.seed(1)
    g <- factor(sample(400, 20000, replace = TRUE))
    x <- runif(20000)
    y <- 1 + 2 * x + rnorm(400)[g] + rnorm(400, sd = 0.5)[g] * x + rnorm(20000)
    if (!is.null(old)) assign(".Random.seed", old, globalenv())
    data.frame(y, x, g)
  })
  dev <- lme4::lmer(y ~ x + (x | g), sim, devFunOnly = TRUE)
  bytes <- length(serialize(dev, NULL))
  plan(multisession, workers = 2)
  # lme4 loaded there first: what is left is the objective's trip.
  warm_up(2, c("trelmor", "lme4"))
  evaluator <- asNamespace("trelmor")$side_by_side_evaluator(dev, NULL)
  theta <- c(1, 0, 1)
  first <- timed(evaluator$evaluate(theta, 1:3, theta + 1e-4))$seconds
  later <- median(vapply(1:5, function(i) timed(evaluator$evaluate(theta, 1:3, theta + 1e-4))$seconds,
                         numeric(1)))
  one_call <- median(vapply(1:5, function(i) timed(dev(theta))$seconds, numeric(1)))
  evaluator$close()
  plan(sequential)
  shipping <- data.frame(objective = "lme4 deviance, 20000 rows", serialized_MB = bytes / 2^20,
                         first_gradient_s = first, later_gradient_s = later,
                         shipping_s = first - later, one_call_s = one_call)
}

fmt <- function(x, d = 2) formatC(x, format = "f", digits = d)
# The break-even: the smallest cost per call at which two workers beat one,
# per n (computing objectives).
computes <- grid[grid$objective == "computes", ]
break_even <- vapply(c(5, 20, 50), function(n) {
  r <- computes[computes$n == n, ]
  paying <- r$ms[r$speedup > 1]
  if (length(paying)) paste0(min(paying), " ms") else "none measured"
}, "")
lines <- c(
  "# Differences on the future plan (control$parallel)", "",
  paste0("Measured ", stamp, "; ", versions_of("future"), "."), "",
  "Runs cut at a fixed number of evaluations (each evaluation: 1 value + n forward differences);",
  "seq = this session alone, plan = multisession workers. Wall seconds.", "",
  "| fn | ms per call | n | workers | evaluations | calls of fn | seq s | plan s | speed-up | same bits |",
  "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|",
  sprintf("| %s | %g | %d | %d | %d | %d | %s | %s | %s | %s |", grid$objective, grid$ms, grid$n,
          grid$workers, grid$evaluations, grid$calls, fmt(grid$seq_s), fmt(grid$plan_s),
          fmt(grid$speedup), grid$same_bits),
  "", "Break-even (2 workers, computing fn): the lowest cost per call measured that paid, per n: ",
  paste(sprintf("n = %d: %s", c(5, 20, 50), break_even), collapse = "; "), "",
  "## A 20-parameter fit, 50 ms per call, to convergence, 2 workers", "",
  "| differences | evaluations | calls of fn | seq s | plan s | speed-up | same bits |",
  "|---|---:|---:|---:|---:|---:|---|",
  sprintf("| %s | %d | %d | %s | %s | %s | %s |", fits$grad, fits$evaluations, fits$calls,
          fmt(fits$seq_s), fmt(fits$plan_s), fmt(fits$speedup), fits$same_bits))
if (!is.null(shipping)) {
  lines <- c(lines, "", "## Shipping the objective once per run and worker", "",
             "| objective | serialized MB | first gradient s | later gradients s (median) | shipping s | one call s |",
             "|---|---:|---:|---:|---:|---:|",
             sprintf("| %s | %s | %s | %s | %s | %s |", shipping$objective,
                     fmt(shipping$serialized_MB), fmt(shipping$first_gradient_s, 3),
                     fmt(shipping$later_gradient_s, 3), fmt(shipping$shipping_s, 3),
                     fmt(shipping$one_call_s, 3)))
}
write_table(lines, "parallel_differences.md")
fwd <- fits[fits$grad == "forward", ]
write_headline(sprintf(paste0("headline: 20 parameters, 50 ms per call, 2 workers: %.2fx (forward), ",
                              "%.2fx (central) over sequential; same bits: %s; pays from %s per call (n = 20)"),
                       fwd$speedup, fits$speedup[fits$grad == "central"],
                       all(c(grid$same_bits, fits$same_bits)), break_even[2]),
               "headline_parallel_differences.txt")
