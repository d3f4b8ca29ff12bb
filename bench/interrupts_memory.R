# How fast an interrupt or a time limit stops a long run, and how much
# memory a warm start adds, measured through the installed package.
# Usage: Rscript bench/interrupts_memory.R [OUTPUT_DIR] [N]
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1L) args[1] else file.path("build-bench", "r-results")
n <- if (length(args) >= 2L) as.integer(args[2]) else 5000L
dir.create(out, recursive = TRUE, showWarnings = FALSE)
here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) == 1L) dirname(normalizePath(f)) else "bench"
})
suppressPackageStartupMessages(library(trelmor))
env <- new.env()
Rcpp::sourceCpp(file.path(here, "compiled_objectives.cpp"), env = env)
rosen <- env$ext_rosenbrock_objective()

# SIGINT from a forked child after `seconds`, as Ctrl-C would send it.
interrupt_after <- function(seconds) {
  pid <- Sys.getpid()
  parallel::mcparallel({ Sys.sleep(seconds); tools::pskill(pid, tools::SIGINT); NULL })
}
# Seconds from the request to the condition, over `reps` runs.
latency <- function(run, request_at, kind, reps = 3L) {
  vapply(seq_len(reps), function(i) {
    if (kind == "interrupt") job <- interrupt_after(request_at) else setTimeLimit(elapsed = request_at)
    t0 <- proc.time()[["elapsed"]]
    cond <- tryCatch(run(), interrupt = function(c) c, error = function(e) e)
    setTimeLimit()
    t <- proc.time()[["elapsed"]] - t0
    if (!inherits(cond, c("interrupt", "error"))) return(NA_real_)
    t - request_at
  }, numeric(1))
}
hwm <- function() {
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))) * 1024
}

x0 <- rep(c(-1.2, 1), n / 2)
ih <- numeric(n * (n + 1) / 2)
ih[cumsum(c(1, n:2))] <- 1
# Memory first, while the process has not yet held a matrix: the peak
# resident size only ever grows.
invisible(gc())
before <- hwm()
t_warm <- system.time(trelmo(x0, rosen, control = list(invhessian_lt = ih, maxeval = 3)))[["elapsed"]]
added <- (hwm() - before) / (8 * length(ih))

cold <- function() trelmo(x0, rosen, control = list(maxeval = 1000000))
warm <- function() trelmo(x0, rosen, control = list(invhessian_lt = ih, maxeval = 1000000))
rows <- list()
worst <- 0
for (kind in c("interrupt", "time limit")) {
  for (case in c("compiled run", "warm start (check of invhessian_lt)")) {
    run <- if (case == "compiled run") cold else warm
    l <- latency(run, 1, kind)
    worst <- max(worst, l)
    rows[[length(rows) + 1L]] <- sprintf("| %s | %s | %.0f | %.0f |", kind, case,
                                         1e3 * median(l), 1e3 * max(l))
  }
}
lines <- c(sprintf("n = %d (packed matrix %.0f MiB)", n, 8 * length(ih) / 2^20), "",
           "| request | run | median ms after the request | worst ms |", "|---|---|---:|---:|",
           unlist(rows), "",
           sprintf("warm start with 3 evaluations: %.1f s; peak memory added by the call: %.2f x the packed size",
                   t_warm, added))
writeLines(lines, file.path(out, "interrupts_memory.md"))
writeLines(lines)
headline <- sprintf(paste0("headline: n = %d: an interrupt or a time limit stops a compiled run ",
                           "or a warm start within %.0f ms; a warm start adds %.2f x the packed size"),
                    n, 1e3 * worst, added)
writeLines(headline, file.path(out, "headline_interrupts.txt"))
writeLines(sub("^headline: ", "", headline))
