# trelmo() beside its peers from x0, 10 x0 and 100 x0, the sweeps behind
# trelmo()'s defaults, and R packages that call an optimizer of optim's
# shape. Usage: Rscript bench/run_scales.R [OUTPUT_DIR]
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))
suppressPackageStartupMessages(library(nloptr))
source(file.path(here, "problems.R"))
source(file.path(here, "problem_set.R"))
source(file.path(here, "start_scales.R"))
source(file.path(here, "clients.R"))

cat("== start scales: the problem set from x0, 10 x0 and 100 x0\n")
problems <- scale_problems()
res <- run_start_scales(problems, scale_methods())
write.csv(res, file.path(out, "start_scales.csv"), row.names = FALSE)
peers <- c("BFGS", "nlminb", "nlm", "nloptr")
med <- median_calls(res, c("trelmo", "trelmo, one run", peers))
draw_profile(transform(res, evaluations = calls, success = success,
                       problem = factor(paste(problem, scale))),
             "evaluations", levels(res$method), file.path(out, "profile_start_scales.png"),
             "Performance profile: calls of fn and gr, starts x0, 10 x0, 100 x0",
             expression(log[2] ~ tau ~ "(calls within a factor" ~ tau ~ "of the fewest)"))
tables <- c("### Solved starts", "", solved_table(res), "",
            "### Starts trelmo() misses and two peers solve", "", missed_table(res), "",
            "### Median calls of fn and gr on the starts all of these solve", "",
            "| method | median calls |", "|---|---:|",
            sprintf("| %s | %g |", names(med), med))
write_table(tables, "start_scales.md")

if (!identical(Sys.getenv("TRELMOR_BENCH_SWEEPS"), "false")) {
  cat("\n== sweeps behind the defaults\n")
  sr <- sweep_restarts(problems)
  sb <- sweep_budget(problems)
  sg <- sweep_grtol(problems)
  sweeps <- c("### Restarts (all starts)", "", sweep_table(sr), "",
              "### Evaluation budget (all starts, default restarts)", "", sweep_table(sb), "",
              "### Gradient tolerance (all starts, other defaults)", "", sweep_table(sg))
  write_table(sweeps, "sweeps.md")
}

cat("\n== R packages with trelmo_optim() as their optimizer\n")
write_table(client_table(run_clients()), "clients.md")

solved <- tapply(res$success, list(res$scale, res$method), sum)
ahead <- all(solved[, "trelmo"] > apply(solved[, peers, drop = FALSE], 1, max))
headline <- c(
  sprintf("headline: starts solved from x0 / 10 x0 / 100 x0: %s; trelmo() ahead of every peer at every scale: %s",
          paste(sprintf("%s %s", colnames(solved), apply(solved, 2, paste, collapse = "/")), collapse = ", "),
          if (ahead) "yes" else "no"),
  sprintf("headline: median calls on the starts all solve: trelmo() %g, before restarts %g (target: no higher)",
          med[["trelmo"]], med[["trelmo, one run"]]))
write_headline(headline, "headline_scales.txt")
