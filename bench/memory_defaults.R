# The classical problem set (problems.R) with trelmo() in each form of the
# inverse Hessian: the measurements behind the default of control$memory.
# Usage: Rscript bench/memory_defaults.R [OUTPUT_DIR] [variant ...] (the
# variants named below, all by default); prints evaluations per problem and
# variant, solved counts and totals, over all problems and over those with
# n >= 10, and writes the runs from x0 to memory_defaults.csv in OUTPUT_DIR.
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))
source(file.path(here, "problems.R")); source(file.path(here, "problem_set.R"))
probs <- bench_problems()
variants <- list(dense = list(memory = 0), dscaled = list(memory = 0, scale_initial = TRUE),
                 m5 = list(memory = 5), m10 = list(memory = 10), m20 = list(memory = 20), m40 = list(memory = 40))
unknown <- setdiff(args[-1L], names(variants))
if (length(unknown)) stop("variant: no ", paste(unknown, collapse = ", "), " among ",
                          paste(names(variants), collapse = ", "), call. = FALSE)
if (length(args) > 1L) variants <- variants[args[-1L]]
rows <- list()
for (p in probs) {
  f0 <- p$fn(p$x0)
  for (v in names(variants)) {
    r <- tryCatch(suppressWarnings(trelmo(p$x0, p$fn, p$gr, control = variants[[v]])), error = function(e) NULL)
    ok <- !is.null(r) && is.finite(r$value) && r$value - p$fstar <= success_margin(p$fstar, f0)
    rows[[length(rows) + 1]] <- data.frame(problem = p$name, n = p$n, v = v, ok = ok, ev = if (is.null(r)) NA else r$counts[[1]])
  }
}
d <- do.call(rbind, rows)
write.csv(d, file.path(out, "memory_defaults.csv"), row.names = FALSE)
w <- reshape(d, idvar = c("problem", "n"), timevar = "v", direction = "wide")
print(w, row.names = FALSE)
for (v in names(variants)) cat(v, "solved", sum(d$ok[d$v == v]), "evals(all)", sum(d$ev[d$v == v], na.rm = TRUE), "\n")
allok <- tapply(d$ok, d$problem, all)
for (v in names(variants)) { s <- d[d$v == v & d$problem %in% names(allok)[allok], ]; cat(v, "on common:", sum(s$ev), " median", median(s$ev), "\n") }
for (lo in c(1, 10)) {
  s <- d[d$n >= lo, ]
  cat(sprintf("\nn >= %d: evaluations by variant\n", lo))
  print(tapply(s$ev, s$v, sum))
}

# The problems with n >= 10 from x0, 10 x0 and 100 x0 (x0 + k - 1 where x0
# is 0), with a budget of 5000 evaluations: starts solved and evaluations.
cat("\nn >= 10 from farther starts\n")
scales <- list()
for (p in Filter(function(p) p$n >= 10, probs)) for (k in c(1, 10, 100)) {
  x0 <- p$x0 * k
  if (all(x0 == 0)) x0 <- x0 + k - 1
  f0 <- p$fn(x0)
  for (v in names(variants)) {
    r <- tryCatch(suppressWarnings(trelmo(x0, p$fn, p$gr, control = c(variants[[v]], list(maxeval = 5000)))),
                  error = function(e) NULL)
    ok <- !is.null(r) && is.finite(r$value) && r$value - p$fstar <= success_margin(p$fstar, f0)
    scales[[length(scales) + 1]] <- data.frame(v = v, k = k, ok = ok,
                                               ev = if (is.null(r)) NA else r$counts[[1]])
  }
}
sc <- do.call(rbind, scales)
cat("starts solved (columns: x0 multiplied by)\n")
print(tapply(sc$ok, list(sc$v, sc$k), sum))
cat("evaluations\n")
print(tapply(sc$ev, list(sc$v, sc$k), sum))
