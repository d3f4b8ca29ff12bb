# How fast an interrupt or a time limit stops a long run, and how much
# memory a warm start adds, measured through the installed package.
# Usage: Rscript bench/interrupts_memory.R [OUTPUT_DIR] [N]
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))
n <- as.integer(number_arg(1, 5000))
env <- new.env()
Rcpp::sourceCpp(file.path(here, "compiled_objectives.cpp"), env = env)
rosen <- env$ext_rosenbrock_objective()

# SIGINT from a forked child after `seconds`, as Ctrl-C would send it; the
# child's result is the time it sent the signal.
interrupt_after <- function(seconds) {
  pid <- Sys.getpid()
  parallel::mcparallel({
    Sys.sleep(seconds)
    sent <- Sys.time()
    tools::pskill(pid, tools::SIGINT)
    sent
  })
}
# Seconds from the request to the condition, over `reps` runs: from the
# moment the child sent the interrupt (which on a busy machine may be later
# than asked for) or the time limit fell due. A run that ends before the
# request has no figure (NA), and the interrupt still pending for it is
# called off: it would land in the next run.
latency <- function(run, request_at, kind, reps = 3L) {
  vapply(seq_len(reps), function(i) {
    if (kind == "interrupt") job <- interrupt_after(request_at) else setTimeLimit(elapsed = request_at)
    requested <- Sys.time() + request_at
    cond <- tryCatch(run(), interrupt = function(c) c, error = function(e) e)
    stopped <- Sys.time()
    setTimeLimit()
    if (kind == "interrupt") {
      if (!inherits(cond, "interrupt")) tools::pskill(job$pid)
      sent <- parallel::mccollect(job)[[1L]]
      if (inherits(sent, "POSIXct")) requested <- sent
    }
    if (inherits(cond, c("interrupt", "error"))) return(as.double(stopped - requested, units = "secs"))
    warning(sprintf("a run ended %.2f s before the %s due at %g s",
                    as.double(requested - stopped, units = "secs"), kind, request_at), call. = FALSE)
    NA_real_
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

# Both runs hold the packed matrix, do O(n^2) work per iteration and at
# n = 5000 go on for many seconds: the cold run in the dense form (the
# limited form, the default at this n, ends within some 50 evaluations and
# 20 ms, long before any request), the warm start in its check of the matrix
# and then in its iterations.
cold <- function() trelmo(x0, rosen, control = list(memory = 0, maxeval = 1000000))
warm <- function() trelmo(x0, rosen, control = list(invhessian_lt = ih, maxeval = 1000000))
rows <- list()
worst <- 0
for (kind in c("interrupt", "time limit")) {
  for (case in c("compiled run, dense form", "warm start (check of invhessian_lt)")) {
    run <- if (case == "compiled run, dense form") cold else warm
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
write_table(lines, "interrupts_memory.md")
headline <- sprintf(paste0("headline: n = %d: an interrupt or a time limit stops a compiled run ",
                           "or a warm start within %.0f ms; a warm start adds %.2f x the packed size"),
                    n, 1e3 * worst, added)
write_headline(headline, "headline_interrupts.txt")
