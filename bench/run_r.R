# The R benchmarks: trelmo() beside R's optimizers on the problem set, the
# cost of an R objective per evaluation, and a compiled objective against
# optim(). Usage: Rscript bench/run_r.R [OUTPUT_DIR]
# Writes results.csv, the markdown tables, the performance profiles (PNG) and
# headline.txt to OUTPUT_DIR (default build-bench/r-results), and ends with
# the headline figures.
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))
suppressPackageStartupMessages({
  library(bench)
  library(nloptr)
})
set.seed(20240501)
source(file.path(here, "problems.R"))
source(file.path(here, "problem_set.R"))
source(file.path(here, "overhead.R"))

versions <- paste0(versions_of("nloptr"), "; BLAS ", basename(extSoftVersion()[["BLAS"]]))
cat("== R benchmarks (", stamp, ")\n", versions, "\n", sep = "")

cat("\n== compiling the compiled objectives (Rcpp::sourceCpp)\n")
compiled_env <- new.env()
Rcpp::sourceCpp(file.path(here, "compiled_objectives.cpp"), env = compiled_env)
compiled_objectives <- list(ext_rosenbrock = compiled_env$ext_rosenbrock_objective,
                            ext_powell = compiled_env$ext_powell_objective)

cat("\n== problem set\n")
t_set <- system.time(res <- run_problem_set(bench_problems(), compiled_objectives))[["elapsed"]]
write.csv(res, file.path(out, "results.csv"), row.names = FALSE)
profile_methods <- setdiff(levels(res$method), "compiled")
draw_profile(res, "evaluations", profile_methods, file.path(out, "profile_evaluations.png"),
             "Performance profile: calls of the objective and gradient",
             expression(log[2] ~ tau ~ "(calls within a factor" ~ tau ~ "of the fewest)"))
draw_profile(res, "seconds", profile_methods, file.path(out, "profile_time.png"),
             "Performance profile: time",
             expression(log[2] ~ tau ~ "(time within a factor" ~ tau ~ "of the shortest)"))
tables <- c(sprintf("Measured %s; %s.", stamp, versions), "", "### Summary", "", summary_table(res, profile_methods), "",
            "### Calls of fn and gr (struck out: not solved)", "", wide_table(res, format_evaluations), "",
            "### f - f* at the end (struck out: not solved)", "", wide_table(res, format_excess), "",
            "### Time (ms, median)", "", wide_table(res, format_ms))
writeLines(tables, file.path(out, "problem_set.md"))
cat(sprintf("problem set: %d runs in %.0f s\n\n", nrow(res), t_set))
writeLines(summary_table(res, profile_methods))

cat("\n== overhead per evaluation of an R objective\n")
ov <- measure_overhead()
cm <- measure_compiled(compiled_objectives$ext_rosenbrock)
writeLines(c(overhead_table(ov), "", compiled_table(cm)), file.path(out, "overhead.md"))
writeLines(overhead_table(ov))
cat("\n")
writeLines(compiled_table(cm))

solved <- tapply(res$success, res$method, sum)
runs <- tapply(res$success, res$method, length)
ratio <- ov$per_eval / ov$per_eval[["optim"]]
verdict <- function(ok) if (ok) "met" else "missed"
headline <- c(
  sprintf("headline: R objective, overhead per evaluation / optim(BFGS)'s: .Call routine %.2f (target <= 1.0, %s), trelmo() %.2f (target <= 1.0, %s); optim(BFGS) %.2f us",
          ratio[["call"]], verdict(ratio[["call"]] <= 1), ratio[["trelmo"]], verdict(ratio[["trelmo"]] <= 1),
          1e6 * ov$per_eval[["optim"]]),
  sprintf("headline: Rosenbrock, whole run, optim(BFGS) in R / trelmo() compiled: %.1fx (target >= 20, %s)",
          cm$seconds[["optim"]] / cm$seconds[["compiled"]],
          verdict(cm$seconds[["optim"]] / cm$seconds[["compiled"]] >= 20)),
  sprintf("headline: problems solved (of %d): %s", nlevels(res$problem),
          paste(sprintf("%s %d/%d", names(solved), solved, runs), collapse = ", ")))
cat(sprintf("\n== R headline figures (%s; %.0f s in all)\n", stamp,
            as.double(difftime(Sys.time(), started, units = "secs"))))
write_headline(headline, "headline.txt")
