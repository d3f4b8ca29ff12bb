# The cost and the effect of polling a converged point (control$check_minimum):
# trelmo() with and without it on the classical problem set (from x0, 10 x0
# and 100 x0, with a gradient and with forward differences), the bounded set
# and the large set, counting evaluations and problems solved. Writes
# minimum_check.md to the output folder.
# Usage: Rscript bench/minimum_check.R OUT [MAX_N]
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))
max_n <- number_arg(1, 10000)
source(file.path(here, "problems.R"))
source(file.path(here, "problem_set.R"))
source(file.path(here, "bounded_problems.R"))
source(file.path(here, "large_problems.R"))

solved <- function(f, fstar, f0) is.finite(f) && f - fstar <= success_margin(fstar, f0)

# One problem both ways: evaluations (fn calls with differences) and success.
both_ways <- function(par, fn, gr, fstar, lower = -Inf, upper = Inf, extra = list()) {
  f0 <- fn(pmin(pmax(par, lower), upper))
  one <- function(check) {
    r <- tryCatch(trelmo(par, fn, gr, lower = lower, upper = upper,
                         control = c(list(check_minimum = check), extra)),
                  error = function(e) NULL)
    if (is.null(r)) return(c(calls = NA, solved = FALSE, value = NA))
    calls <- if (is.null(gr)) r$info$fn_calls else r$info$neval
    c(calls = calls, solved = solved(r$value, fstar, f0), value = r$value)
  }
  off <- one(FALSE)
  on <- one(TRUE)
  data.frame(calls_off = off[["calls"]], calls_on = on[["calls"]],
             solved_off = as.logical(off[["solved"]]), solved_on = as.logical(on[["solved"]]),
             lower_on = on[["value"]] < off[["value"]] - 1e-8 * max(1, abs(off[["value"]])))
}

rows <- list()
add <- function(set, name, d) rows[[length(rows) + 1L]] <<- cbind(set = set, problem = name, d)

for (p in bench_problems()) {
  if (p$n > max_n) next
  for (scale in c(1, 10, 100)) {
    label <- sprintf("%s (n=%d) %gx0", p$name, p$n, scale)
    add("classical, gradient", label, both_ways(scale * p$x0, p$fn, p$gr, p$fstar))
    if (p$n <= 100) {
      add("classical, forward differences", label, both_ways(scale * p$x0, p$fn, NULL, p$fstar))
    }
  }
}
for (p in bounded_problems(reference = TRUE)) {
  if (p$n > max_n) next
  add("bounded", sprintf("%s (n=%d)", p$name, p$n),
      both_ways(p$start, p$fn, p$gr, p$fmin, p$lower, p$upper))
}
for (p in large_problems(max_n = max_n)) {
  add("large", sprintf("%s (n=%d)", p$name, p$n), both_ways(p$start, p$fn, p$gr, p$fmin))
}
res <- do.call(rbind, rows)
write.csv(res, file.path(out, "minimum_check.csv"), row.names = FALSE)

summary_rows <- lapply(split(res, res$set), function(d) {
  both <- !is.na(d$calls_off) & !is.na(d$calls_on)
  data.frame(set = d$set[1L], problems = nrow(d),
             solved_off = sum(d$solved_off), solved_on = sum(d$solved_on),
             calls_off = sum(d$calls_off[both]), calls_on = sum(d$calls_on[both]),
             ratio_total = sum(d$calls_on[both]) / sum(d$calls_off[both]),
             median_ratio = stats::median(d$calls_on[both] / d$calls_off[both]),
             lower_found = sum(d$lower_on, na.rm = TRUE))
})
s <- do.call(rbind, summary_rows)
md <- c("# Polling converged points (check_minimum)", "",
        "Evaluations (fn calls with differences) with the poll off and on; solved: within the",
        "problem set's margin of the known minimum; lower: runs the poll took to a lower value.", "",
        "| set | problems | solved off | solved on | calls off | calls on | total ratio | median ratio | lower |",
        "|---|---|---|---|---|---|---|---|---|",
        sprintf("| %s | %d | %d | %d | %d | %d | %.3f | %.3f | %d |", s$set, s$problems, s$solved_off,
                s$solved_on, s$calls_off, s$calls_on, s$ratio_total, s$median_ratio, s$lower_found))
changed <- res[which(res$solved_off != res$solved_on | res$lower_on), ]
if (nrow(changed) > 0L) {
  md <- c(md, "", "Runs whose outcome the poll changed:", "",
          "| set | problem | calls off | calls on | solved off | solved on |", "|---|---|---|---|---|---|",
          sprintf("| %s | %s | %d | %d | %s | %s |", changed$set, changed$problem, changed$calls_off,
                  changed$calls_on, changed$solved_off, changed$solved_on))
}
write_table(md, "minimum_check.md")
