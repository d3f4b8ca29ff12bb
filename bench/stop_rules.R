# The stop tests that scale with the problem (grtol_rel, ftol_rel) on the
# problem sets: trelmo() with each variant of its control on the classical
# set (analytic gradients and forward differences), the bounded set and the
# large set's logistic problems; problems solved and evaluations in total.
# The measurements behind the defaults (bench/README.md).
# Usage: Rscript bench/stop_rules.R OUT [name=control ...]; without
# variants: the defaults, the tests off, and the values measured for the
# defaults.
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))
source(file.path(here, "problems.R"))
source(file.path(here, "problem_set.R"))
source(file.path(here, "bounded_problems.R"))

variants <- list(default = list(), off = list(grtol_rel = 0, ftol_rel = 0),
                 grtol_rel_1e5 = list(grtol_rel = 1e-5, ftol_rel = 0),
                 grtol_rel_1e7 = list(grtol_rel = 1e-7, ftol_rel = 0),
                 ftol_rel_1e10 = list(grtol_rel = 0, ftol_rel = 1e-10))
if (length(args) > 1L) variants <- c(list(default = list()), parse_variants(args[-1L], "arguments"))

rows <- list()
record <- function(set, problem, variant, solved, evals, calls) {
  rows[[length(rows) + 1L]] <<- data.frame(set = set, problem = problem, variant = variant,
                                            solved = solved, evals = evals, calls = calls)
}
# fn and gr counted together: the calls a user's functions see.
calls <- 0L
counting <- function(f) if (!is.null(f)) function(x) { calls <<- calls + 1L; f(x) }

for (p in bench_problems()) {
  f0 <- p$fn(p$x0)
  for (grad in c("analytic", "forward")) {
    if (grad == "forward" && p$n > 100) next
    for (v in names(variants)) {
      ctl <- variants[[v]]
      calls <- 0L
      r <- tryCatch(suppressWarnings(
        trelmo(p$x0, counting(p$fn), counting(if (grad == "analytic") p$gr), control = ctl)),
        error = function(e) NULL)
      ok <- !is.null(r) && is.finite(r$value) && r$value - p$fstar <= success_margin(p$fstar, f0)
      record(paste("classical,", grad), p$name, v, ok, if (is.null(r)) NA else r$counts[[1]],
             calls)
    }
  }
}

bounded <- bounded_problems(reference = FALSE)
for (p in bounded) {
  if (is.na(p$fmin)) next
  for (v in names(variants)) {
    calls <- 0L
    r <- tryCatch(suppressWarnings(trelmo(p$start, counting(p$fn), counting(p$gr),
                                          lower = p$lower, upper = p$upper,
                                          control = variants[[v]])), error = function(e) NULL)
    ok <- !is.null(r) && is.finite(r$value) && r$value - p$fmin <= 1e-6 * max(1, abs(p$fmin))
    record("bounded", p$name, v, ok, if (is.null(r)) NA else r$counts[[1]], calls)
  }
}

d <- do.call(rbind, rows)
sets <- unique(d$set)
md <- c("# Stop tests that scale with the problem, on the problem sets", "",
        "Solved: the classical set's margin (problem_set.R), 1e-6 relative on the bounded set",
        "(problems with a known minimum). Evaluations: of the objective (with forward",
        "differences: of the objective with its differenced gradient, counted as one).",
        "Calls: of fn and gr together, the differences' calls included.", "",
        "| set | variant | solved | evaluations | median | calls |",
        "|---|---|---:|---:|---:|---:|")
for (s in sets) for (v in names(variants)) {
  x <- d[d$set == s & d$variant == v, ]
  md <- c(md, sprintf("| %s | %s | %d of %d | %d | %g | %d |", s, v, sum(x$solved), nrow(x),
                      sum(x$evals, na.rm = TRUE), stats::median(x$evals, na.rm = TRUE),
                      sum(x$calls, na.rm = TRUE)))
}
# Problems that a variant solves and the default does not, or the reverse.
lost <- c()
for (v in setdiff(names(variants), "default")) {
  a <- d[d$variant == "default", ]
  b <- d[d$variant == v, ]
  k <- which(a$solved != b$solved)
  if (length(k)) lost <- c(lost, sprintf("- %s: %s (%s), default %s", v, a$problem[k], a$set[k],
                                         ifelse(a$solved[k], "solved", "not solved")))
}
if (length(lost)) md <- c(md, "", "Solved by one and not the other:", lost)
write_table(md, "stop_rules.md")
