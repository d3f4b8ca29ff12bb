# 64 starts of a two-component normal mixture fit (10000 observations) with
# trelmo_multistart(), on one worker (the sequential plan) and on two
# (multisession), with the same starts: the elapsed time of each, their
# ratio, and whether every fit gave the same bits. Usage: Rscript bench/multistart.R [OUTPUT_DIR]
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))

set.seed(3)
obs <- c(rnorm(6000, -1, 0.6), rnorm(4000, 2, 0.8))
mix_nll <- function(p) {
  w <- plogis(p[1])
  -sum(log(w * dnorm(obs, p[2], exp(p[4])) + (1 - w) * dnorm(obs, p[3], exp(p[5]))))
}
set.seed(11)
starts <- cbind(rnorm(64), runif(64, -3, 3), runif(64, -3, 3), rnorm(64), rnorm(64))

timed <- function(plan, ...) {
  old <- future::plan(plan, ...)
  on.exit(future::plan(old))
  # A first small run starts the workers, which the timing leaves out.
  trelmo_multistart(starts[1:2, ], mix_nll, control = list(grad = "central"))
  t <- system.time(ms <- trelmo_multistart(starts, mix_nll, control = list(grad = "central")))
  list(seconds = t[["elapsed"]], result = ms)
}
one <- timed("sequential")
two <- timed("multisession", workers = 2)
same <- identical(one$result$table[names(one$result$table) != "seconds"],
                  two$result$table[names(two$result$table) != "seconds"])
fit_seconds <- sum(one$result$table$seconds)
lines <- c("| plan | workers | elapsed (s) | speed-up |", "|---|---:|---:|---:|",
           sprintf("| sequential | 1 | %.2f | 1.00 |", one$seconds),
           sprintf("| multisession | 2 | %.2f | %.2f |", two$seconds, one$seconds / two$seconds))
notes <- c("", sprintf("64 starts, %d evaluations in all, %.2f s inside the fits; every fit the same bits on both plans: %s",
                       sum(one$result$table$evaluations), fit_seconds, if (same) "yes" else "NO"))
write_table(c(lines, notes), "multistart.md")
headline <- sprintf("headline: 64 multi-start fits: %.2f s on 1 worker, %.2f s on 2 (%.2fx); same bits: %s",
                    one$seconds, two$seconds, one$seconds / two$seconds, if (same) "yes" else "no")
write_headline(headline, "headline_multistart.txt")
