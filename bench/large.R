# Large unconstrained problems (bench/large_problems.R, n = 100 to 10^6):
# trelmo() with its defaults beside optim()'s L-BFGS-B, lbfgsb3c() and
# nloptr's LBFGS, all on the same vectorised R functions.
# Usage: Rscript bench/large.R [OUTPUT_DIR]
# Writes large.csv (one row per problem and method), large.md and
# headline_large.txt to OUTPUT_DIR (default build-bench/r-results).
#
# Environment:
#   TRELMO_LARGE_VARIANTS  extra trelmo() runs, "name=control;name=control",
#                          each control an R expression giving trelmo()'s
#                          control list, e.g.
#                          "m3=list(memory=3);m10=list(memory=10);dense=list(memory=0)";
#                          each is a column "trelmo[name]" beside the others.
#   TRELMO_LARGE_MAX_N     leave out problems with more parameters (a quick run).
#   TRELMO_LARGE_TIME_CAP  seconds after which a run is stopped as an error
#                          (default 120), a guard, like the cap of 20000 calls.
#
# Solved: the value recomputed at the returned point is within
# success_margin(fmin, f0) of fmin (problem_set.R: 1e-5 relative to a large
# minimum, absolute near zero, never looser than a 1e5-fold reduction of the
# starting excess). fmin is the known minimum, glm.fit()'s, or the lowest
# value any run reached (large_problems.R says which); a known one is lowered,
# with a note, when a run goes below it by more than the margin.
#
# Calls: calls of fn plus calls of gr, counted by wrappers around the
# problem's functions (trelmo() makes one of each per evaluation).
# Seconds: elapsed time of the counted run; runs under 0.5 s are repeated,
# up to 5 runs or 1 s in all, and the median is kept. Ratio: seconds over the
# fastest peer's (L-BFGS-B, lbfgsb3c, nloptr) among the peers that solved the
# problem, or among all peers when none did.
#
# Settings: each method's defaults (optim()'s and lbfgsb3c()'s include maxit =
# 100 iterations), except nloptr, which has no default stop: xtol_rel = 1e-8
# and maxeval = 10000, as the bounded benchmark gives it.
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))
source(file.path(here, "problems.R"))  # ext_rosenbrock(), ext_powell()
source(file.path(here, "problem_set.R"))  # success_margin()
source(file.path(here, "large_problems.R"))

eval_cap <- 20000L
time_cap <- as.numeric(Sys.getenv("TRELMO_LARGE_TIME_CAP", "120"))
max_n <- as.numeric(Sys.getenv("TRELMO_LARGE_MAX_N", "Inf"))

versions <- versions_of("lbfgsb3c", "nloptr")
cat("== large problems (", stamp, ")\n", versions, "\n", sep = "")

# --- methods ---------------------------------------------------------------
# Each takes the start and the counting fn and gr, returns list(par, status).
trelmo_run <- function(control = NULL) {
  force(control)
  function(start, fn, gr) {
    r <- if (is.null(control)) trelmo(start, fn, gr) else trelmo(start, fn, gr, control = control)
    list(par = r$par, status = as.character(r$convergence))
  }
}
methods <- list(trelmo = trelmo_run())
peers <- character()
methods$`L-BFGS-B` <- function(start, fn, gr) {
  r <- optim(start, fn, gr, method = "L-BFGS-B")
  list(par = r$par, status = as.character(r$convergence))
}
peers <- c(peers, "L-BFGS-B")
if (requireNamespace("lbfgsb3c", quietly = TRUE)) {
  methods$lbfgsb3c <- function(start, fn, gr) {
    r <- lbfgsb3c::lbfgsb3c(start, fn, gr)
    list(par = r$par, status = as.character(r$convergence))
  }
  peers <- c(peers, "lbfgsb3c")
} else {
  cat("skipping lbfgsb3c: the package is not installed\n")
}
if (requireNamespace("nloptr", quietly = TRUE)) {
  methods$nloptr <- function(start, fn, gr) {
    r <- nloptr::nloptr(start, eval_f = fn, eval_grad_f = gr,
                        opts = list(algorithm = "NLOPT_LD_LBFGS", xtol_rel = 1e-8,
                                    maxeval = 10000))
    list(par = r$solution, status = as.character(r$status))
  }
  peers <- c(peers, "nloptr")
  # At some sizes nloptr's R interface overflows the C stack (8 MiB here at
  # n = 4e5), which R turns into an error no handler catches: the session
  # ends. So past n = 10^4 a short run in a child R process tries the size
  # first, and a size it does not survive is n/a.
  nloptr_fits <- local({
    known <- list()
    function(n) {
      key <- as.character(n)
      if (n <= 1e4) return(TRUE)
      if (is.null(known[[key]])) {
        code <- sprintf(paste0("n <- %d; invisible(nloptr::nloptr(rep(0.5, n), function(x) sum(x * x), ",
                               "function(x) 2 * x, opts = list(algorithm = 'NLOPT_LD_LBFGS', ",
                               "xtol_rel = 1e-8, maxeval = 3)))"), as.integer(n))
        status <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                                           stdout = FALSE, stderr = FALSE))
        known[[key]] <<- identical(as.integer(status), 0L)
        if (!known[[key]]) cat(sprintf("nloptr: a run at n = %s ends the R session (C stack overflow); n/a there\n",
                                       format(n, scientific = FALSE)))
      }
      known[[key]]
    }
  })
} else {
  cat("skipping nloptr: the package is not installed\n")
}

# The variants: "name=expr;name=expr", each expr a control list.
variants <- character()
dense_only <- character()
given <- parse_variants(strsplit(Sys.getenv("TRELMO_LARGE_VARIANTS", ""), ";", fixed = TRUE)[[1]],
                        "TRELMO_LARGE_VARIANTS")
for (name in names(given)) {
  control <- given[[name]]
  key <- sprintf("trelmo[%s]", name)
  methods[[key]] <- trelmo_run(control)
  # The dense form holds n(n+1)/2 numbers and is refused past 46340.
  if (identical(as.integer(control$memory), 0L)) dense_only <- c(dense_only, key)
  variants <- c(variants, key)
  cat(sprintf("variant %s: control = %s\n", key, deparse1(control)))
}

# --- problems --------------------------------------------------------------
t_make <- system.time(problems <- large_problems(max_n))[["elapsed"]]
for (p in problems) {
  worst <- check_large_gradient(p)
  if (worst > 1e-3)
    stop(sprintf("gradient of %s disagrees with central differences (%.1e)", p$name, worst))
}
cat(sprintf("%d problems, n = %s .. %s, made and checked in %.1f s\n", length(problems),
            format_n(min(vapply(problems, `[[`, 0, "n"))),
            format_n(max(vapply(problems, `[[`, 0, "n"))), t_make))

# --- runs ------------------------------------------------------------------
counting <- function(p) {
  count <- new.env()
  count$fn <- 0L
  count$gr <- 0L
  t0 <- proc.time()[["elapsed"]]
  guard <- function() {
    if (count$fn + count$gr > eval_cap) stop("stopped at ", eval_cap, " calls")
    if (proc.time()[["elapsed"]] - t0 > time_cap) stop("stopped after ", time_cap, " s")
  }
  list(count = count,
       fn = function(x) {
         count$fn <- count$fn + 1L
         guard()
         p$fn(x)
       },
       gr = function(x) {
         count$gr <- count$gr + 1L
         guard()
         p$gr(x)
       })
}

run_once <- function(p, method) {
  w <- counting(p)
  err <- ""
  gc(verbose = FALSE)
  t <- system.time(r <- tryCatch(suppressWarnings(method(p$start, w$fn, w$gr)),
                                 error = function(e) {
                                   err <<- gsub("[\r\n]+", " ", conditionMessage(e))
                                   NULL
                                 }), gcFirst = FALSE)[["elapsed"]]
  list(r = r, err = err, seconds = t, fn = w$count$fn, gr = w$count$gr)
}

run_one <- function(p, key) {
  if ((key %in% dense_only && p$n > 46340L) || (key == "nloptr" && !nloptr_fits(p$n))) {
    return(data.frame(problem = p$name, group = p$group, n = p$n, method = key, value = NA_real_,
                      calls = 0L, fn_calls = 0L, gr_calls = 0L, seconds = NA_real_, runs = 0L,
                      status = "", refused = TRUE, error = "", stringsAsFactors = FALSE))
  }
  first <- run_once(p, methods[[key]])
  times <- first$seconds
  # Short runs again, for a steadier time; the counts are the first run's.
  while (is.null(first$r) == FALSE && times[1L] < 0.5 && length(times) < 5L &&
         sum(times) < 1) {
    times <- c(times, run_once(p, methods[[key]])$seconds)
  }
  value <- NA_real_
  if (!is.null(first$r) && length(first$r$par) == p$n) value <- p$fn(first$r$par)
  data.frame(problem = p$name, group = p$group, n = p$n, method = key,
             value = value, calls = first$fn + first$gr, fn_calls = first$fn,
             gr_calls = first$gr, seconds = median(times), runs = length(times),
             status = if (is.null(first$r)) "" else first$r$status,
             refused = FALSE,
             error = first$err, stringsAsFactors = FALSE)
}

rows <- list()
for (p in problems) {
  cat(sprintf("  %s (n = %s)\n", p$name, format_n(p$n)))
  t_p <- system.time(for (key in names(methods)) {
    rows[[length(rows) + 1L]] <- r <- run_one(p, key)
    if (r$refused) cat(sprintf("    %-20s n/a\n", key))
    else cat(sprintf("    %-20s %6d calls %8.2f s%s\n", key, r$calls, r$seconds,
                     if (nzchar(r$error)) paste0("  ", substr(r$error, 1L, 60L)) else ""))
  })[["elapsed"]]
  cat(sprintf("    %.1f s in all\n", t_p))
}
res <- do.call(rbind, rows)

# --- success ---------------------------------------------------------------
notes <- character()
res$fmin <- NA_real_
res$fmin_source <- ""
res$solved <- FALSE
for (p in problems) {
  at <- res$problem == p$name
  f0 <- p$fn(p$start)
  reached <- res$value[at]
  best <- if (any(is.finite(reached))) min(reached[is.finite(reached)]) else NA_real_
  fmin <- p$fmin
  source <- p$fmin_source
  if (is.na(fmin)) {
    fmin <- best
  } else if (is.finite(best) && fmin - best > success_margin(fmin, f0)) {
    notes <- c(notes, sprintf("%s: a run reached %.10g, below the %s minimum %.10g; that value is used",
                              p$name, best, source, fmin))
    fmin <- best
    source <- "best"
  }
  res$fmin[at] <- fmin
  res$fmin_source[at] <- source
  res$solved[at] <- is.finite(reached) & reached - fmin <= success_margin(fmin, f0)
}
res$excess <- res$value - res$fmin

# Ratio to the fastest peer that solved the problem (any peer when none did).
res$fastest_peer <- NA_real_
for (p in problems) {
  at <- res$problem == p$name
  pr <- res[at & res$method %in% peers & !res$refused, ]
  pool <- if (any(pr$solved)) pr[pr$solved, ] else pr
  res$fastest_peer[at] <- if (nrow(pool) > 0L) min(pool$seconds) else NA_real_
}
res$ratio <- res$seconds / pmax(res$fastest_peer, 1e-3)
write.csv(res, file.path(out, "large.csv"), row.names = FALSE)

# --- tables ----------------------------------------------------------------
cell <- function(r) {
  if (r$refused) return("n/a")
  txt <- if (nzchar(r$error)) sprintf("error (%d calls, %.2f s)", r$calls, r$seconds)
         else sprintf("%d, %.2f s (%.2f)", r$calls, r$seconds, r$ratio)
  if (r$solved) txt else sprintf("~~%s~~", txt)
}
keys <- names(methods)
summ <- do.call(rbind, lapply(keys, function(k) {
  r <- res[res$method == k & !res$refused, ]
  # Time on the problems the method solved, against the fastest peers' time
  # on the same problems.
  ok <- r[r$solved, ]
  data.frame(method = k, solved = sum(r$solved), of = nrow(r), calls = sum(r$calls),
             seconds = sum(r$seconds), solved_seconds = sum(ok$seconds),
             vs_peer = sum(ok$seconds) / sum(ok$fastest_peer),
             median_ratio = if (nrow(ok)) median(ok$ratio) else NA_real_,
             errors = sum(nzchar(r$error)), stringsAsFactors = FALSE)
}))

cat(sprintf("\n%-48s %9s  %s\n", "problem", "n", "calls, seconds (ratio to the fastest peer) per method"))
for (p in problems) {
  cells <- vapply(keys, function(k) {
    r <- res[res$problem == p$name & res$method == k, ]
    sprintf("%s %s", k, gsub("~~", "", cell(r)))
  }, "")
  unsolved <- keys[!res$solved[match(paste(p$name, keys), paste(res$problem, res$method))]]
  cat(sprintf("%-48s %9s  %s%s\n", p$name, format_n(p$n), paste(cells, collapse = " | "),
              if (length(unsolved)) sprintf("  [not solved: %s]", paste(unsolved, collapse = ", "))
              else ""))
}
for (note in notes) cat("note:", note, "\n")

cat(sprintf("\n== summary (%d problems)\n", length(problems)))
cat("(vs fastest peer and median ratio: over the problems the method solved)\n")
cat(sprintf("%-20s %7s %9s %10s %14s %12s %7s\n", "method", "solved", "calls", "seconds",
            "vs fastest peer", "median ratio", "errors"))
for (i in seq_len(nrow(summ))) {
  s <- summ[i, ]
  cat(sprintf("%-20s %4d/%-2d %9d %10.2f %14.2f %12.2f %7d\n", s$method, s$solved, s$of, s$calls,
              s$seconds, s$vs_peer, s$median_ratio, s$errors))
}

md <- c("## Large problems", "",
        sprintf("%s. %s. %d problems, n = %s to %s.", stamp, versions, length(problems),
                format_n(min(res$n)), format_n(max(res$n))), "",
        "Each cell: calls of fn plus gr, seconds, and (in brackets) the seconds as a multiple of the fastest peer's on that problem (the fastest of L-BFGS-B, lbfgsb3c and nloptr that solved it). Struck out: not solved; n/a: not run at that size (the dense form past n = 46340; nloptr where a trial run in a child R process ended with a C stack overflow).",
        "",
        paste0("| problem | n | fmin (source) | ", paste(keys, collapse = " | "), " |"),
        paste0("|---|---:|---|", strrep("---:|", length(keys))))
for (p in problems) {
  r <- res[res$problem == p$name, ]
  cells <- vapply(keys, function(k) cell(r[r$method == k, ]), "")
  md <- c(md, sprintf("| %s | %s | %.8g (%s) | %s |", p$name, format_n(p$n), r$fmin[1L],
                      r$fmin_source[1L], paste(cells, collapse = " | ")))
}
md <- c(md, "", "### Totals", "",
        "| method | solved | calls | seconds | time vs fastest peer | median ratio | errors |",
        "|---|---:|---:|---:|---:|---:|---:|",
        sprintf("| %s | %d/%d | %d | %.2f | %.2f | %.2f | %d |", summ$method, summ$solved, summ$of,
                summ$calls, summ$seconds, summ$vs_peer, summ$median_ratio, summ$errors),
        "",
        "Calls and seconds: totals over every problem run (n/a left out). Time vs fastest peer: the method's seconds on the problems it solved over the fastest peer's seconds on the same problems; median ratio: over the same problems.")
if (length(notes)) md <- c(md, "", paste("Note:", notes))
errs <- res[nzchar(res$error), ]
if (nrow(errs) > 0L) {
  md <- c(md, "", "Errors:", "")
  for (msg in unique(errs$error)) {
    e <- errs[errs$error == msg, ]
    md <- c(md, sprintf("- %s: %s", substr(msg, 1L, 160L),
                        paste(sprintf("%s on %s", e$method, e$problem), collapse = "; ")))
  }
}
writeLines(md, file.path(out, "large.md"))
cat(sprintf("\nwrote %s and %s\n", file.path(out, "large.csv"), file.path(out, "large.md")))

tr <- summ[summ$method == "trelmo", ]
pe <- summ[summ$method %in% peers, ]
headline <- sprintf(
  "headline: large set (n = %s..%s): trelmo defaults solve %d/%d (%s), %d calls, %.1f s; on the problems it solves %.2f x the fastest peer's time (median ratio %.2f)%s",
  format_n(min(res$n)), format_n(max(res$n)), tr$solved, tr$of,
  paste(sprintf("%s %d", pe$method, pe$solved), collapse = ", "), tr$calls, tr$seconds,
  tr$vs_peer, tr$median_ratio,
  if (length(variants)) paste0("; variants: ", paste(sprintf("%s %d solved, %.2f x", summ$method[summ$method %in% variants],
                                                             summ$solved[summ$method %in% variants],
                                                             summ$vs_peer[summ$method %in% variants]),
                                                     collapse = ", "))
  else "")
write_headline(headline, "headline_large.txt")
cat(sprintf("large.R took %.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
